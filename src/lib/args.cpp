/*
 * Builds the dispatcher's failure texts and finds a keyed member of a call's payload, which
 * decode_arg then reads as the argument's kind.
 */
#include "lib/args.h"

namespace brenik::args {

std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, detail);
}

std::string missing_state(std::string_view cmd) {
    return fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
        cmd);
}

std::expected<const Json*, std::string> find_member(const Call& call, std::string_view key, bool required) {
    // A bytes payload fails even for an optional key.
    if (std::holds_alternative<Bytes>(call.payload)) {
        return std::unexpected(invalid_args(
            key, call.cmd,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", call.cmd, key)));
    }
    const Json& payload = std::get<Json>(call.payload);
    // A JSON payload that is not an object lacks every key.
    if (payload.is_object()) {
        auto it = payload.find(key);
        if (it != payload.end()) return &*it;
    }
    // A missing optional key succeeds with nullptr, which decode_arg reads as absent.
    if (!required) return static_cast<const Json*>(nullptr);
    return std::unexpected(
        invalid_args(key, call.cmd, fmt::format("command {} missing required key {}", call.cmd, key)));
}

}  // namespace brenik::args
