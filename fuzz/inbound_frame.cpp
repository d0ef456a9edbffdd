// Any text as a bridge frame: must never crash, and every outcome must render (error text, connection
// id, parameters).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "platform/json.h"
#include "system_bridge/inbound_frame.h"

using namespace brenik;
using namespace brenik::system_bridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto frame = parse_inbound_frame(text);
    if (!frame) {
        (void)frame.error().display();
        return 0;
    }
    if (auto* w = std::get_if<Welcome>(&*frame)) (void)connection_id_debug(w->connection_id);
    if (auto* r = std::get_if<SystemRequest>(&*frame)) (void)json::compact(r->params);
    return 0;
}
