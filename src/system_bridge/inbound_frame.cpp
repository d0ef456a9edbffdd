#include "system_bridge/inbound_frame.h"

#include <fmt/format.h>

namespace brenik::system_bridge {

using json::Field;
using json::In;
using json::ReadError;

namespace {

std::expected<InboundFrame, ReadError> read_request(const In& root) {
    SystemRequest r;
    const Field fields[] = {
        {"requestId", [&](const In& v) -> std::expected<void, ReadError> {
             auto s = v.string();
             if (!s) return std::unexpected(s.error());
             r.request_id = std::move(*s);
             return {};
         }},
        {"action", [&](const In& v) -> std::expected<void, ReadError> {
             auto s = v.string();
             if (!s) return std::unexpected(s.error());
             r.action = std::move(*s);
             return {};
         }},
        {"params", [&](const In& v) -> std::expected<void, ReadError> {
             auto a = v.any();
             if (!a) return std::unexpected(a.error());
             r.params = std::move(*a);
             return {};
         }, true},
    };
    if (auto ok = root.record("SystemRequest", fields); !ok) return std::unexpected(ok.error());
    return r;
}

std::expected<InboundFrame, ReadError> read_welcome(const In& root) {
    Welcome w;
    const Field fields[] = {
        {"connectionId", [&](const In& v) -> std::expected<void, ReadError> {
             auto s = v.optional([](const In& x) { return x.string(); });
             if (!s) return std::unexpected(s.error());
             w.connection_id = std::move(*s);
             return {};
         }, true},
    };
    if (auto ok = root.record("Welcome", fields); !ok) return std::unexpected(ok.error());
    return w;
}

}  // namespace

std::expected<InboundFrame, ReadError> parse_inbound_frame(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return std::unexpected(doc.error());
    In root = doc->root();

    // The tag first; map() also refuses anything but an object, the array form included.
    std::optional<std::string> tag;
    auto scanned = root.map([&](const std::string& key, const In& value) -> std::expected<void, ReadError> {
        if (key != "type") return {};
        if (tag) return std::unexpected(value.error("duplicate field `type`"));
        auto s = value.string();
        if (!s) return std::unexpected(s.error());
        tag = std::move(*s);
        return {};
    });
    if (!scanned) return std::unexpected(scanned.error());
    if (!tag) return std::unexpected(root.error("missing field `type`"));

    if (*tag == "system.request") return read_request(root);
    if (*tag == "client.welcome") return read_welcome(root);
    if (*tag == "ping") return Ping{};
    return Other{};
}

std::string connection_id_debug(const std::optional<std::string>& id) {
    if (!id) return "None";
    return "Some(" + json::debug_string(*id) + ")";
}

}  // namespace brenik::system_bridge
