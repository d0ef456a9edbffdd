// Maps a request's action and params onto one of the nine desktop actions.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"

namespace brenik::system_bridge {

// An action's outcome as the bridge replies with it: the result object, or the error's display text.
using ActionResult = std::expected<Json, std::string>;

// The nine desktop actions as the bridge calls them (blocking). The default set calls the system
// module; tests put a fake in its place.
class DesktopActions {
public:
    virtual ~DesktopActions() = default;
    virtual ActionResult app_launch(std::string target, std::optional<std::vector<std::string>> args) const = 0;
    virtual ActionResult app_frontmost() const = 0;
    virtual ActionResult system_info() const = 0;
    virtual ActionResult cliclick_exec(std::vector<std::string> commands, std::optional<std::uint64_t> timeout_secs) const = 0;
    virtual ActionResult clipboard_read() const = 0;
    virtual ActionResult clipboard_write(std::string text) const = 0;
    virtual ActionResult applescript_run(std::string script, std::optional<std::uint64_t> timeout_secs) const = 0;
    virtual ActionResult notification_show(std::string title, std::string body, std::optional<std::string> subtitle) const = 0;
    virtual ActionResult mouse_position() const = 0;
};

// The set that runs the system module's actions.
std::shared_ptr<const DesktopActions> system_desktop_actions();

// Runs the named action to its end on the calling thread; "unknown action: {}" for any other name.
ActionResult dispatch_system_action(std::string action, Json params, const DesktopActions& actions);

// The string elements of a JSON array, in order; other elements are skipped.
std::vector<std::string> strings_from_json_array(const Json& elements);

// Result objects (dynamic, so their keys come out sorted).
Json tool_output_result(const std::string& stdout_text, const std::string& stderr_text, std::optional<std::int32_t> exit_code);
Json cliclick_result(const std::string& stdout_text, const std::string& stderr_text, std::optional<std::int32_t> exit_code,
                     std::uint64_t commands_executed);
Json system_info_result(const std::string& os, const std::string& os_version, const std::string& arch, const std::string& hostname);
Json mouse_position_result(std::int32_t x, std::int32_t y);

}  // namespace brenik::system_bridge
