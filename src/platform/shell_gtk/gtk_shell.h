// The desktop shell: GTK 3 + WebKitGTK 4.1. One window with a menu bar and a web view; the shell's
// own scheme serves the embedded assets; the page bridge `window.__brenik_ipc` carries requests
// (page → program, answered through script-message replies) and events (program → page, coalesced:
// everything emitted during one main-loop turn reaches the page in one script call, in order).
// GTK is touched only on the thread that called run().
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "platform/shell.h"

namespace brenik {

class GtkShell : public Shell {
public:
    GtkShell();
    ~GtkShell() override;

    int run(ShellHooks hooks) override;
    void emit(std::string name, std::string payload_json) override;
    void post(std::move_only_function<void()> fn) override;
    void exit(int code) override;
    void post_after(std::chrono::milliseconds delay, std::move_only_function<void()> fn) override;

    ShellWindow* window(std::string_view label) override;
    std::expected<void, std::string> set_menu(const std::vector<MenuItem>& menu) override;
    std::expected<void, std::string> add_tray(const TrayIcon& tray) override;
    void message_dialog(const std::string& title, const std::string& message, const std::string& kind) override;
    std::expected<void, std::string> open_url(const std::string& url) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace brenik
