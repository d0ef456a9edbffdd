/*
 * Saves a JSON document by writing a temporary file in the target's folder and renaming it over
 * the target, so the target holds either the old or the new document, never a partial one.
 */
#include "lib/atomic_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/os.h"

namespace brenik {

std::filesystem::path temp_save_path(const std::filesystem::path& target) {
    std::string name = target.filename().native();
    auto dot = name.rfind('.');
    // "grants" gives "grants.json.tmp", ".config" gives ".config.json.tmp", and "a.b.json" gives
    // "a.b.json.tmp".
    if (dot == std::string::npos || dot == 0) name += ".json.tmp";
    else name = name.substr(0, dot + 1) + "json.tmp";
    return target.parent_path() / name;
}

void write_version_field(OJson& doc, std::uint32_t version) { doc["version"] = version; }

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
    // A nonzero result is an errno value; a created file gets mode 0644.
    if (int e = os::write_file(path, bytes, 0644)) return std::unexpected(os::error_text(e));
    return {};
}

std::expected<void, SaveError> save_json_atomically(const OJson& doc, const std::filesystem::path& target) {
    std::string text = json::pretty(doc);
    auto tmp = temp_save_path(target);
    if (auto w = write_file(tmp, text); !w) return std::unexpected(SaveError{SaveError::Kind::Io, w.error()});
    // When the rename fails the temporary file stays beside the target.
    if (std::rename(tmp.c_str(), target.c_str()) != 0)
        return std::unexpected(SaveError{SaveError::Kind::Io, os::error_text(errno)});
    return {};
}

}  // namespace brenik
