#include "system_bridge/dispatch.h"

namespace brenik::system_bridge {
namespace {

// Until the desktop actions are linked in, every request is answered as unsupported.
class UnsupportedActions : public DesktopActions {
    static ActionResult no() { return std::unexpected(std::string("not supported on this operating system")); }

public:
    ActionResult app_launch(std::string, std::optional<std::vector<std::string>>) const override { return no(); }
    ActionResult app_frontmost() const override { return no(); }
    ActionResult system_info() const override { return no(); }
    ActionResult cliclick_exec(std::vector<std::string>, std::optional<std::uint64_t>) const override { return no(); }
    ActionResult clipboard_read() const override { return no(); }
    ActionResult clipboard_write(std::string) const override { return no(); }
    ActionResult applescript_run(std::string, std::optional<std::uint64_t>) const override { return no(); }
    ActionResult notification_show(std::string, std::string, std::optional<std::string>) const override { return no(); }
    ActionResult mouse_position() const override { return no(); }
};

}  // namespace

std::shared_ptr<const DesktopActions> system_desktop_actions() {
    static const auto actions = std::make_shared<const UnsupportedActions>();
    return actions;
}

}  // namespace brenik::system_bridge
