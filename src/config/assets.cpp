/*
 * Serves embedded web assets. embedded_assets copies the compiled file list into a path-keyed map,
 * and asset_key resolves a request path to one of its keys with fallbacks. brotli_decompress
 * expands the stored bytes, and mime_type picks a type from the key's extension. serve_asset runs
 * these steps in that order.
 */
#include "config/assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include "platform/log.h"

namespace brenik::config {

EmbeddedAssets embedded_assets() {
    EmbeddedAssets table;
    // emplace does not replace, so if a path appeared twice the first entry would stay.
    for (const auto& f : compiled_assets()) table.emplace(std::string(f.path), f.brotli);
    return table;
}

std::string asset_key(const EmbeddedAssets& assets, std::string_view request_path) {
    std::string path(request_path);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    std::string base = "/" + path;
    for (std::string candidate : {base, base + ".html", base + "/index.html"})
        if (assets.contains(candidate)) return candidate;
    log::app().debug("Asset `{}` not found; fallback to index.html", path);
    // An empty key means nothing can be served; serve_asset turns it into an error.
    return assets.contains("/index.html") ? "/index.html" : "";
}

std::expected<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> data) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::unexpected(std::string("brotli: out of memory"));
    std::string out;
    const std::uint8_t* next_in = data.data();
    std::size_t avail_in = data.size();
    // Starting at NEEDS_MORE_OUTPUT makes the loop body run at least once.
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    char buf[16384];
    // All input is handed over in the first pass; each pass fills a 16 KiB buffer and appends what
    // was written, repeating only while the decoder says the buffer ran full. A NEEDS_MORE_INPUT
    // result means the input ended mid-stream and is reported as truncated.
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t* next_out = reinterpret_cast<std::uint8_t*>(buf);
        std::size_t avail_out = sizeof buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(buf, sizeof buf - avail_out);
    }
    std::string error = r == BROTLI_DECODER_RESULT_SUCCESS ? ""
                        : r == BROTLI_DECODER_RESULT_ERROR
                            ? fmt::format("brotli: {}", BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st)))
                            : std::string("brotli: truncated data");
    // The decoder is released before either return, on success and on error alike.
    BrotliDecoderDestroyInstance(st);
    if (!error.empty()) return std::unexpected(error);
    return out;
}

std::string_view mime_type(std::string_view path) {
    auto dot = path.rfind('.');
    // The extension follows the last dot and is compared case-sensitively: "INDEX.HTML" and
    // "/a.b/file" (extension "b/file") both get application/octet-stream.
    std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
    if (ext == "html" || ext == "htm") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "json") return "application/json";
    return "application/octet-stream";
}

std::expected<ServedAsset, std::string> serve_asset(const EmbeddedAssets& assets, std::string_view request_path) {
    std::string key = asset_key(assets, request_path);
    if (key.empty()) return std::unexpected(fmt::format("asset {} not found", request_path));
    // The lookup cannot miss, because asset_key only returns keys it has found in the same table.
    auto body = brotli_decompress(assets.find(key)->second);
    if (!body) return std::unexpected(body.error());
    return ServedAsset{std::string(mime_type(key)), std::move(*body)};
}

}  // namespace brenik::config
