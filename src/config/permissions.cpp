/*
 * Holds the permission table of the built-in commands. A fixed list of groups and commands is
 * expanded once, on first use, into "plugin:group|command" names, each with one entry for local
 * origins in the window "main", plus a sorted copy of those names. The opener's URL patterns are
 * checked with glob_match, a matcher for "*" and "?".
 */
#include "config/permissions.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace brenik::config {

namespace {

// One group's name and the command names it contributes.
struct Group {
    std::string_view name;
    std::vector<std::string_view> commands;
};

// What `core:default`, `dialog:default` and `opener:default` resolve to for capability `default`.
const std::vector<Group>& groups() {
    // Function-local static, so the list is built on the first call only and initialised once even
    // under concurrent callers.
    static const std::vector<Group> g = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
        {"dialog", {"message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
          "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
          "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
          "set_text", "text"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
          "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
          "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
          "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
          "primary_monitor", "scale_factor", "theme", "title"}},
    };
    return g;
}

struct Table {
    // allowed maps each full name to its entries; names holds the same names sorted for
    // allowed_commands.
    std::unordered_map<std::string, std::vector<AclEntry>> allowed;
    std::vector<std::string> names;
};

const Table& table() {
    // The lambda runs once; afterwards the table is only read.
    static const Table t = [] {
        Table t;
        for (const auto& g : groups()) {
            for (auto c : g.commands) {
                std::string name = "plugin:" + std::string(g.name) + "|" + std::string(c);
                // Each name gets exactly one entry: Local origin, window pattern "main", and no
                // web view patterns.
                t.allowed[name] = {AclEntry{OriginKind::Local, {"main"}, {}}};
                t.names.push_back(std::move(name));
            }
        }
        std::sort(t.names.begin(), t.names.end());
        return t;
    }();
    return t;
}

constexpr std::array<std::string_view, 4> kOpenerScope = {"mailto:*", "tel:*", "http://*", "https://*"};

}  // namespace

std::span<const AclEntry> allowed_entries(std::string_view full_name) {
    // The map is keyed by std::string, so each lookup copies the name into a temporary key.
    auto it = table().allowed.find(std::string(full_name));
    // An unknown name yields an empty span rather than an error.
    if (it == table().allowed.end()) return {};
    return it->second;
}

const std::vector<std::string>& allowed_commands() { return table().names; }

std::span<const std::string_view> opener_url_scope() { return kOpenerScope; }

bool glob_match(std::string_view p, std::string_view t) {
    // Iterative match with one backtrack point: linear enough for short patterns.
    std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ti;
        } else if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
            ++pi, ++ti;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

bool opener_allows(std::string_view url) {
    return std::any_of(kOpenerScope.begin(), kOpenerScope.end(),
                       [&](std::string_view pattern) { return glob_match(pattern, url); });
}

}  // namespace brenik::config
