// The window `main` lives for the whole run: closing hides it, the tray icon brings it back, and the
// Quit items end the program. Handlers for window, tray and menu events, and the menus themselves.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "lib/app.h"
#include "platform/shell.h"

namespace brenik {

struct WindowTimings {
    // A window leaving full screen is hidden after the animation has had time to finish.
    std::chrono::milliseconds fullscreen_hide_delay{700};
};

// The web-view window labelled `main`, or null.
ShellWindow* main_window(App& app);

void hide_window_fullscreen_aware(App& app, ShellWindow& window, const WindowTimings& timings = {});
void show_main_window(ShellWindow& window);

void handle_window_event(App& app, ShellWindow& window, WindowEvent& event, const WindowTimings& timings = {});
void handle_tray_icon_event(App& app, const TrayEvent& event, const WindowTimings& timings = {});
void handle_menu_event(App& app, const std::string& id, const WindowTimings& timings = {});

// The application menu and the tray icon as data.
std::vector<MenuItem> app_menu();
TrayIcon tray_icon();

// Build them on the shell; the first creation error.
std::expected<void, std::string> build_app_menu(App& app);
std::expected<void, std::string> build_tray_icon(App& app);

}  // namespace brenik
