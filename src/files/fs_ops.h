// Thin POSIX helpers of the file store; errors are errno values (0 = success where an int is returned).
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

namespace brenik::files {

// The error of any operation on a path holding a NUL byte, which the system calls would cut short.
inline constexpr int kNulInPath = -1;
bool has_nul(const std::filesystem::path& p);

// Creates `dir` and its missing parents; an existing folder is no error.
int create_dir_all(const std::filesystem::path& dir);
bool exists_following_links(const std::filesystem::path& p);
// The metadata of `p` (following symbolic links), or the error.
int stat_following(const std::filesystem::path& p, struct stat& st);
// Removes an empty folder or a file.
int remove_dir(const std::filesystem::path& p);
int remove_file(const std::filesystem::path& p);
std::expected<std::string, int> read_whole_file(const std::filesystem::path& p);
// Creates or truncates `p` and writes `bytes`.
int write_whole_file(const std::filesystem::path& p, std::string_view bytes);
// Every symbolic link resolved, no "." or ".." parts.
std::expected<std::filesystem::path, int> canonical_path(const std::filesystem::path& p);

// The path's components as its text spells them ("." and repeated separators do not count).
struct Components {
    bool absolute = false;
    std::vector<std::string_view> names;
};
Components components(std::string_view p);
// Whether `p` is `base` or lies below it, compared component by component.
bool lies_inside(std::string_view p, std::string_view base);
// The last name, and the path without it, with trailing separators and "." parts ignored; nullopt
// when the path has no such part ("/", or a ".." at the end).
std::optional<std::string_view> last_name(std::string_view p);
std::optional<std::string_view> parent_of(std::string_view p);

}  // namespace brenik::files
