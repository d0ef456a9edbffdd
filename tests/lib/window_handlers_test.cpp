/*
 * Tests the desktop event handlers and app setup against a FakeApp that records every window and
 * shell call. Window close requests are turned into hiding. Tray left clicks and tray menu items
 * toggle or show the main window, and the quit items set an exit code. Delayed work goes into the
 * fake's delayed queue, so a test runs it by hand with run_delayed. setup_app is checked for the
 * order of its startup log lines, for showing the window before installing the menu and then the
 * tray, and for which failures abort setup.
 */
#include "lib/window_handlers.h"

#include <gtest/gtest.h>

#include "fake_desktop.h"
#include "lib/run.h"
#include "platform/log.h"
#include "support/fixtures.h"

namespace brenik::test {
namespace {

// Delay between leaving full screen and hiding; a distinct 700 ms value lets the test check
// exactly what was queued.
const WindowTimings kTimings{std::chrono::milliseconds(700)};

// Closing is prevented so the app keeps running; a window not in full screen is hidden at once and
// nothing is queued.
TEST(WindowEvents, CloseHidesAtOnceWhenNotFullscreen) {
    FakeApp f;
    WindowEvent close{WindowEvent::Kind::CloseRequested};
    handle_window_event(f.app, *f.shell.main, close, kTimings);
    EXPECT_TRUE(close.close_prevented);
    EXPECT_FALSE(f.shell.main->visible);
    EXPECT_TRUE(f.shell.delayed.empty());
}

// Hiding straight from full screen is deferred: the handler leaves full screen and queues the hide
// with the timing's delay. Only running the queue actually hides the window.
TEST(WindowEvents, CloseInFullscreenLeavesItThenHidesLater) {
    FakeApp f;
    f.shell.main->fullscreen = true;
    WindowEvent close{WindowEvent::Kind::CloseRequested};
    handle_window_event(f.app, *f.shell.main, close, kTimings);
    EXPECT_TRUE(close.close_prevented);
    EXPECT_FALSE(f.shell.main->fullscreen);
    EXPECT_TRUE(f.shell.main->visible) << "hidden only after the delay";
    ASSERT_EQ(f.shell.delayed.size(), 1u);
    EXPECT_EQ(f.shell.delayed[0].delay, std::chrono::milliseconds(700));
    f.shell.run_delayed();
    EXPECT_FALSE(f.shell.main->visible);
}

TEST(WindowEvents, OtherEventsDoNothing) {
    FakeApp f;
    WindowEvent other{WindowEvent::Kind::Other};
    handle_window_event(f.app, *f.shell.main, other, kTimings);
    EXPECT_FALSE(other.close_prevented);
    // No window call is recorded at all for other events.
    EXPECT_TRUE(f.shell.main->calls.empty());
}

// The handler still prevents the close, and the only recorded call is the immediate hide, with
// nothing queued.
TEST(WindowEvents, FailuresAreIgnored) {
    FakeApp f;
    f.shell.main->fail_queries = true;  // a failed query counts as not in full screen
    WindowEvent close{WindowEvent::Kind::CloseRequested};
    handle_window_event(f.app, *f.shell.main, close, kTimings);
    EXPECT_TRUE(close.close_prevented);
    EXPECT_EQ(f.shell.main->calls, std::vector<std::string>{"hide"});
}

// Only a Left button Click on release toggles. Each case starts from a fresh FakeApp whose window
// is visible, so a toggle shows up as the window becoming hidden.
TEST(TrayEvents, OnlyLeftReleaseToggles) {
    using K = TrayEvent::Kind;
    using B = TrayEvent::Button;
    using S = TrayEvent::State;
    struct Case {
        TrayEvent event;
        bool toggles;
    } cases[] = {
        {{K::Click, B::Left, S::Up}, true},       {{K::Click, B::Left, S::Down}, false},
        {{K::Click, B::Right, S::Up}, false},     {{K::Click, B::Middle, S::Up}, false},
        {{K::DoubleClick, B::Left, S::Up}, false}, {{K::Enter, B::Left, S::Up}, false},
        {{K::Move, B::Left, S::Up}, false},       {{K::Leave, B::Left, S::Up}, false},
    };
    for (const auto& c : cases) {
        FakeApp f;
        handle_tray_icon_event(f.app, c.event, kTimings);
        EXPECT_EQ(!f.shell.main->visible, c.toggles);
    }
}

// The first click hides the visible window. The second, on a hidden and minimized window, shows,
// unminimizes and focuses it in that order.
TEST(TrayEvents, LeftClickHidesVisibleAndShowsHidden) {
    FakeApp f;
    TrayEvent click{TrayEvent::Kind::Click, TrayEvent::Button::Left, TrayEvent::State::Up};
    handle_tray_icon_event(f.app, click, kTimings);
    EXPECT_FALSE(f.shell.main->visible);
    f.shell.main->minimized = true;
    f.shell.main->calls.clear();
    handle_tray_icon_event(f.app, click, kTimings);
    EXPECT_TRUE(f.shell.main->visible);
    EXPECT_FALSE(f.shell.main->minimized);
    EXPECT_TRUE(f.shell.main->focused);
    EXPECT_EQ(f.shell.main->calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
}

// When visibility cannot be read, the click takes the show path.
TEST(TrayEvents, FailedVisibilityQueryShows) {
    FakeApp f;
    f.shell.main->fail_queries = true;
    handle_tray_icon_event(f.app, {TrayEvent::Kind::Click, TrayEvent::Button::Left, TrayEvent::State::Up}, kTimings);
    EXPECT_EQ(f.shell.main->calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
}

// With no main window, the tray click and both menu items return quietly and nothing triggers an
// exit.
TEST(TrayEvents, NoWindowDoesNothing) {
    FakeApp f;
    f.shell.main.reset();
    handle_tray_icon_event(f.app, {TrayEvent::Kind::Click, TrayEvent::Button::Left, TrayEvent::State::Up}, kTimings);
    handle_menu_event(f.app, "tray_show", kTimings);
    handle_menu_event(f.app, "tray_hide", kTimings);
    EXPECT_FALSE(f.shell.exit_code);
}

TEST(MenuEvents, Items) {
    {
        // Starts hidden and minimized so each of the three steps has something to change.
        FakeApp f;
        f.shell.main->visible = false;
        f.shell.main->minimized = true;
        f.shell.main->fail_ops = true;  // each step runs even when the one before failed
        handle_menu_event(f.app, "tray_show", kTimings);
        EXPECT_EQ(f.shell.main->calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
    }
    {
        FakeApp f;
        handle_menu_event(f.app, "tray_hide", kTimings);
        EXPECT_FALSE(f.shell.main->visible);
        handle_menu_event(f.app, "tray_hide", kTimings);  // already hidden: harmless
        EXPECT_FALSE(f.shell.main->visible);
        EXPECT_FALSE(f.shell.exit_code);
    }
    // Both the tray's quit item and the app menu's quit item request exit with code 0.
    for (const char* quit : {"tray_quit", "quit"}) {
        FakeApp f;
        handle_menu_event(f.app, quit, kTimings);
        EXPECT_EQ(f.shell.exit_code, 0) << quit;
    }
    {
        // Unknown ids are ignored: no exit and no window call.
        FakeApp f;
        handle_menu_event(f.app, "something_else", kTimings);
        EXPECT_FALSE(f.shell.exit_code);
        EXPECT_TRUE(f.shell.main->calls.empty());
    }
}

TEST(Menus, ApplicationMenu) {
    auto menu = app_menu();
    ASSERT_EQ(menu.size(), 4u);
    std::vector<std::string> titles;
    for (const auto& m : menu) {
        EXPECT_EQ(m.kind, MenuItem::Kind::Submenu);
        titles.push_back(m.text);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Brenik", "Edit", "View", "Window"}));
    const auto& brenik = menu[0].items;
    ASSERT_EQ(brenik.size(), 5u);
    EXPECT_EQ(brenik[0].system, SystemItem::About);
    EXPECT_EQ(brenik[0].text, "About Brenik");
    ASSERT_TRUE(brenik[0].about);
    EXPECT_EQ(brenik[0].about->name, "Brenik");
    EXPECT_EQ(brenik[0].about->version, "0.1.0");
    EXPECT_FALSE(brenik[0].about->copyright.empty());
    EXPECT_EQ(brenik[1].kind, MenuItem::Kind::Separator);
    EXPECT_EQ(brenik[2].system, SystemItem::Hide);
    EXPECT_EQ(brenik[2].text, "Hide Brenik");
    EXPECT_EQ(brenik[4].kind, MenuItem::Kind::Custom);
    EXPECT_EQ(brenik[4].id, "quit");
    EXPECT_EQ(brenik[4].text, "Quit Brenik");
    EXPECT_EQ(brenik[4].accelerator, "CmdOrCtrl+Q");
    EXPECT_TRUE(brenik[4].enabled);
    // Flattens a submenu to its system item numbers, with -1 for each separator, so a whole
    // submenu layout compares in one assertion.
    auto systems = [](const MenuItem& sub) {
        std::vector<int> out;
        for (const auto& i : sub.items)
            out.push_back(i.kind == MenuItem::Kind::Separator ? -1 : static_cast<int>(i.system));
        return out;
    };
    auto S = [](SystemItem s) { return static_cast<int>(s); };
    EXPECT_EQ(systems(menu[1]), (std::vector<int>{S(SystemItem::Undo), S(SystemItem::Redo), -1, S(SystemItem::Cut),
                                                  S(SystemItem::Copy), S(SystemItem::Paste),
                                                  S(SystemItem::SelectAll)}));
    EXPECT_EQ(systems(menu[2]), (std::vector<int>{S(SystemItem::Fullscreen)}));
    EXPECT_EQ(systems(menu[3]), (std::vector<int>{S(SystemItem::Minimize), S(SystemItem::Maximize), -1,
                                                  S(SystemItem::CloseWindow)}));
}

// The tray icon is 32 by 32 with 4096 RGBA bytes (32 * 32 * 4). It does not open its menu on left
// click, since that click toggles the window. The menu lists show, hide, a separator and quit,
// none with an accelerator.
TEST(Menus, TrayIcon) {
    auto t = tray_icon();
    EXPECT_EQ(t.id, "main-tray");
    EXPECT_EQ(t.tooltip, "Brenik");
    EXPECT_FALSE(t.menu_on_left_click);
    EXPECT_EQ(t.width, 32);
    EXPECT_EQ(t.height, 32);
    EXPECT_EQ(t.rgba.size(), 4096u);
    ASSERT_EQ(t.menu.size(), 4u);
    EXPECT_EQ(t.menu[0].id, "tray_show");
    EXPECT_EQ(t.menu[0].text, "Show Brenik");
    EXPECT_EQ(t.menu[1].id, "tray_hide");
    EXPECT_EQ(t.menu[1].text, "Hide Window");
    EXPECT_EQ(t.menu[2].kind, MenuItem::Kind::Separator);
    EXPECT_EQ(t.menu[3].id, "tray_quit");
    EXPECT_EQ(t.menu[3].text, "Quit Brenik");
    for (const auto& i : t.menu) EXPECT_TRUE(i.enabled && i.accelerator.empty());
}

TEST(SetupApp, RecordsShowsWindowThenMenuThenTray) {
    TempHome home;  // the stores open in the application data folder
    FakeApp f;
    f.shell.main->visible = false;
    // Collects every log line written during setup.
    log::Capture capture;
    ASSERT_TRUE(setup_app(f.app));
    std::vector<std::string> lines;
    // Keeps only app-level INFO lines, stripped of the level and target prefix, so startup
    // messages can be found by their text.
    for (const auto& l : capture.lines())
        if (l.starts_with("INFO brenik_app_lib:")) lines.push_back(l.substr(l.find(": ") + 2));
    // Index of a message, or lines.size() when it is absent. Asserting that sys is in range keeps
    // the ordering checks from passing on missing lines.
    auto pos = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    auto exec = pos("P1 executor: ready"), sync = pos("P2 sync: ready (idle, awaiting sync_connect)"),
         sys = pos("P3 system: ready (clipboard / applescript / cliclick / app)");
    ASSERT_LT(sys, static_cast<long>(lines.size()));
    // Executor, sync and system services must report ready in that order.
    EXPECT_LT(exec, sync);
    EXPECT_LT(sync, sys);
    EXPECT_TRUE(f.shell.main->visible);
    EXPECT_TRUE(f.shell.main->focused);
    // A hidden window is shown and focused during setup, and the menu is set before the tray is
    // added.
    EXPECT_EQ(f.shell.main->calls, (std::vector<std::string>{"show", "focus"}));
    EXPECT_EQ(f.shell.calls, (std::vector<std::string>{"set_menu", "add_tray"}));
    EXPECT_EQ(f.shell.menu.size(), 4u);
    ASSERT_TRUE(f.shell.tray);
}

// Failing window operations or a missing window do not fail setup, and the menu and tray are still
// installed.
TEST(SetupApp, MissingOrFailingWindowIsIgnored) {
    TempHome home;
    FakeApp f;
    f.shell.main->fail_ops = true;
    EXPECT_TRUE(setup_app(f.app));
    FakeApp g;
    g.shell.main.reset();
    EXPECT_TRUE(setup_app(g.app));
    EXPECT_EQ(g.shell.calls, (std::vector<std::string>{"set_menu", "add_tray"}));
}

// A menu error aborts setup before the tray is tried, and a tray error fails it too; either error
// text is returned unchanged.
TEST(SetupApp, MenuOrTrayFailureFailsSetup) {
    TempHome home;
    FakeApp f;
    f.shell.menu_error = "menu item refused";
    auto r = setup_app(f.app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "menu item refused");
    EXPECT_EQ(f.shell.calls, std::vector<std::string>{"set_menu"});
    FakeApp g;
    g.shell.tray_error = "no tray";
    auto t = setup_app(g.app);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "no tray");
}

}  // namespace
}  // namespace brenik::test
