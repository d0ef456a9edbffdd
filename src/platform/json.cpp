/*
 * Wraps nlohmann's dump with the replace error handler. Compact output uses indent -1 and pretty
 * output uses indent 2. append_quoted writes a single string literal, taking a direct path when
 * nothing needs escaping.
 */
#include "platform/json.h"

namespace brenik::json {
namespace {
constexpr auto kReplace = nlohmann::detail::error_handler_t::replace;
}

std::string compact(const Json& v) { return v.dump(-1, ' ', false, kReplace); }
std::string compact(const OJson& v) { return v.dump(-1, ' ', false, kReplace); }
std::string pretty(const Json& v) { return v.dump(2, ' ', false, kReplace); }
std::string pretty(const OJson& v) { return v.dump(2, ' ', false, kReplace); }

void append_quoted(std::string& out, std::string_view s) {
    // Fast path for the common case: printable ASCII with nothing to escape.
    bool plain = true;
    for (unsigned char c : s) {
        // Bytes at 0x80 and above take the slow path because they may be invalid UTF-8 that needs
        // replacing.
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) {
            plain = false;
            break;
        }
    }
    if (plain) {
        out.reserve(out.size() + s.size() + 2);
        out.push_back('"');
        out.append(s);
        out.push_back('"');
        return;
    }
    // The slow path dumps a temporary Json string, so escaping and replacement match compact().
    out += Json(std::string(s)).dump(-1, ' ', false, kReplace);
}

}  // namespace brenik::json
