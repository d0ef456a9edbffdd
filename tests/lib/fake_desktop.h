// A shell with one fake window, recorded menus, tray, dialogs and opened addresses, and delayed work
// that the test runs by hand — for the handlers and start-up written against the shell interface.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/app.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace brenik::test {

// Window whose state lives in public fields that tests set and inspect directly. Queries return
// nullopt while fail_queries is set, but title ignores that flag.
class FakeWindow : public ShellWindow {
public:
    explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}
    std::string label() const override { return label_; }
    bool show() override { return op("show", [&] { visible = true; }); }
    bool hide() override { return op("hide", [&] { visible = false; }); }
    bool unminimize() override { return op("unminimize", [&] { minimized = false; }); }
    bool set_focus() override { return op("focus", [&] { focused = true; }); }
    bool set_fullscreen(bool on) override { return op(on ? "fullscreen" : "leave_fullscreen", [&] { fullscreen = on; }); }
    std::optional<bool> is_fullscreen() const override {
        if (fail_queries) return std::nullopt;
        return fullscreen;
    }
    std::optional<bool> is_visible() const override {
        if (fail_queries) return std::nullopt;
        return visible;
    }
    std::optional<std::string> title() const override { return title_text; }

    bool visible = true, minimized = false, focused = false, fullscreen = false;
    bool fail_ops = false, fail_queries = false;
    std::string title_text = "Brenik";
    std::vector<std::string> calls;

private:
    // Records the operation's name first, so a call refused by fail_ops still shows in calls while
    // the state fields stay unchanged.
    template <class F>
    bool op(const char* name, F apply) {
        calls.push_back(name);
        if (fail_ops) return false;
        apply();
        return true;
    }
    std::string label_;
};

// Records what handlers ask of the shell in public members instead of showing anything. set_menu
// and add_tray log their call, then fail with the preset text when menu_error or tray_error holds
// one, leaving menu or tray unchanged.
class FakeDesktop : public Shell {
public:
    // Returns 0 at once without calling any hook.
    int run(ShellHooks) override { return 0; }
    void emit(std::string name, std::string payload) override { events.emplace_back(std::move(name), std::move(payload)); }
    // Posted work runs at once on the calling thread, so it is done by the time post returns.
    void post(std::move_only_function<void()> fn) override { fn(); }
    void exit(int code) override { exit_code = code; }
    // Delayed work is only queued, whatever its delay; it runs when the test calls run_delayed.
    void post_after(std::chrono::milliseconds delay, std::move_only_function<void()> fn) override {
        delayed.push_back({delay, std::move(fn)});
    }
    ShellWindow* window(std::string_view label) override {
        // Only the main window is found, and only by its exact label; once main is reset, every
        // lookup gives nullptr.
        return main && label == main->label() ? main.get() : nullptr;
    }
    std::expected<void, std::string> set_menu(const std::vector<MenuItem>& m) override {
        calls.push_back("set_menu");
        if (menu_error) return std::unexpected(*menu_error);
        menu = m;
        return {};
    }
    std::expected<void, std::string> add_tray(const TrayIcon& t) override {
        calls.push_back("add_tray");
        if (tray_error) return std::unexpected(*tray_error);
        tray = t;
        return {};
    }
    void message_dialog(const std::string& title, const std::string& message, const std::string& kind) override {
        dialogs.push_back(title + "|" + message + "|" + kind);
    }
    std::expected<void, std::string> open_url(const std::string& url) override {
        opened.push_back(url);
        return {};
    }
    // Runs the delayed work queued so far.
    void run_delayed() {
        // The queue is moved out first, so work that queues more delayed work lands in a fresh
        // queue and waits for the next call instead of joining this loop.
        auto pending = std::move(delayed);
        delayed.clear();
        for (auto& d : pending) d.fn();
    }

    struct Delayed {
        std::chrono::milliseconds delay;
        std::move_only_function<void()> fn;
    };
    std::unique_ptr<FakeWindow> main = std::make_unique<FakeWindow>();
    std::deque<Delayed> delayed;
    std::optional<int> exit_code;
    std::optional<std::string> menu_error, tray_error;
    std::vector<MenuItem> menu;
    std::optional<TrayIcon> tray;
    std::vector<std::string> calls, dialogs, opened;
    std::vector<std::pair<std::string, std::string>> events;
};

struct FakeApp {
    FakeDesktop shell;
    rt::Runtime runtime;
    App app{shell, runtime};
    // The destructor body runs before any member is destroyed, so the runtime is shut down while
    // app, runtime and shell all still exist.
    ~FakeApp() { runtime.shutdown(); }
};

}  // namespace brenik::test
