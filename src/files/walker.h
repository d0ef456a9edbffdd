// A recursive directory walk: the start first, each folder before its contents, symbolic links below
// the start not followed, unreadable folders reported as error items, a depth limit.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>

namespace brenik::files {

struct WalkItem {
    std::filesystem::path path;  // the start followed by the names below it
    std::size_t depth = 0;       // 0 for the start
    bool error = false;          // the folder at `path` could not be read (or vanished)
    int error_errno = 0;
    bool has_meta = false;       // `meta` was read: the link itself below the start, followed at the start
    struct stat meta {};
};

enum class WalkControl { Continue, SkipChildren };

// Calls `visit` for every item in the system's directory order; folders deeper than `max_depth` are
// not entered. SkipChildren keeps the walk out of a folder just visited.
void walk(const std::filesystem::path& start, std::size_t max_depth,
          const std::function<WalkControl(const WalkItem&)>& visit);

}  // namespace brenik::files
