#include "system_bridge/system_response.h"

#include <exception>

namespace brenik::system_bridge {

void to_json(OJson& out, const SystemResponse& r) {
    out = OJson::object();
    out["type"] = "system.response";
    out["requestId"] = r.request_id;
    out["ok"] = r.ok;
    if (r.ok) out["result"] = r.result;
    else out["error"] = r.error;
}

std::string response_text(const SystemResponse& r) {
    try {
        OJson j;
        to_json(j, r);
        return json::compact(j);
    } catch (const std::exception&) {
        return std::string(kUnserialisableResponse);
    }
}

}  // namespace brenik::system_bridge
