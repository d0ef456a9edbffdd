// The reply frame to one system.request.
#pragma once

#include <string>
#include <string_view>

#include "platform/json.h"

namespace brenik::system_bridge {

struct SystemResponse {
    std::string request_id;
    bool ok = false;
    Json result;        // written only when ok
    std::string error;  // written only when not ok

    static SystemResponse success(std::string request_id, Json result) { return {std::move(request_id), true, std::move(result), {}}; }
    static SystemResponse failure(std::string request_id, std::string error) { return {std::move(request_id), false, nullptr, std::move(error)}; }
};

void to_json(OJson& out, const SystemResponse& r);

// Sent in place of a reply that cannot be serialised.
inline constexpr std::string_view kUnserialisableResponse = R"({"type":"system.response","ok":false})";

// The compact text of the reply.
std::string response_text(const SystemResponse& r);

}  // namespace brenik::system_bridge
