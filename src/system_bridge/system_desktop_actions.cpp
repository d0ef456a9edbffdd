#include <fmt/format.h>

#include "system/system.h"
#include "system_bridge/dispatch.h"

namespace brenik::system_bridge {
namespace {

template <class T, class Render>
ActionResult render(std::expected<T, system::SystemError> r, Render to_result) {
    if (!r) return std::unexpected(r.error().display());
    if constexpr (std::is_void_v<T>) return to_result();
    else return to_result(*r);
}

Json empty_object() { return Json::object(); }

class SystemActions : public DesktopActions {
public:
    ActionResult app_launch(std::string target, std::optional<std::vector<std::string>> args) const override {
        return render(system::app_launch(std::move(target), std::move(args)), empty_object);
    }
    ActionResult app_frontmost() const override {
        return render(system::app_frontmost(), [](const std::string& name) { return Json{{"name", name}}; });
    }
    ActionResult system_info() const override {
        auto info = system::system_info();
        return system_info_result(info.os, info.os_version, info.arch, info.hostname);
    }
    ActionResult cliclick_exec(std::vector<std::string> commands, std::optional<std::uint64_t> timeout_secs) const override {
        return render(system::cliclick_exec(std::move(commands), timeout_secs), [](const system::CliclickOutput& o) {
            return cliclick_result(o.stdout, o.stderr, o.exit_code, o.commands_executed);
        });
    }
    ActionResult clipboard_read() const override {
        return render(system::clipboard_read(), [](const std::string& text) { return Json{{"text", text}}; });
    }
    ActionResult clipboard_write(std::string text) const override {
        return render(system::clipboard_write(std::move(text)), empty_object);
    }
    ActionResult applescript_run(std::string script, std::optional<std::uint64_t> timeout_secs) const override {
        return render(system::applescript_run(std::move(script), timeout_secs), [](const system::ToolOutput& o) {
            return tool_output_result(o.stdout, o.stderr, o.exit_code);
        });
    }
    ActionResult notification_show(std::string title, std::string body, std::optional<std::string> subtitle) const override {
        return render(system::notification_show(std::move(title), std::move(body), std::move(subtitle)), empty_object);
    }
    ActionResult mouse_position() const override {
        return render(system::mouse_position(), [](const system::MousePosition& p) { return mouse_position_result(p.x, p.y); });
    }
};

}  // namespace

std::shared_ptr<const DesktopActions> system_desktop_actions() {
    static const auto actions = std::make_shared<const SystemActions>();
    return actions;
}

}  // namespace brenik::system_bridge
