// The always-on bridge task: connect, announce, keep alive, serve requests, reconnect with a back-off.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime.h"
#include "platform/websocket.h"
#include "system_bridge/bridge_sender.h"
#include "system_bridge/bridge_timing.h"
#include "system_bridge/dispatch.h"

namespace brenik::system_bridge {

struct BridgeOptions {
    BridgeTiming timing;
    ws::ClientOptions client;                       // wss: the system's certificate checks
    std::shared_ptr<const DesktopActions> actions;  // null: the system module's actions
};

// The end of one connection: clean (void) or an error text ("connect: …", "read: …", …).
using ConnectionEnd = std::expected<void, std::string>;

inline constexpr std::string_view kPlainWsRefused = "plain ws:// is refused for a non-loopback host; use wss://";

// Runs for ever: identity once, then connections one after another with the back-off in between.
rt::Awaitable<void> run_system_bridge(rt::Runtime& runtime, std::string url, std::optional<std::string> token,
                                      BridgeOptions options = {});

// One connection from its first attempt to its end.
rt::Awaitable<ConnectionEnd> run_bridge_connection(rt::Runtime& runtime, const std::string& url,
                                                   const std::optional<std::string>& token, const std::string& device_id,
                                                   const std::string& device_name, std::string_view platform,
                                                   std::string_view version, const BridgeOptions& options);

// Pings every `period` (the first one a period after the start) until a ping cannot be sent.
rt::Awaitable<void> run_bridge_heartbeat(std::shared_ptr<BridgeSender> sender, std::chrono::milliseconds period);

// "token=…" when that is a valid header value; none otherwise (a token holding a line feed, say).
std::optional<std::string> cookie_header_value(const std::string& token);

// Whether a ws:// host may be used: "localhost" or a loopback address.
bool loopback_host(std::string_view host);

}  // namespace brenik::system_bridge
