#include "system/text.h"

#include "platform/os.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <limits>

namespace brenik::system::text {

namespace {

bool is_white_space(UChar32 c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t i = begin;
        if (!is_white_space(static_cast<UChar32>(os::next_code_point(s, i)))) break;
        begin = i;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        std::size_t i = start;
        UChar32 c = static_cast<UChar32>(os::next_code_point(s, i));
        if (i != end || !is_white_space(c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += os::debug_quoted(items[i]);
    }
    out += ']';
    return out;
}

std::expected<std::int32_t, std::string> parse_i32(std::string_view s) {
    constexpr std::string_view kEmpty = "cannot parse integer from empty string";
    constexpr std::string_view kInvalid = "invalid digit found in string";
    constexpr std::string_view kTooLarge = "number too large to fit in target type";
    constexpr std::string_view kTooSmall = "number too small to fit in target type";
    if (s.empty()) return std::unexpected(std::string(kEmpty));
    bool negative = false;
    std::string_view digits = s;
    if (s[0] == '+' || s[0] == '-') {
        if (s.size() == 1) return std::unexpected(std::string(kInvalid));
        negative = s[0] == '-';
        digits = s.substr(1);
    }
    // Digit by digit, as a checked accumulation: an overflow seen before a bad digit wins.
    std::int64_t value = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::unexpected(std::string(kInvalid));
        value = value * 10 + (negative ? -(ch - '0') : (ch - '0'));
        if (value > std::numeric_limits<std::int32_t>::max()) return std::unexpected(std::string(kTooLarge));
        if (value < std::numeric_limits<std::int32_t>::min()) return std::unexpected(std::string(kTooSmall));
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace brenik::system::text
