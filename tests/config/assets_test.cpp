/*
 * Checks the embedded single-page assets and the app context. The tests cover the brotli round
 * trip against the source page, the text the page must carry, how `asset_key` resolves paths and
 * logs its index fallback, `serve_asset` and `mime_type`, the fixed window and package settings,
 * the window icon's pixels and the strict `parse_semver`.
 */
#include "config/assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/app_context.h"
#include "config/endpoints.h"
#include "config/identity.h"
#include "platform/log.h"

namespace brenik::config {
namespace {

std::span<const std::uint8_t> compressed_index() { return embedded_assets().at("/index.html"); }

// The decompressed page must equal the source file byte for byte, and the compressed form must be
// smaller than the page.
TEST(EmbeddedAssets, SplashPageIsCompressedAndRoundTrips) {
    auto assets = embedded_assets();
    ASSERT_EQ(assets.size(), 1u);
    auto page = brotli_decompress(compressed_index());
    ASSERT_TRUE(page) << page.error();
    std::ifstream in(BRENIK_SPLASH_PAGE, std::ios::binary);
    std::stringstream plain;
    plain << in.rdbuf();
    EXPECT_EQ(*page, plain.str());
    EXPECT_LT(compressed_index().size(), page->size());
}

TEST(EmbeddedAssets, SplashPageCarriesThisBuildsEndpoints) {
    auto page = *brotli_decompress(compressed_index());
    // Each endpoint must appear in the page exactly in the `url: "…", label: "…"` form.
    for (const auto& e : ENDPOINTS) {
        EXPECT_NE(page.find("url: \"" + std::string(e.url) + "\", label: \"" + std::string(e.label) + "\""),
                  std::string::npos)
            << e.url;
    }
    // The local server address may appear only in a development build, and must appear there.
    EXPECT_EQ(page.find("localhost:5001") != std::string::npos, kDevBuild);
    for (const char* text : {"Connecting…", "Cannot reach Brenik servers.", "Check your network connection.",
                             "Connection failed", "Loading…", "\"Trying \"", "mode: \"no-cors\"", "2000",
                             "/dashboard", "/health", "<title>Brenik</title>", "lang=\"en\""})
        EXPECT_NE(page.find(text), std::string::npos) << text;
    // The page must use the single ellipsis character, never three dots.
    EXPECT_EQ(page.find("..."), std::string::npos) << "ellipses are single characters";
    EXPECT_EQ(page.find("@BRENIK"), std::string::npos);
}

// Each case names the key a path must resolve to and whether the fallback is logged. For example
// "about" finds "/about" without its slash, "/docs" finds "/docs/index.html", and "/dashboard" has
// no match, so it gets "/index.html" plus a log line.
TEST(EmbeddedAssets, LookupOrderAndFallback) {
    static const std::uint8_t bytes[] = {0};
    EmbeddedAssets assets = {{"/index.html", bytes},  {"/about.html", bytes}, {"/docs/index.html", bytes},
                             {"/app.js", bytes},      {"/about", bytes}};
    struct Case {
        const char* path;
        const char* key;
        bool fallback;
    } cases[] = {
        {"", "/index.html", false},          {"/", "/index.html", false},      {"/index.html", "/index.html", false},
        {"/about", "/about", false},          {"about", "/about", false},       {"/docs", "/docs/index.html", false},
        {"/app.js", "/app.js", false},        {"/dashboard", "/index.html", true}, {"/docs/x", "/index.html", true},
    };
    // The fallback message is logged at debug level, so the filter is lowered for capture and set
    // back to info at the end.
    log::set_filter("debug");
    for (const auto& c : cases) {
        log::Capture capture;
        EXPECT_EQ(asset_key(assets, c.path), c.key) << c.path;
        // The log names the path without one leading slash: "/docs/x" is logged as "docs/x", and
        // "about" is logged unchanged.
        std::string rel = std::string(c.path).substr(std::string(c.path).starts_with("/") ? 1 : 0);
        EXPECT_EQ(capture.contains("Asset `" + rel + "` not found; fallback to index.html"), c.fallback) << c.path;
    }
    log::set_filter("info");
    // With no index, "/a" still finds "/a.html", but "/b" has no match and no fallback, so its key
    // is empty.
    EmbeddedAssets without_index = {{"/a.html", bytes}};
    EXPECT_EQ(asset_key(without_index, "/a"), "/a.html");
    EXPECT_EQ(asset_key(without_index, "/b"), "");
}

// An unknown path must be served the same body as the root page.
TEST(EmbeddedAssets, ServesTheSplashPageForUnknownPaths) {
    auto assets = embedded_assets();
    auto root = serve_asset(assets, "/index.html");
    auto other = serve_asset(assets, "/dashboard");
    ASSERT_TRUE(root && other);
    EXPECT_EQ(root->mime, "text/html");
    EXPECT_EQ(other->body, root->body);
}

// A stream cut in half must fail to decode. Flipped bytes may still decode, so the test only
// requires that any result differs from the real page.
TEST(EmbeddedAssets, CorruptDataIsAnError) {
    std::vector<std::uint8_t> bad(compressed_index().begin(), compressed_index().end());
    auto truncated = brotli_decompress(std::span(bad).first(bad.size() / 2));
    EXPECT_FALSE(truncated);
    bad[3] ^= 0xff;
    bad[10] ^= 0xff;
    auto flipped = brotli_decompress(bad);
    if (flipped) EXPECT_NE(*flipped, *brotli_decompress(compressed_index()));
}

TEST(EmbeddedAssets, MimeTypes) {
    EXPECT_EQ(mime_type("/index.html"), "text/html");
    EXPECT_EQ(mime_type("/main.js"), "text/javascript");
    EXPECT_EQ(mime_type("/styles.css"), "text/css");
    EXPECT_EQ(mime_type("/assets/logo.svg"), "image/svg+xml");
    EXPECT_EQ(mime_type("/blob"), "application/octet-stream");
}

TEST(AppContext, ConfigurationAndIdentity) {
    auto ctx = build_app_context(embedded_assets());
    EXPECT_EQ(ctx.config.product_name, "Brenik");
    EXPECT_EQ(ctx.config.version, "0.1.0");
    EXPECT_EQ(ctx.config.identifier, "com.brenik.desktop");
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    const auto& w = ctx.config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Brenik");
    EXPECT_EQ(w.width, 1200);
    EXPECT_EQ(w.height, 800);
    EXPECT_EQ(w.min_width, 900);
    EXPECT_EQ(w.min_height, 600);
    EXPECT_TRUE(w.center && w.resizable && w.visible && w.decorations);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent);
    EXPECT_EQ(ctx.config.capabilities, std::vector<std::string>{"default"});
    EXPECT_EQ(ctx.config.bundle_icons.size(), 5u);
    EXPECT_EQ(ctx.package.name, "Brenik");
    EXPECT_EQ(ctx.package.package_name, "brenik-app");
    EXPECT_EQ(ctx.package.description, "Brenik - LLM-powered personal AI assistant");
    EXPECT_EQ(ctx.package.version, (SemVer{0, 1, 0}));
    EXPECT_EQ(ctx.assets.size(), 1u);
}

// 32×32 pixels × 4 bytes gives 4096. Byte 3 is the alpha of pixel (0,0). (16·32+16)·4+3 = 2115 is
// the alpha of the pixel in row 16, column 16. Equal data pointers show the icon shares the
// storage of `window_icon()`.
TEST(AppContext, WindowIconIs32x32Rgba) {
    auto icon = build_app_context({}).default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    EXPECT_EQ(icon.rgba[3], 0) << "corner transparent";
    EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255) << "centre opaque";
    EXPECT_EQ(icon.rgba.data(), window_icon().rgba.data()) << "lent, not copied";
}

// Only three dot-separated plain numbers are accepted. Leading zeros, a suffix, a space, a missing
// or empty part, and a fourth part are all refused.
TEST(AppContext, SemverParsing) {
    EXPECT_EQ(parse_semver("0.1.0"), (SemVer{0, 1, 0}));
    EXPECT_EQ(parse_semver("10.20.30"), (SemVer{10, 20, 30}));
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-beta", " 1.2.3", "1..3"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace brenik::config
