// The compiled-in application context: configuration, package metadata, the default window icon, the
// embedded assets and the permission tables. Built once at start-up; immutable afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.h"
#include "config/window_icon.h"

namespace brenik::config {

struct WindowDefinition {
    std::string label = "main";
    std::string url = "index.html";
    std::string title;
    double width = 800, height = 600;
    double min_width = 0, min_height = 0;
    bool center = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool visible = true, focus = true, decorations = true;
    bool fullscreen = false, maximized = false, transparent = false;
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct PackageMetadata {
    std::string name, authors, description, package_name;
    SemVer version;
};

struct AppConfiguration {
    std::string product_name, version, identifier;
    std::string frontend_dist;  // folder the embedded assets were made from
    std::vector<WindowDefinition> windows;
    std::vector<std::string> capabilities;
    std::vector<std::string> bundle_icons;
    bool csp = false;  // no content security policy on served pages
};

struct AppContext {
    AppConfiguration config;
    PackageMetadata package;
    WindowIcon default_window_icon;
    EmbeddedAssets assets;
};

// Parses "major.minor.patch" (no pre-release or build part).
std::optional<SemVer> parse_semver(std::string_view text);

AppContext build_app_context(EmbeddedAssets assets);

}  // namespace brenik::config
