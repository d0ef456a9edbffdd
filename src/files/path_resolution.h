// Turning a page's path text into the path a file command works on, and the credential deny list.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "files/files_error.h"
#include "files/files_state.h"

namespace brenik::files {

enum class AccessKind { Read, Write };
std::string_view access_kind_name(AccessKind a);

// Expands "~" and sandbox-relative paths, makes the path canonical (its parent's canonical form plus
// the last name when it does not exist yet), refuses ".." and the deny list, then allows it inside the
// sandbox or under the first grant that covers it.
std::expected<std::filesystem::path, FilesError> resolve_path(const FilesInner& inner, std::string_view requested,
                                                              AccessKind access);

// What a resolution looks up besides the requested path: the home folder (as found and canonical),
// the canonical sandbox root and grant paths. A listing takes them once for all its entries.
struct Lookups {
    const FilesInner* inner = nullptr;
    std::filesystem::path home;
    std::optional<std::filesystem::path> canonical_home;  // when it differs from `home`
    std::filesystem::path sandbox;                         // canonical, or as stored when that fails
    std::vector<std::filesystem::path> grant_paths;        // canonical, or the stored text; in list order
    static Lookups take(const FilesInner& inner);
};
std::expected<std::filesystem::path, FilesError> resolve_path(const Lookups& lookups, std::string_view requested,
                                                              AccessKind access);

// True when `p` is, or lies under, a credential location of the home folder. The home folder is taken
// both as found and in its canonical form, since resolved paths are canonical.
bool is_hard_denied(const std::filesystem::path& p);
bool is_hard_denied(const std::filesystem::path& p, const Lookups& lookups);

}  // namespace brenik::files
