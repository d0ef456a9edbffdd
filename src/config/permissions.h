// The resolved permission tables of the shell's built-in commands ("plugin:<group>|<command>"),
// compiled in. Built-ins are open to local pages of the window `main` only; the program's own
// commands are not in these tables.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenik::config {

enum class OriginKind { Local, Remote };

struct AclEntry {
    OriginKind origin = OriginKind::Local;
    std::vector<std::string_view> windows;   // glob patterns on the window label
    std::vector<std::string_view> webviews;  // glob patterns on the web view label
};

// The entries of an allowed built-in (full name), or empty when it has none.
std::span<const AclEntry> allowed_entries(std::string_view full_name);

// Every allowed full name, sorted.
const std::vector<std::string>& allowed_commands();

// The opener's URL scope: allowed patterns in order (no denied patterns).
std::span<const std::string_view> opener_url_scope();

// Glob match where `*` matches any run of characters (also "/").
bool glob_match(std::string_view pattern, std::string_view text);

// Whether the opener may open `url`.
bool opener_allows(std::string_view url);

}  // namespace brenik::config
