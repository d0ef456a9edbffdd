/*
 * Walks a folder tree depth first with POSIX directory calls. walk reads the start's metadata
 * following links, visits it, and opens it; Walk::contents then reads the entries through that
 * descriptor, visits each before descending, and opens subfolders with openat relative to the
 * parent's descriptor. Read failures reach `visit` as error items instead of ending the walk.
 * Recursion depth equals folder depth, bounded by max_depth.
 */
#include "files/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brenik::files {

namespace fs = std::filesystem;

namespace {

struct Walk {
    std::size_t max_depth;
    // A reference to the caller's function; the Walk lives only within one walk call.
    const std::function<WalkControl(const WalkItem&)>& visit;

    void report_error(const fs::path& path, std::size_t depth, int e) {
        WalkItem item;
        item.path = path;
        item.depth = depth;
        item.error = true;
        item.error_errno = e;
        // The answer is ignored, since there is nothing to enter below an error.
        visit(item);
    }

    // Lists the folder open on `fd` (taken over), whose items stand at `depth`.
    void contents(int fd, const fs::path& dir, std::size_t depth) {
        // fdopendir takes the descriptor over; when it fails the descriptor is still ours and is
        // closed here.
        DIR* d = ::fdopendir(fd);
        if (!d) {
            int e = errno;
            ::close(fd);
            // The folder's own depth is one less than that of its items.
            report_error(dir, depth - 1, e);
            return;
        }
        for (;;) {
            // readdir returns null both at the end and on failure; only a nonzero errno tells them
            // apart.
            errno = 0;
            dirent* ent = ::readdir(d);
            if (!ent) {
                if (errno != 0) report_error(dir, depth - 1, errno);
                break;
            }
            const char* name = ent->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            WalkItem item;
            item.path = dir / name;
            item.depth = depth;
            // Reads the entry itself, not a link's target; when that fails, d_type decides whether
            // it is a folder.
            item.has_meta = ::fstatat(::dirfd(d), name, &item.meta, AT_SYMLINK_NOFOLLOW) == 0;
            bool is_dir = item.has_meta ? S_ISDIR(item.meta.st_mode) : ent->d_type == DT_DIR;
            // With max_depth 1, items at depth 1 are visited but none is entered.
            if (visit(item) == WalkControl::SkipChildren || !is_dir || depth >= max_depth) continue;
            // O_NOFOLLOW: a folder swapped for a link meanwhile is not entered.
            int sub = ::openat(::dirfd(d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                report_error(item.path, depth, errno);
                continue;
            }
            // The nested call takes over `sub` and closes it with its own closedir.
            contents(sub, item.path, depth + 1);
        }
        ::closedir(d);
    }
};

}  // namespace

void walk(const fs::path& start, std::size_t max_depth, const std::function<WalkControl(const WalkItem&)>& visit) {
    Walk w{max_depth, visit};
    WalkItem root;
    root.path = start;
    // The start is followed through a link, so a start that links to a folder is walked.
    if (::stat(start.c_str(), &root.meta) != 0) {
        w.report_error(start, 0, errno);
        return;
    }
    root.has_meta = true;
    // max_depth 0 visits the start alone.
    if (visit(root) == WalkControl::SkipChildren || !S_ISDIR(root.meta.st_mode) || max_depth == 0) return;
    int fd = ::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        w.report_error(start, 0, errno);
        return;
    }
    w.contents(fd, start, 1);
}

}  // namespace brenik::files
