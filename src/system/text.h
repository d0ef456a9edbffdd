// Text helpers the desktop actions share: white-space trimming, the debug form of texts in messages
// and log lines, and strict decimal integers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brenik::system::text {

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text.
std::string_view trim(std::string_view s);

// ["a", "b"]: each text in debug form (os::debug_quoted), separated by a comma and a space.
std::string debug_list(const std::vector<std::string>& items);

// A signed 32-bit decimal with an optional leading "+" or "-"; the error is the reason as text
// ("cannot parse integer from empty string", "invalid digit found in string", "number too large to fit
// in target type", "number too small to fit in target type").
std::expected<std::int32_t, std::string> parse_i32(std::string_view s);

}  // namespace brenik::system::text
