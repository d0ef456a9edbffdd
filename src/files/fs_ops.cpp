/*
 * Thin POSIX wrappers for the file store. Each returns 0 or an errno, or an expected holding one,
 * and refuses a path containing a NUL byte with kNulInPath, because the C calls would read such a
 * path only up to the NUL. The string helpers at the end split and trim slash-separated paths as
 * text without touching the disk.
 */
#include "files/fs_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/os.h"

namespace brenik::files {

namespace fs = std::filesystem;

bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

// Tries mkdir first; on ENOENT it creates the parents recursively and retries. At the end it
// accepts any existing directory, so a folder that already exists or appeared meanwhile counts as
// success.
int create_dir_all(const fs::path& dir) {
    if (dir.empty()) return 0;
    if (has_nul(dir)) return kNulInPath;
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    int e = errno;
    if (e == ENOENT) {
        fs::path parent = dir.parent_path();
        // The parent != dir test stops the recursion at a root, whose parent is itself.
        if (!parent.empty() && parent != dir)
            if (int pe = create_dir_all(parent)) return pe;
        if (::mkdir(dir.c_str(), 0777) == 0) return 0;
        e = errno;
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return e;
}

bool exists_following_links(const fs::path& p) {
    struct stat st;
    return stat_following(p, st) == 0;
}

int stat_following(const fs::path& p, struct stat& st) {
    if (has_nul(p)) return kNulInPath;
    return ::stat(p.c_str(), &st) == 0 ? 0 : errno;
}

int remove_dir(const fs::path& p) {
    if (has_nul(p)) return kNulInPath;
    return ::rmdir(p.c_str()) == 0 ? 0 : errno;
}

int remove_file(const fs::path& p) {
    if (has_nul(p)) return kNulInPath;
    return ::unlink(p.c_str()) == 0 ? 0 : errno;
}

std::expected<std::string, int> read_whole_file(const fs::path& p) {
    if (has_nul(p)) return std::unexpected(kNulInPath);
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    std::string out;
    struct stat st;
    std::size_t hint = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    // Grows without zero-filling: the reads fill the space; one spare byte tells the end apart.
    std::size_t want = hint + 1;
    int failure = 0;
    for (;;) {
        std::size_t have = out.size();
        // With fewer than 4096 free bytes, the buffer grows by its current size, at least 64 KiB.
        // An empty or unsized file therefore starts at 65536 bytes and then doubles.
        if (want < have + 4096) want = have + std::max<std::size_t>(have, 65536);
        out.resize_and_overwrite(want, [&](char* buf, std::size_t cap) {
            std::size_t n = have;
            while (n < cap) {
                ssize_t r = ::read(fd, buf + n, cap - n);
                if (r < 0) {
                    if (errno == EINTR) continue;
                    failure = errno;
                    break;
                }
                if (r == 0) {
                    want = 0;  // end of file
                    break;
                }
                n += static_cast<std::size_t>(r);
            }
            return n;
        });
        if (failure || want == 0) break;
    }
    if (failure) {
        ::close(fd);
        return std::unexpected(failure);
    }
    ::close(fd);
    return out;
}

int write_whole_file(const fs::path& p, std::string_view bytes) {
    if (has_nul(p)) return kNulInPath;
    return os::write_file(p, bytes, 0666);
}

std::expected<fs::path, int> canonical_path(const fs::path& p) {
    if (has_nul(p)) return std::unexpected(kNulInPath);
    // realpath with a null buffer allocates the result, which is copied into the path and then
    // freed.
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return std::unexpected(errno);
    fs::path out(r);
    std::free(r);
    return out;
}

// Splits on slashes and drops empty and "." parts, so "/a//./b" gives an absolute path with names
// a and b.
Components components(std::string_view p) {
    Components c;
    c.absolute = !p.empty() && p.front() == '/';
    std::size_t i = 0;
    while (i < p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view name = p.substr(i, j - i);
        if (!name.empty() && name != ".") c.names.push_back(name);
        i = j + 1;
    }
    return c;
}

// Compares whole components, so "/ab" is not inside "/a" even though its text starts with it, and
// a relative path never matches an absolute one.
bool lies_inside(std::string_view p, std::string_view base) {
    Components a = components(p), b = components(base);
    if (a.absolute != b.absolute || b.names.size() > a.names.size()) return false;
    for (std::size_t k = 0; k < b.names.size(); ++k)
        if (a.names[k] != b.names[k]) return false;
    return true;
}

namespace {
// Drops trailing separators and "." parts, keeping a lone root.
std::string_view trim_end(std::string_view p) {
    for (;;) {
        while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
        if (p == ".") return {};
        if (p.size() >= 2 && p.ends_with("/.")) {
            p.remove_suffix(1);
            continue;
        }
        return p;
    }
}
}  // namespace

// Example: "/a/b/" gives "b"; "/", "." and anything ending in ".." give nullopt.
std::optional<std::string_view> last_name(std::string_view p) {
    p = trim_end(p);
    if (p.empty() || p == "/") return std::nullopt;
    auto slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name == "..") return std::nullopt;
    return name;
}

// An empty view means a bare name with no folder part, as for "a"; "/a" gives "/", and "/a//b"
// gives "/a" after trimming.
std::optional<std::string_view> parent_of(std::string_view p) {
    p = trim_end(p);
    if (p.empty() || p == "/") return std::nullopt;
    auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return std::string_view{};
    if (slash == 0) return p.substr(0, 1);
    std::string_view head = trim_end(p.substr(0, slash));
    return head.empty() ? p.substr(0, 1) : head;
}

}  // namespace brenik::files
