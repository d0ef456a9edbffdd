// JSON values and writers shared by every module.
//   Json  — dynamic values; objects keep their keys in ascending byte order.
//   OJson — typed records; members stay in the order they were written.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace brenik {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

namespace json {

// Compact text. Invalid UTF-8 inside strings is replaced with U+FFFD instead of failing.
std::string compact(const Json& v);
std::string compact(const OJson& v);

// The stores' pretty form: two-space indent, "{}"/"[]" when empty, no trailing line break.
std::string pretty(const Json& v);
std::string pretty(const OJson& v);

// A value already written as compact JSON text (for large results built faster by hand).
struct Raw {
    std::string text;
};

// A record member that may be absent: its value, or null.
template <class T>
OJson or_null(const std::optional<T>& v) {
    return v ? OJson(*v) : OJson(nullptr);
}

// Appends `s` to `out` as a JSON string literal (quotes included); invalid UTF-8 becomes U+FFFD.
void append_quoted(std::string& out, std::string_view s);

}  // namespace json
}  // namespace brenik
