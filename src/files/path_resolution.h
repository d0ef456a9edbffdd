// Turning a page's path text into the path a file command works on, and the credential deny list.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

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

// True when `p` is, or lies under, a credential location of the home folder. The home folder is taken
// both as found and in its canonical form, since resolved paths are canonical.
bool is_hard_denied(const std::filesystem::path& p);

// Unicode lower-casing of UTF-8 text (full mappings, final sigma).
std::string lower_case(std::string_view text);

}  // namespace brenik::files
