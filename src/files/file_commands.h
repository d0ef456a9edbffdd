// The page's file commands: reading, writing, listing and inspecting paths, and managing grants.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "files/files_error.h"
#include "files/files_state.h"
#include "files/grants_file.h"
#include "platform/json.h"

namespace brenik::files {

// One listed or inspected path.
struct FileEntry {
    std::string name;
    std::string path;
    bool is_dir = false;
    std::uint64_t size = 0;  // regular files only
    std::string modified;    // RFC 3339, empty when unknown
    bool readable = true;
    bool writable = false;  // resolving `path` for writing succeeds
};
void to_json(OJson& out, const FileEntry& e);

// Deepest level a recursive listing goes to.
inline constexpr std::size_t kRecursiveDepth = 50;

std::expected<std::string, FilesError> file_read(FilesState& s, const std::string& path);
// The bytes as a JSON array of numbers.
std::expected<json::Raw, FilesError> file_read_bytes(FilesState& s, const std::string& path);
std::expected<void, FilesError> file_write(FilesState& s, const std::string& path, const std::string& content);
std::expected<bool, FilesError> file_exists(FilesState& s, const std::string& path);
std::expected<void, FilesError> file_delete(FilesState& s, const std::string& path);
// Folders first, each group by name in byte order.
std::expected<std::vector<FileEntry>, FilesError> file_list(FilesState& s, const std::string& path, bool recursive);
std::expected<FileEntry, FilesError> file_stat(FilesState& s, const std::string& path);
std::expected<std::string, FilesError> files_sandbox_root(FilesState& s);
// Replaces any grant of the same canonical path and appends the new one; on a failed save the list
// stays as it was, so memory matches the file.
std::expected<void, FilesError> files_grant_path(FilesState& s, const std::string& path, GrantScope scope,
                                                 const std::string& reason);
std::expected<std::vector<PathGrant>, FilesError> files_list_grants(FilesState& s);
std::expected<void, FilesError> files_revoke_path(FilesState& s, const std::string& path);

// The strict decoder's complaint about `bytes`, or nullopt when they are valid UTF-8.
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace brenik::files
