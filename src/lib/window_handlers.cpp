/*
 * Keeps the window labelled "main" alive for the whole run. A close request is turned into a hide,
 * a left click on the tray icon toggles the window, and the tray and app-menu items show it, hide
 * it or end the program. Every hide goes through hide_window_fullscreen_aware, which first takes a
 * full-screen window out of full screen and hides it only after timings.fullscreen_hide_delay. The
 * menus and the tray icon are built as plain data here and then handed to the shell. Their item
 * ids must match the strings that handle_menu_event compares.
 */
#include "lib/window_handlers.h"

#include "config/identity.h"
#include "config/window_icon.h"

namespace brenik {

// The shell's lookup by label, which can be null, so every caller checks it before use.
ShellWindow* main_window(App& app) { return app.shell().window("main"); }

void hide_window_fullscreen_aware(App& app, ShellWindow& window, const WindowTimings& timings) {
    // If the full-screen state cannot be read, the window is treated as not full screen and is
    // hidden at once.
    if (window.is_fullscreen().value_or(false)) {
        (void)window.set_fullscreen(false);
        // The hide runs on the main loop later; the window is looked up again then.
        app.shell().post_after(timings.fullscreen_hide_delay, [&app, label = window.label()] {
            if (ShellWindow* w = app.shell().window(label)) (void)w->hide();
        });
        return;
    }
    (void)window.hide();
}

// Show comes first and unminimize second, so a hidden or minimized window is visible and restored
// before focus is asked for. Each step's result is ignored.
void show_main_window(ShellWindow& window) {
    (void)window.show();
    (void)window.unminimize();
    (void)window.set_focus();
}

// Only close requests are handled. prevent_close keeps the window alive, and other event kinds
// pass through untouched.
void handle_window_event(App& app, ShellWindow& window, WindowEvent& event, const WindowTimings& timings) {
    if (event.kind != WindowEvent::Kind::CloseRequested) return;
    event.prevent_close();
    hide_window_fullscreen_aware(app, window, timings);
}

void handle_tray_icon_event(App& app, const TrayEvent& event, const WindowTimings& timings) {
    // Only the release of a left-button click counts. Presses, other buttons and other tray event
    // kinds are ignored.
    if (event.kind != TrayEvent::Kind::Click || event.button != TrayEvent::Button::Left ||
        event.state != TrayEvent::State::Up)
        return;
    ShellWindow* w = main_window(app);
    if (!w) return;
    // If visibility cannot be read, the window counts as hidden, so the click shows it.
    if (w->is_visible().value_or(false))
        hide_window_fullscreen_aware(app, *w, timings);
    else
        show_main_window(*w);
}

// Unknown ids do nothing, and so does a show or hide when no main window exists.
void handle_menu_event(App& app, const std::string& id, const WindowTimings& timings) {
    if (id == "tray_show") {
        if (ShellWindow* w = main_window(app)) show_main_window(*w);
    } else if (id == "tray_hide") {
        if (ShellWindow* w = main_window(app)) hide_window_fullscreen_aware(app, *w, timings);
    } else if (id == "tray_quit" || id == "quit") {
        // The app menu's Quit ends the program like the tray's.
        app.exit(0);
    }
}

namespace {

// Each helper fills only the fields its kind uses and leaves the rest at their defaults.
MenuItem custom(std::string id, std::string text, std::string accelerator = {}) {
    MenuItem m;
    m.kind = MenuItem::Kind::Custom;
    m.id = std::move(id);
    m.text = std::move(text);
    m.accelerator = std::move(accelerator);
    return m;
}
MenuItem separator() {
    MenuItem m;
    m.kind = MenuItem::Kind::Separator;
    return m;
}
MenuItem system(SystemItem which, std::string text = {}) {
    MenuItem m;
    m.kind = MenuItem::Kind::System;
    m.system = which;
    m.text = std::move(text);
    return m;
}
MenuItem submenu(std::string text, std::vector<MenuItem> items) {
    MenuItem m;
    m.kind = MenuItem::Kind::Submenu;
    m.text = std::move(text);
    m.items = std::move(items);
    return m;
}

}  // namespace

std::vector<MenuItem> app_menu() {
    MenuItem about = system(SystemItem::About, "About Brenik");
    about.about = AboutInfo{std::string(config::kProductName), std::string(config::kVersion),
                            std::string(config::kCopyright)};
    // Hide Others / Show All have no counterpart on Linux and are left out.
    return {
        submenu("Brenik", {about, separator(), system(SystemItem::Hide, "Hide Brenik"), separator(),
                           custom("quit", "Quit Brenik", "CmdOrCtrl+Q")}),
        submenu("Edit", {system(SystemItem::Undo), system(SystemItem::Redo), separator(), system(SystemItem::Cut),
                         system(SystemItem::Copy), system(SystemItem::Paste), system(SystemItem::SelectAll)}),
        submenu("View", {system(SystemItem::Fullscreen)}),
        submenu("Window", {system(SystemItem::Minimize), system(SystemItem::Maximize), separator(),
                           system(SystemItem::CloseWindow)}),
    };
}

TrayIcon tray_icon() {
    auto icon = config::window_icon();
    TrayIcon t;
    t.id = "main-tray";
    // These ids are the ones handle_menu_event switches on, so renaming one here needs the same
    // change there.
    t.menu = {custom("tray_show", "Show Brenik"), custom("tray_hide", "Hide Window"), separator(),
              custom("tray_quit", "Quit Brenik")};
    // The menu stays off left clicks so that a left click reaches handle_tray_icon_event as the
    // show/hide toggle.
    t.menu_on_left_click = false;
    t.rgba = icon.rgba;
    t.width = static_cast<int>(icon.width);
    t.height = static_cast<int>(icon.height);
    t.tooltip = std::string(config::kProductName);
    return t;
}

// The shell's result is passed back unchanged.
std::expected<void, std::string> build_app_menu(App& app) { return app.shell().set_menu(app_menu()); }

std::expected<void, std::string> build_tray_icon(App& app) { return app.shell().add_tray(tray_icon()); }

}  // namespace brenik
