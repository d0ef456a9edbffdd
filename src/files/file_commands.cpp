/*
 * Carries out the page's file commands against the shared FilesState. Each command takes the
 * state's lock, resolves the given path with resolve_path for reading or writing, and only then
 * reaches the disk through the fs_ops helpers. Reads, writes, listings and stats hold the lock
 * shared, so they run side by side. Grant and revoke hold it exclusively while they change the
 * grant list and save it. Stat results become FileEntry values.
 */
#include "files/file_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "files/fs_ops.h"
#include "files/path_resolution.h"
#include "files/walker.h"
#include "platform/log.h"
#include "platform/os.h"
#include "platform/time.h"

namespace brenik::files {

namespace fs = std::filesystem;

void to_json(OJson& out, const FileEntry& e) {
    out = OJson::object();
    out["name"] = e.name;
    out["path"] = e.path;
    out["is_dir"] = e.is_dir;
    out["size"] = e.size;
    out["modified"] = e.modified;
    out["readable"] = e.readable;
    out["writable"] = e.writable;
}

// Walks the text one sequence at a time, checking each lead byte and the allowed range of its
// continuation bytes, and reports the first problem with its lead byte's index. For example, E0 80
// fails on its second byte because after E0 the first continuation must be at least A0, giving
// "invalid utf-8 sequence of 1 bytes from index 0".
std::optional<std::string> utf8_error(std::string_view s) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = b(i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t need;
        unsigned char lo = 0x80, hi = 0xBF;
        // The narrowed ranges after E0, ED, F0 and F4 reject overlong forms, surrogates and code
        // points above U+10FFFF; C0, C1 and F5 upward fall to the last branch.
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) need = 2, lo = 0xA0;
        else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) need = 2;
        else if (c == 0xED) need = 2, hi = 0x9F;
        else if (c == 0xF0) need = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        else if (c == 0xF4) need = 3, hi = 0x8F;
        else return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
        for (std::size_t k = 1; k <= need; ++k) {
            // Tested before reading, so a sequence cut off by the end of the text is reported as
            // incomplete.
            if (i + k >= s.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
            unsigned char d = b(i + k);
            // Only the first continuation byte uses the narrowed lo/hi bounds; later ones take the
            // plain 80–BF range.
            if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF))
                return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
        }
        i += need + 1;
    }
    return std::nullopt;
}

namespace {

std::string modified_text(const struct stat& st) {
    // Times beyond what a nanosecond clock holds (years before 1678 or after 2262) are left empty.
    constexpr std::int64_t kMaxSeconds = 9'000'000'000;
    std::int64_t secs = st.st_mtim.tv_sec;
    if (secs > kMaxSeconds || secs < -kMaxSeconds) return {};
    auto t = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(secs) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return rfc3339(t);
}

// Size is given only for regular files, and writable is whatever resolve_path answers for writing
// this same path, so no file is opened to find it.
FileEntry make_entry(const Lookups& lookups, std::string name, const fs::path& path, const struct stat& st) {
    FileEntry e;
    e.name = std::move(name);
    e.path = os::path_text(path);
    e.is_dir = S_ISDIR(st.st_mode);
    e.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    e.modified = modified_text(st);
    e.writable = resolve_path(lookups, e.path, AccessKind::Write).has_value();
    return e;
}

}  // namespace

// Returns only after the UTF-8 check passes; invalid bytes become a Format error carrying the
// decoder's message.
std::expected<std::string, FilesError> file_read(FilesState& s, const std::string& path) {
    std::shared_lock lock(s.lock);
    auto resolved = resolve_path(s.inner, path, AccessKind::Read);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    auto bytes = read_whole_file(*resolved);
    if (!bytes) return std::unexpected(FilesError::io(bytes.error()));
    if (auto bad = utf8_error(*bytes)) return std::unexpected(FilesError::format("utf8: " + *bad));
    return std::move(*bytes);
}

