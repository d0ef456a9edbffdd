#include "system/records.h"

namespace brenik::system {

void to_json(OJson& j, const ToolOutput& v) {
    j = OJson::object();
    j["stdout"] = v.stdout;
    j["stderr"] = v.stderr;
    j["exit_code"] = json::or_null(v.exit_code);
}

void to_json(OJson& j, const CliclickOutput& v) {
    j = OJson::object();
    j["stdout"] = v.stdout;
    j["stderr"] = v.stderr;
    j["exit_code"] = json::or_null(v.exit_code);
    j["commands_executed"] = v.commands_executed;
}

void to_json(OJson& j, const SystemInfo& v) {
    j = OJson::object();
    j["os"] = v.os;
    j["os_version"] = v.os_version;
    j["arch"] = v.arch;
    j["hostname"] = v.hostname;
}

void to_json(OJson& j, const MousePosition& v) { j = OJson::array({v.x, v.y}); }

}  // namespace brenik::system
