// Small facts of the operating system every module shares: error texts, text from bytes, folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace brenik::os {

// "{description} (os error {number})", the form every "io: {}" text uses.
std::string error_text(int errnum);
std::string error_text(const std::error_code& ec);

// Bytes as UTF-8 text, each maximal invalid sequence replaced with U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Whether `bytes` is valid UTF-8.
bool valid_utf8(std::string_view bytes);

// The full Unicode lower-case mapping of UTF-8 text (context-sensitive final sigma included).
std::string lower_case(std::string_view utf8);

// Writes `bytes` as the whole content of `path` (created with `mode` before the umask, or truncated);
// 0 or the errno of the first failing call.
int write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// The code point at s[i] of UTF-8 text, advancing i; an invalid sequence yields U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i);

// The debug form of a text in messages and log lines: in double quotes, with backslash escapes for
// quotes, backslashes, \t \r \n \0, and other unprintable characters as \u{hex}.
std::string debug_quoted(std::string_view s);

// A path as text for the page or the log (invalid UTF-8 replaced with U+FFFD).
std::string path_text(const std::filesystem::path& p);

// HOME when set and not empty, else the account's home in the user database; empty when neither.
std::filesystem::path home_dir();

// The application data folder: <home>/Library/Application Support/com.brenik.desktop (not created).
std::filesystem::path app_data_dir();

}  // namespace brenik::os
