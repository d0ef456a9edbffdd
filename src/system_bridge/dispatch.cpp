#include "system_bridge/dispatch.h"

#include <fmt/format.h>

namespace brenik::system_bridge {
namespace {

// Params that are not an object behave as an object without members.
class Params {
public:
    explicit Params(const Json& p) : p_(p.is_object() ? &p : nullptr) {}

    const Json* member(const char* key) const {
        if (!p_) return nullptr;
        auto it = p_->find(key);
        return it == p_->end() ? nullptr : &*it;
    }
    std::string text(const char* key) const {
        auto m = member(key);
        return m && m->is_string() ? m->get<std::string>() : std::string();
    }
    std::optional<std::string> optional_text(const char* key) const {
        auto m = member(key);
        if (m && m->is_string()) return m->get<std::string>();
        return std::nullopt;
    }
    // Only a non-negative integer literal counts: 5.0, 1e3, -1, "10" and null give none.
    std::optional<std::uint64_t> timeout_secs(const char* key) const {
        auto m = member(key);
        if (!m || !m->is_number_integer()) return std::nullopt;
        if (m->is_number_unsigned()) return m->get<std::uint64_t>();
        if (auto v = m->get<std::int64_t>(); v >= 0) return static_cast<std::uint64_t>(v);
        return std::nullopt;
    }

private:
    const Json* p_;
};

}  // namespace

std::vector<std::string> strings_from_json_array(const Json& elements) {
    std::vector<std::string> out;
    if (!elements.is_array()) return out;
    for (const auto& e : elements)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

ActionResult dispatch_system_action(std::string action, Json params_value, const DesktopActions& actions) {
    Params params(params_value);
    if (action == "app.launch") {
        std::optional<std::vector<std::string>> args;
        if (auto a = params.member("args")) args = strings_from_json_array(*a);
        return actions.app_launch(params.text("target"), std::move(args));
    }
    if (action == "app.frontmost") return actions.app_frontmost();
    if (action == "system.info") return actions.system_info();
    if (action == "cliclick.exec") {
        std::vector<std::string> commands;
        if (auto c = params.member("commands")) commands = strings_from_json_array(*c);
        return actions.cliclick_exec(std::move(commands), params.timeout_secs("timeoutSec"));
    }
    if (action == "clipboard.read") return actions.clipboard_read();
    if (action == "clipboard.write") return actions.clipboard_write(params.text("text"));
    if (action == "applescript.run") return actions.applescript_run(params.text("script"), params.timeout_secs("timeoutSec"));
    if (action == "notification.show")
        return actions.notification_show(params.text("title"), params.text("body"), params.optional_text("subtitle"));
    if (action == "mouse.position") return actions.mouse_position();
    return std::unexpected(fmt::format("unknown action: {}", action));
}

Json tool_output_result(const std::string& stdout_text, const std::string& stderr_text, std::optional<std::int32_t> exit_code) {
    Json r = Json::object();
    r["stdout"] = stdout_text;
    r["stderr"] = stderr_text;
    r["exitCode"] = exit_code ? Json(*exit_code) : Json(nullptr);
    return r;
}

Json cliclick_result(const std::string& stdout_text, const std::string& stderr_text, std::optional<std::int32_t> exit_code,
                     std::uint64_t commands_executed) {
    Json r = tool_output_result(stdout_text, stderr_text, exit_code);
    r["commandsExecuted"] = commands_executed;
    return r;
}

Json system_info_result(const std::string& os, const std::string& os_version, const std::string& arch, const std::string& hostname) {
    return Json{{"os", os}, {"osVersion", os_version}, {"arch", arch}, {"hostname", hostname}};
}

Json mouse_position_result(std::int32_t x, std::int32_t y) { return Json{{"x", x}, {"y", y}}; }

}  // namespace brenik::system_bridge
