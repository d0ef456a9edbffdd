// The bridge's time constants; tests shorten them.
#pragma once

#include <chrono>

namespace brenik::system_bridge {

struct BridgeTiming {
    std::chrono::milliseconds first_backoff{500};   // also the wait after a clean end
    std::chrono::milliseconds max_backoff{30000};
    std::chrono::milliseconds heartbeat{25000};
    std::chrono::milliseconds request_limit{60000};  // shown in whole seconds: "local timeout 60s"
};

}  // namespace brenik::system_bridge
