/*
 * Turns OS error numbers and raw bytes into text for messages and logs, and finds the user's home
 * and data folders. UTF-8 checking and repair share one decoder, utf8_seq, which gives either the
 * length of a valid sequence or the length of the maximal invalid prefix to replace. debug_quoted
 * walks code points with next_code_point and uses is_printable to escape what a reader could not
 * see. Case mapping and character properties come from ICU, and the ASCII-only fast paths skip ICU
 * entirely.
 */
#include "platform/os.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace brenik::os {

std::string error_text(int errnum) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* msg = strerror_r(errnum, buf, sizeof buf);
    return fmt::format("{} (os error {})", msg, errnum);
}

std::string error_text(const std::error_code& ec) {
    // On POSIX both categories carry errno values, so they get the same text as the int overload;
    // other categories have no errno number and use their own message.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return error_text(ec.value());
    return ec.message();
}

namespace {
// Length of the valid UTF-8 sequence at s[i], or 0 with `bad` = length of the maximal invalid prefix.
std::size_t utf8_seq(std::string_view s, std::size_t i, std::size_t& bad) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    // bad starts at 1, so a byte that can never lead a sequence (0x80–0xC1, 0xF5–0xFF) is replaced
    // on its own.
    bad = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    // lo and hi narrow only the first continuation byte: they exclude overlong forms after E0 and
    // F0, surrogates after ED, and code points above U+10FFFF after F4.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) need = 2, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) need = 2, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) need = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) need = 3, hi = 0x8F;
    else return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        // A sequence cut off by the end of the text is invalid from its lead through the last byte
        // present; e.g. "\xE2\x82" at the end gives bad = 2, so one replacement covers both bytes.
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        unsigned char d = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        // Failing at byte k makes the first k bytes the invalid prefix; e.g. E0 80 fails at k = 1
        // because 0x80 < 0xA0, so only E0 is replaced and 0x80 is then judged alone.
        if (d < l || d > h) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}
// Printable unless a control, format, surrogate, private-use or unassigned character, or a separator
// other than the plain space.
bool is_printable(UChar32 c) {
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        case U_SPACE_SEPARATOR:
            return c == 0x20;
        default:
            return true;
    }
}

}  // namespace

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t bad;
        std::size_t n = utf8_seq(s, i, bad);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    std::size_t i = 0;
    // Fast path: ASCII prefix.
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    // Pure ASCII is already valid UTF-8, so it is copied without decoding.
    if (i == s.size()) return std::string(s);
    std::string out(s.substr(0, i));
    // Each replacement takes three bytes and may stand for a single input byte, so the output can
    // outgrow the input; the extra 8 is only a starting allowance.
    out.reserve(s.size() + 8);
    while (i < s.size()) {
        std::size_t bad;
        std::size_t n = utf8_seq(s, i, bad);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            // Skipping exactly the invalid prefix lets the next byte start a fresh sequence, so no
            // valid character after bad bytes is swallowed.
            i += bad;
        }
    }
    return out;
}

std::string lower_case(std::string_view utf8) {
    // For pure ASCII the full lower-case mapping changes only A–Z, so this byte loop gives the
    // same result without ICU.
    bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // The root locale keeps the language-neutral mappings, so "I" becomes "i" and not a
    // language-specific form.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

int write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
    // The mode applies only when the file is created; an existing file is emptied first. With
    // empty bytes the file is left existing and empty.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return errno;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may store fewer bytes than asked, so the loop resumes from done; EINTR retries the
        // same range.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return e;
        }
        done += static_cast<std::size_t>(n);
    }
    // A failing close is reported too, so 0 means every call succeeded.
    if (::close(fd) != 0) return errno;
    return 0;
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
    UChar32 c;
    auto len = static_cast<int32_t>(s.size());
    auto pos = static_cast<int32_t>(i);
    // The caller must keep i below s.size(). U8_NEXT moves pos past the sequence, also past an
    // invalid one, and makes c negative in that case.
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, len, c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        std::size_t from = i;
        UChar32 c = static_cast<UChar32>(next_code_point(s, i));
        switch (c) {
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || !is_printable(c)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
            out.append(s.substr(from, i - from));
        }
    }
    out += '"';
    return out;
}

std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

std::filesystem::path home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    // sysconf returns -1 when there is no fixed limit; a 16384-byte buffer is used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    // getpwuid_r returns 0 with a null result when the uid has no entry, so both are checked
    // before pw_dir is read.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return {};
}

std::filesystem::path app_data_dir() {
    auto home = home_dir();
    if (home.empty()) return {};
    return home / "Library" / "Application Support" / "com.brenik.desktop";
}

}  // namespace brenik::os
