/*
 * Turns a page's path request into a canonical path and decides whether it may be used.
 * Lookups::take gathers the home folder, its canonical form, the canonical sandbox root and the
 * canonical grant paths once. resolve_path then expands the request, canonicalises it, and checks
 * the deny list, the sandbox and the grants in that order. The deny check matches the path's
 * components against the home folder, then compares the remainder case-insensitively with
 * kDenyList. Lookups holds a pointer to FilesInner and a grant_paths list parallel to its grants,
 * so that FilesInner must outlive the Lookups and keep its grants unchanged meanwhile.
 */
#include "files/path_resolution.h"

#include <fmt/format.h>

#include <array>

#include "files/fs_ops.h"
#include "platform/os.h"

namespace brenik::files {

namespace fs = std::filesystem;

std::string_view access_kind_name(AccessKind a) { return a == AccessKind::Read ? "Read" : "Write"; }

namespace {

// Relative to the home folder, in this order.
constexpr std::array<std::string_view, 8> kDenyList = {
    ".ssh",
    ".aws",
    ".gnupg",
    ".keychains",
    "Library/Keychains",
    ".docker/config.json",
    "Library/Application Support/Authy",
    "Library/Application Support/1Password",
};

// With home "/Users/a", the path "/Users/a/.SSH/id" leaves ".SSH/id", lowered to ".ssh/id", which
// matches ".ssh" followed by '/'; ".sshx" does not match, because the character after the entry
// must be '/'.
bool denied_below(const fs::path& p, const fs::path& home) {
    Components path = components(p.native()), base = components(home.native());
    // A path of the other kind (relative against absolute) or with fewer parts than home cannot
    // lie below it.
    if (path.absolute != base.absolute || base.names.size() > path.names.size()) return false;
    for (std::size_t k = 0; k < base.names.size(); ++k)
        if (path.names[k] != base.names[k]) return false;
    std::string rel;
    for (std::size_t k = base.names.size(); k < path.names.size(); ++k) {
        if (!rel.empty()) rel += '/';
        rel.append(path.names[k]);
    }
    // The home folder itself is not denied.
    if (rel.empty()) return false;
    std::string text = os::lower_case(os::lossy_utf8(rel));
    for (std::string_view entry : kDenyList) {
        std::string e = os::lower_case(entry);
        if (text == e || (text.size() > e.size() && text.starts_with(e) && text[e.size()] == '/')) return true;
    }
    return false;
}

}  // namespace

Lookups Lookups::take(const FilesInner& inner) {
    Lookups l;
    l.inner = &inner;
    l.home = os::home_dir();
    if (!l.home.empty())
        if (auto c = canonical_path(l.home); c && *c != l.home) l.canonical_home = std::move(*c);
    auto sandbox = canonical_path(inner.sandbox_root);
    // Falls back to the stored root when canonicalising fails.
    l.sandbox = sandbox ? std::move(*sandbox) : inner.sandbox_root;
    for (const PathGrant& g : inner.file.grants) {
        auto c = canonical_path(fs::path(g.path));
        // One entry per grant even on failure, so index k here matches grants[k] in resolve_path.
        l.grant_paths.push_back(c ? std::move(*c) : fs::path(g.path));
    }
    return l;
}

namespace {
bool denied_for(const fs::path& p, const fs::path& home, const std::optional<fs::path>& canonical_home) {
    if (home.empty()) return false;
    return denied_below(p, home) || (canonical_home && denied_below(p, *canonical_home));
}
}  // namespace

// Takes the home folder and its canonical form afresh at each call; the Lookups overload reuses
// those taken once.
bool is_hard_denied(const fs::path& p) {
    fs::path home = os::home_dir();
    if (home.empty()) return false;
    if (denied_below(p, home)) return true;
    auto canonical_home = canonical_path(home);
    return canonical_home && *canonical_home != home && denied_below(p, *canonical_home);
}

bool is_hard_denied(const fs::path& p, const Lookups& l) { return denied_for(p, l.home, l.canonical_home); }

std::expected<fs::path, FilesError> resolve_path(const FilesInner& inner, std::string_view requested, AccessKind access) {
    return resolve_path(Lookups::take(inner), requested, access);
}

std::expected<fs::path, FilesError> resolve_path(const Lookups& l, std::string_view requested, AccessKind access) {
    const FilesInner& inner = *l.inner;
    // Any ".." component is refused before expansion, so "a/../b" is refused even though it would
    // stay in place.
    if (requested.empty()) return std::unexpected(FilesError::invalid_path("empty path"));
    for (std::string_view name : components(requested).names)
        if (name == "..") return std::unexpected(FilesError::traversal());

    fs::path expanded;
    // Only "~" and "~/..." expand; "~user" falls to the relative branch and becomes a name under
    // the sandbox root.
    if (requested == "~" || requested.starts_with("~/")) {
        const fs::path& home = l.home;
        if (home.empty()) return std::unexpected(FilesError::invalid_path("no home dir"));
        // Repeated "~/" prefixes are dropped, then leading '~', so "~/~/x" becomes home / "x".
        std::string_view rest = requested;
        while (rest.starts_with("~/")) rest.remove_prefix(2);
        while (rest.starts_with('~')) rest.remove_prefix(1);
        expanded = home / fs::path(rest);
    } else if (requested.front() == '/') {
        expanded = fs::path(requested);
    } else {
        // Relative paths start at the stored sandbox root; canonicalisation below makes them
        // comparable with the canonical sandbox.
        expanded = inner.sandbox_root / fs::path(requested);
    }

    fs::path resolved;
    // An existing path has every link resolved, so a link inside the sandbox that points elsewhere
    // is judged by its target.
    if (exists_following_links(expanded)) {
        auto c = canonical_path(expanded);
        if (!c) return std::unexpected(FilesError::io(c.error()));
        resolved = std::move(*c);
    } else {
        // A path that does not exist yet needs an existing parent: "/a/link/new.txt", where link
        // points to /b, becomes "/b/new.txt".
        auto parent = parent_of(expanded.native());
        if (!parent) return std::unexpected(FilesError::invalid_path("no parent"));
        fs::path parent_path(*parent);
        if (!exists_following_links(parent_path))
            return std::unexpected(FilesError::invalid_path("parent does not exist: " + os::path_text(parent_path)));
        auto c = canonical_path(parent_path);
        if (!c) return std::unexpected(FilesError::io(c.error()));
        auto name = last_name(expanded.native());
        if (!name) return std::unexpected(FilesError::invalid_path("no filename"));
        resolved = *c / fs::path(*name);
    }

    // The deny list is checked before the sandbox, so a denied location inside the sandbox is
    // still refused.
    if (is_hard_denied(resolved, l)) return std::unexpected(FilesError::hard_denied());
    if (lies_inside(resolved.native(), l.sandbox.native())) return resolved;

    // The first grant covering the path decides: a Read grant on /data/x listed before a Both
    // grant on /data refuses writing /data/x/f.
    for (std::size_t k = 0; k < inner.file.grants.size(); ++k) {
        const PathGrant& g = inner.file.grants[k];
        const fs::path& grant_path = l.grant_paths[k];
        if (!lies_inside(resolved.native(), grant_path.native())) continue;
        // Both is never refused.
        bool refused = (access == AccessKind::Read && g.scope == GrantScope::Write) ||
                       (access == AccessKind::Write && g.scope == GrantScope::Read);
        if (refused)
            return std::unexpected(FilesError::not_allowed(fmt::format("grant for {} does not include {} access",
                                                                       os::path_text(grant_path), access_kind_name(access))));
        return resolved;
    }
    return std::unexpected(FilesError::not_allowed(os::path_text(resolved) + " not in sandbox and no grant"));
}

}  // namespace brenik::files
