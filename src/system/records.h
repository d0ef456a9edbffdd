// The records the desktop actions answer with, and their JSON forms (members in declared order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json.h"

namespace brenik::system {

// A tool run that ended by itself. Texts are UTF-8 with invalid bytes replaced, not trimmed.
struct ToolOutput {
    std::string stdout;
    std::string stderr;
    std::optional<std::int32_t> exit_code;  // absent when a signal ended the tool
};

struct CliclickOutput {
    std::string stdout;
    std::string stderr;
    std::optional<std::int32_t> exit_code;
    std::uint64_t commands_executed = 0;
};

struct SystemInfo {
    std::string os;
    std::string os_version;
    std::string arch;
    std::string hostname;
};

// The pointer position as `cliclick p` prints it; its JSON form is the array [x, y].
struct MousePosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const MousePosition&) const = default;
};

void to_json(OJson& j, const ToolOutput& v);
void to_json(OJson& j, const CliclickOutput& v);
void to_json(OJson& j, const SystemInfo& v);
void to_json(OJson& j, const MousePosition& v);

}  // namespace brenik::system