// Same resolution and read as file_read but with no UTF-8 check; the bytes come back as finished
// JSON text, such as [104,105] for "hi" and [] for an empty file.
std::expected<json::Raw, FilesError> file_read_bytes(FilesState& s, const std::string& path) {
    std::shared_lock lock(s.lock);
    auto resolved = resolve_path(s.inner, path, AccessKind::Read);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    auto bytes = read_whole_file(*resolved);
    if (!bytes) return std::unexpected(FilesError::io(bytes.error()));

    // One number per byte: written by hand, a value tree of millions of numbers would dominate.
    static const auto digits = [] {
        std::array<std::array<char, 4>, 256> t{};  // the digits, then their count
        for (int k = 0; k < 256; ++k) {
            auto d = std::to_string(k);
            std::copy(d.begin(), d.end(), t[k].begin());
            t[k][3] = static_cast<char>(d.size());
        }
        return t;
    }();
    const std::string& in = *bytes;
    json::Raw out;
    // Four characters per byte covers the longest case, three digits and a comma, and 2 more hold
    // the brackets; the returned length trims the unused tail.
    out.text.resize_and_overwrite(in.size() * 4 + 2, [&](char* buf, std::size_t) {
        char* w = buf;
        *w++ = '[';
        for (std::size_t k = 0; k < in.size(); ++k) {
            const auto& d = digits[static_cast<unsigned char>(in[k])];
            std::memcpy(w, d.data(), 3);  // the spare bytes are overwritten by what follows
            w += d[3];
            *w++ = ',';
        }
        if (!in.empty()) --w;
        *w++ = ']';
        return static_cast<std::size_t>(w - buf);
    });
    return out;
}

std::expected<void, FilesError> file_write(FilesState& s, const std::string& path, const std::string& content) {
    std::shared_lock lock(s.lock);
    auto resolved = resolve_path(s.inner, path, AccessKind::Write);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (int e = write_whole_file(*resolved, content)) return std::unexpected(FilesError::io(e));
    return {};
}

// A missing path, or one resolve_path calls invalid, answers false rather than failing; any other
// resolution error is passed on, so refusal stays distinct from absence.
std::expected<bool, FilesError> file_exists(FilesState& s, const std::string& path) {
    std::shared_lock lock(s.lock);
    auto resolved = resolve_path(s.inner, path, AccessKind::Read);
    if (!resolved) {
        const FilesError& e = resolved.error();
        if ((e.kind == FilesError::Kind::Io && e.os_errno == ENOENT) || e.kind == FilesError::Kind::InvalidPath)
            return false;
        return std::unexpected(e);
    }
    return exists_following_links(*resolved);
}

// Directories go through rmdir and everything else through unlink; if stat fails the path is
// treated as a file, so the caller sees unlink's errno.
std::expected<void, FilesError> file_delete(FilesState& s, const std::string& path) {
    std::shared_lock lock(s.lock);
    auto resolved = resolve_path(s.inner, path, AccessKind::Write);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    struct stat st;
    bool is_dir = stat_following(*resolved, st) == 0 && S_ISDIR(st.st_mode);
    if (int e = is_dir ? remove_dir(*resolved) : remove_file(*resolved)) return std::unexpected(FilesError::io(e));
    return {};
}

std::expected<std::vector<FileEntry>, FilesError> file_list(FilesState& s, const std::string& path, bool recursive) {
    std::shared_lock lock(s.lock);
    auto resolved = resolve_path(s.inner, path, AccessKind::Read);
    if (!resolved) return std::unexpected(std::move(resolved.error()));

    // Taken once for the whole walk, which holds the lock: the grants cannot change meanwhile.
    const Lookups lookups = Lookups::take(s.inner);
    std::vector<FileEntry> entries;
    std::unordered_set<std::string> taken;
    walk(*resolved, recursive ? kRecursiveDepth : 1, [&](const WalkItem& item) {
        // Unreadable items are dropped rather than failing the whole listing.
        if (item.error) return WalkControl::Continue;
        // The starting folder itself is not listed.
        if (item.path == *resolved) return WalkControl::Continue;
        // A native path already seen is listed once only.
        if (!taken.insert(item.path.native()).second) return WalkControl::Continue;
        // A hard-denied item is left out and, for a folder, its contents are not visited.
        if (is_hard_denied(item.path, lookups)) return WalkControl::SkipChildren;
        if (!item.has_meta) return WalkControl::Continue;
        entries.push_back(make_entry(lookups, os::path_text(item.path.filename()), item.path, item.meta));
        return WalkControl::Continue;
    });

    // Folders first, then bytewise name order; stable_sort keeps walk order among equal names,
    // which recursive listings can produce from different folders.
    std::stable_sort(entries.begin(), entries.end(), [](const FileEntry& a, const FileEntry& b) {
        if (a.is_dir != b.is_dir) return a.is_dir;
        return a.name < b.name;
    });
    return entries;
}

