// A desktop-action set that records each call's inputs and answers from a script.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/json.h"
#include "system_bridge/dispatch.h"

namespace brenik::system_bridge::fakes {

class RecordingActions : public DesktopActions {
public:
    std::optional<std::string> fail_with;         // every action fails with this text when set
    std::chrono::milliseconds delay{0};           // every action blocks this long first
    Json result = Json::object();                 // the result object of every action
    // When set, answers every call (given its recorded form) in place of the fields above.
    std::function<ActionResult(const std::string& call)> answer;

    std::vector<std::string> calls() const {
        std::lock_guard lock(mu_);
        return calls_;
    }

    ActionResult app_launch(std::string target, std::optional<std::vector<std::string>> args) const override {
        return record(fmt::format("app_launch {} {}", q(target), args ? list(*args) : "none"));
    }
    ActionResult app_frontmost() const override { return record("app_frontmost"); }
    ActionResult system_info() const override { return record("system_info"); }
    ActionResult cliclick_exec(std::vector<std::string> commands, std::optional<std::uint64_t> t) const override {
        return record(fmt::format("cliclick_exec {} {}", list(commands), t ? std::to_string(*t) : "none"));
    }
    ActionResult clipboard_read() const override { return record("clipboard_read"); }
    ActionResult clipboard_write(std::string text) const override { return record("clipboard_write " + q(text)); }
    ActionResult applescript_run(std::string script, std::optional<std::uint64_t> t) const override {
        return record(fmt::format("applescript_run {} {}", q(script), t ? std::to_string(*t) : "none"));
    }
    ActionResult notification_show(std::string title, std::string body, std::optional<std::string> subtitle) const override {
        return record(fmt::format("notification_show {} {} {}", q(title), q(body), subtitle ? q(*subtitle) : "none"));
    }
    ActionResult mouse_position() const override { return record("mouse_position"); }

private:
    static std::string q(const std::string& s) { return json::compact(Json(s)); }
    static std::string list(const std::vector<std::string>& v) { return json::compact(Json(v)); }

    ActionResult record(std::string call) const {
        {
            std::lock_guard lock(mu_);
            calls_.push_back(std::move(call));
        }
        if (answer) return answer(calls().back());
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        if (fail_with) return std::unexpected(*fail_with);
        return result;
    }

    mutable std::mutex mu_;
    mutable std::vector<std::string> calls_;
};

}  // namespace brenik::system_bridge::fakes
