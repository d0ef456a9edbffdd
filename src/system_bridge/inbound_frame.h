// An inbound text frame: a JSON object whose string member "type" selects the variant.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json.h"
#include "platform/json_reader.h"

namespace brenik::system_bridge {

struct SystemRequest {
    std::string request_id;
    std::string action;
    Json params;  // null when absent
};

struct Welcome {
    std::optional<std::string> connection_id;  // absent and null both mean none
};

struct Ping {};
struct Other {};

using InboundFrame = std::variant<SystemRequest, Welcome, Ping, Other>;

// Reads one frame. Only the object form is accepted (no array form).
std::expected<InboundFrame, json::ReadError> parse_inbound_frame(std::string_view text);

// A connection id as the welcome line shows it: Some("…") with escapes, or None.
std::string connection_id_debug(const std::optional<std::string>& id);

}  // namespace brenik::system_bridge
