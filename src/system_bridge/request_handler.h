// One system.request: its action on the blocking pool under a time limit, then one reply frame.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/json.h"
#include "platform/runtime.h"
#include "system_bridge/bridge_sender.h"
#include "system_bridge/dispatch.h"

namespace brenik::system_bridge {

struct RequestContext {
    rt::Runtime* runtime = nullptr;
    std::chrono::milliseconds limit{60000};
    std::shared_ptr<const DesktopActions> actions;
};

// The body of one request task. An action still running at the limit is left to finish on its
// worker; its outcome is then dropped, so each request gets exactly one reply.
rt::Awaitable<void> handle_system_request(std::shared_ptr<BridgeSender> sender, std::string request_id, std::string action,
                                          Json params, RequestContext ctx);

}  // namespace brenik::system_bridge
