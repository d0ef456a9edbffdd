// The embedded asset table: absolute paths ("/index.html") to Brotli-compressed contents, made at
// build time from src/web, and the lookup the shell's own scheme serves from.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace brenik::config {

struct EmbeddedFile {
    std::string_view path;
    std::span<const std::uint8_t> brotli;
};

// Filled from the files compiled into the binary.
using EmbeddedAssets = std::map<std::string, std::span<const std::uint8_t>, std::less<>>;

// The files compiled into this binary (generated at build time).
std::span<const EmbeddedFile> compiled_assets();

// The asset table filled from compiled_assets().
EmbeddedAssets embedded_assets();

// The key a request path is served from: the path itself (empty means "index.html"), with ".html",
// followed by "/index.html", and last "/index.html" after a debug record. Empty only when the table
// lacks "/index.html" too.
std::string asset_key(const EmbeddedAssets& assets, std::string_view request_path);

// Decompresses one entry.
std::expected<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> data);

// A MIME type from the file name's extension.
std::string_view mime_type(std::string_view path);

struct ServedAsset {
    std::string mime;
    std::string body;
};

// Looks up and decompresses; an error text when nothing can be served.
std::expected<ServedAsset, std::string> serve_asset(const EmbeddedAssets& assets, std::string_view request_path);

}  // namespace brenik::config