// Stat follows links, so a link reports its target's type and size; the name is the resolved
// path's last component, made lossily UTF-8, or empty when there is none, as for the root.
std::expected<FileEntry, FilesError> file_stat(FilesState& s, const std::string& path) {
    std::shared_lock lock(s.lock);
    auto resolved = resolve_path(s.inner, path, AccessKind::Read);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    struct stat st;
    if (int e = stat_following(*resolved, st)) return std::unexpected(FilesError::io(e));
    auto name = last_name(resolved->native());
    return make_entry(Lookups::take(s.inner), name ? os::lossy_utf8(*name) : std::string(), *resolved, st);
}

std::expected<std::string, FilesError> files_sandbox_root(FilesState& s) {
    std::shared_lock lock(s.lock);
    return os::path_text(s.inner.sandbox_root);
}

namespace {
// Keys compare as exact text, so callers pass the canonical form; returns whether any grant was
// erased.
bool remove_grants_for_path(std::vector<PathGrant>& grants, const std::string& key) {
    auto n = std::erase_if(grants, [&](const PathGrant& g) { return g.path == key; });
    return n > 0;
}
}  // namespace

// Refuses paths that do not exist or are hard-denied, then swaps in one grant for the canonical
// key and saves. The exclusive lock keeps readers from seeing the list between the change and the
// save or rollback.
std::expected<void, FilesError> files_grant_path(FilesState& s, const std::string& path, GrantScope scope,
                                                 const std::string& reason) {
    std::unique_lock lock(s.lock);
    // Taken as passed: no "~" expansion, no sandbox join.
    fs::path given(path);
    if (!exists_following_links(given)) return std::unexpected(FilesError::invalid_path("path does not exist: " + path));
    auto c = canonical_path(given);
    if (!c) return std::unexpected(FilesError::io(c.error()));
    if (is_hard_denied(*c)) return std::unexpected(FilesError::hard_denied());

    std::string key = os::path_text(*c);
    auto& grants = s.inner.file.grants;
    auto before = grants;
    remove_grants_for_path(grants, key);
    grants.push_back(PathGrant{key, scope, reason, rfc3339_now()});
    if (auto saved = save_grants(s.inner); !saved) {
        grants = std::move(before);
        return std::unexpected(std::move(saved.error()));
    }
    log::files().info("files: granted {} access to {}", grant_scope_name(scope), key);
    return {};
}

// The copy is made inside the shared lock and returned after release, so callers hold nothing that
// a later grant can change.
std::expected<std::vector<PathGrant>, FilesError> files_list_grants(FilesState& s) {
    std::vector<PathGrant> copy;
    {
        std::shared_lock lock(s.lock);
        copy = s.inner.file.grants;
    }
    return copy;
}

// Uses the canonical form when the path still resolves, else the text as given, so a grant for a
// since-deleted path can be revoked when that text equals its stored key.
std::expected<void, FilesError> files_revoke_path(FilesState& s, const std::string& path) {
    std::unique_lock lock(s.lock);
    auto c = canonical_path(fs::path(path));
    std::string key = c ? os::path_text(*c) : path;
    auto& grants = s.inner.file.grants;
    auto before = grants;
    // Nothing matched: success, and the file is not rewritten.
    if (!remove_grants_for_path(grants, key)) return {};
    if (auto saved = save_grants(s.inner); !saved) {
        grants = std::move(before);
        return std::unexpected(std::move(saved.error()));
    }
    log::files().info("files: revoked grant for {}", key);
    return {};
}

}  // namespace brenik::files
