/*
 * Builds the compiled-in application context from the identity constants. The configuration gets
 * one centered 1200×800 main window with a 900×600 minimum, the "default" capability and the
 * bundle icon list. The package metadata carries the same name plus a version that parse_semver
 * reads from kVersion. The window icon and the caller's assets complete the context.
 */
#include "config/app_context.h"

#include <charconv>
#include <optional>

#include "config/identity.h"

namespace brenik::config {

std::optional<SemVer> parse_semver(std::string_view text) {
    std::uint64_t parts[3];
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
        // No leading zeros except a lone 0.
        if (p != end && *p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9') return std::nullopt;
        // from_chars fails when no digit is present or the value exceeds 64 bits, e.g. "1..2" or
        // "-1.0.0" returns nullopt.
        auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc()) return std::nullopt;
        p = next;
    }
    if (p != end) return std::nullopt;
    return SemVer{parts[0], parts[1], parts[2]};
}

AppContext build_app_context(EmbeddedAssets assets) {
    AppContext ctx;
    auto& c = ctx.config;
    c.product_name = std::string(kProductName);
    c.version = std::string(kVersion);
    c.identifier = std::string(kIdentifier);
    c.frontend_dist = "../src";
    WindowDefinition main;
    main.title = std::string(kProductName);
    main.width = 1200, main.height = 800;
    main.min_width = 900, main.min_height = 600;
    main.center = true;
    c.windows.push_back(std::move(main));
    c.capabilities = {"default"};
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
    // The version is dereferenced without a check, so kVersion must stay in plain
    // major.minor.patch form or start-up breaks.
    ctx.package = PackageMetadata{std::string(kProductName), std::string(kAuthors), std::string(kDescription),
                                  std::string(kPackageName), *parse_semver(kVersion)};
    ctx.default_window_icon = window_icon();
    ctx.assets = std::move(assets);
    return ctx;
}

}  // namespace brenik::config
