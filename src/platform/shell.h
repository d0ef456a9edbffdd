// The narrow interface every window shell implements (desktop GTK/WebKitGTK, headless JSON lines).
// The shell owns the main thread and its event loop; the program's logic is written against this.
// Window, menu and tray operations have defaults that do nothing, so a shell without a window (the
// headless one) implements only run/emit/post/exit.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json.h"

namespace brenik {

using Bytes = std::vector<std::uint8_t>;
// A request's arguments: a JSON value (normally an object) or raw bytes.
using Payload = std::variant<Json, Bytes>;

// How a request is answered: `json` is the serialised success value, or the serialised failure value
// (always a JSON string for this program's commands).
struct Reply {
    bool ok = false;
    std::string json;
};

// Answers a request exactly once, from any thread.
using Resolver = std::move_only_function<void(Reply)>;

struct Request {
    std::string cmd;
    Payload payload;
    std::string origin;  // the address of the page that sent it, as the shell knows it
    Resolver resolve;
    std::string window = "main";  // label of the calling window
};

// A window as the program's handlers see it. Operations report failure with false; queries report a
// failed query with nullopt.
class ShellWindow {
public:
    virtual ~ShellWindow() = default;
    virtual std::string label() const = 0;
    virtual bool show() = 0;
    virtual bool hide() = 0;
    virtual bool unminimize() = 0;
    virtual bool set_focus() = 0;
    virtual bool set_fullscreen(bool on) = 0;
    virtual std::optional<bool> is_fullscreen() const = 0;
    virtual std::optional<bool> is_visible() const = 0;
    virtual std::optional<std::string> title() const = 0;
};

struct WindowEvent {
    enum class Kind { CloseRequested, Other };
    Kind kind = Kind::Other;
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};

struct TrayEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class State { Down, Up };
    Kind kind = Kind::Click;
    Button button = Button::Left;
    State state = State::Up;
};

// Menu items the platform carries out itself (texts and shortcuts are the platform's unless given).
enum class SystemItem {
    About, Hide, Undo, Redo, Cut, Copy, Paste, SelectAll, Fullscreen, Minimize, Maximize, CloseWindow,
};

struct AboutInfo {
    std::string name, version, copyright;
};

struct MenuItem {
    enum class Kind { Custom, Separator, System, Submenu };
    Kind kind = Kind::Custom;
    std::string id;           // Custom: reported by menu events
    std::string text;         // Custom, Submenu; System: empty for the platform's text
    std::string accelerator;  // Custom: e.g. "CmdOrCtrl+Q"
    bool enabled = true;
    SystemItem system = SystemItem::About;
    std::optional<AboutInfo> about;  // SystemItem::About
    std::vector<MenuItem> items;     // Submenu
};

struct TrayIcon {
    std::string id;
    std::vector<MenuItem> menu;
    bool menu_on_left_click = false;
    std::span<const std::uint8_t> rgba;  // width × height × 4, rows from the top
    int width = 0, height = 0;
    std::string tooltip;
};

// The one window the shell creates when its loop is ready.
struct WindowConfig {
    std::string label = "main";
    std::string url;  // start address
    std::string title;
    int width = 800, height = 600;
    int min_width = 0, min_height = 0;
    bool center = false;
    std::span<const std::uint8_t> icon_rgba;
    int icon_width = 0, icon_height = 0;
};

// A served asset of the shell's own scheme.
struct AssetResponse {
    std::string mime;
    std::string body;
};

struct ShellHooks {
    // Called once on the main thread when the loop is ready (after the window exists).
    std::function<void()> ready;
    // Called on the main thread for every request from a page.
    std::function<void(Request)> request;
    // Called on the main thread for window, tray and menu events.
    std::function<void(ShellWindow&, WindowEvent&)> window_event;
    std::function<void(const TrayEvent&)> tray_event;
    std::function<void(const std::string& id)> menu_event;
    // The window to create, when the shell has windows.
    std::optional<WindowConfig> window;
    // Serves a path of the shell's own scheme (main thread).
    std::function<AssetResponse(std::string_view path)> asset;
    // Whether a page at this address gets the program's events (main thread).
    std::function<bool(std::string_view url)> receives_events;
    // Script added at document start to the main frame of every page, after the bridge object.
    std::string page_script;
};

class Shell {
public:
    virtual ~Shell() = default;

    // Runs the event loop on the calling thread until exit(); returns the exit code.
    virtual int run(ShellHooks hooks) = 0;

    // Queues an event for every page allowed to receive it; any thread. Delivered on the main thread,
    // in order, after the reply of any command running when it was emitted.
    virtual void emit(std::string name, std::string payload_json) = 0;

    // Runs `fn` on the main thread; any thread.
    virtual void post(std::move_only_function<void()> fn) = 0;

    // Asks the event loop to end with `code`; any thread.
    virtual void exit(int code) = 0;

    // Runs `fn` on the main thread after `delay`; any thread.
    virtual void post_after(std::chrono::milliseconds delay, std::move_only_function<void()> fn);

    // The window with this label, or null. Main thread.
    virtual ShellWindow* window(std::string_view label) { (void)label; return nullptr; }

    // Sets the application menu / adds a tray icon; the error text of the first item that failed.
    virtual std::expected<void, std::string> set_menu(const std::vector<MenuItem>& menu) {
        (void)menu;
        return {};
    }
    virtual std::expected<void, std::string> add_tray(const TrayIcon& tray) {
        (void)tray;
        return {};
    }

    // A native message dialog, not awaited.
    virtual void message_dialog(const std::string& title, const std::string& message, const std::string& kind) {
        (void)title, (void)message, (void)kind;
    }
    // Opens an address with the system's default handler.
    virtual std::expected<void, std::string> open_url(const std::string& url) {
        (void)url;
        return std::unexpected(std::string("opening addresses needs the desktop shell"));
    }
};

}  // namespace brenik
