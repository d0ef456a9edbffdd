/*
 * Runs a GTK 3 and WebKitGTK shell with one top-level window that holds a menu bar slot and a web
 * view, and keeps the GTK main loop running until exit() quits it. Page requests arrive as script
 * messages and must carry a random key that only the top-frame bridge holds. Each one becomes a
 * Request for hooks.request and is answered through a one-shot Resolver. Replies and emitted
 * events share one mutex-guarded queue, which an idle callback drains into a single
 * `__brenik_ipc_deliver` call. post(), post_after() and exit() pass work to the main loop through
 * GLib sources, and menu and tray items carry their data to GTK handlers in heap contexts that are
 * freed with the signal closure.
 */
#include "platform/shell_gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/base64.h"
#include "platform/json_reader.h"
#include "platform/log.h"
#include "platform/shell_gtk/page_bridge.h"
#include "platform/time.h"

namespace brenik {

namespace {

// Names both the WebKit script message handler and the page bridge; the signal detail
// "script-message-received::brenik" used in create_window is spelled out separately, so the two
// must stay equal.
constexpr const char* kHandlerName = "brenik";

// Queued by emit(); the payload is JSON text that flush() pastes into the script unchanged, so it
// must already be a valid JSON value.
struct OutEvent {
    std::string name, payload;
};
// A reply goes to the page whose bridge asked (`token`), by the request's number.
struct OutReply {
    std::string token;
    std::uint64_t id;
    // value.json is inserted raw after the ok flag, so it must hold valid JSON text.
    Reply value;
};
using Outgoing = std::variant<OutEvent, OutReply>;

// Appends one reply as the array ["r", token, id, ok, value]; for example token "ab", id 7 and an
// ok reply holding {"x":1} give ["r","ab",7,true,{"x":1}]. The caller writes the opening
// "window.__brenik_ipc_deliver([" and run_script closes it.
void append_reply(std::string& script, const OutReply& r) {
    script += "[\"r\",";
    json::append_quoted(script, r.token);
    script += ',';
    script += std::to_string(r.id);
    script += r.value.ok ? ",true," : ",false,";
    script += r.value.json;
    script += ']';
}

// A GDK keyval and modifier mask as taken by gtk_widget_add_accelerator; key 0 means nothing was
// parsed.
struct Accel {
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
};

// Each segment before a '+' must be a known modifier and the rest is the key. For "Ctrl+Shift+Z",
// the first pass strips Ctrl, the second strips Shift, and "Z" is left as the key. An unknown
// modifier or key name yields nullopt, which make_item turns into an error.
std::optional<Accel> parse_accelerator(std::string_view text) {
    Accel a;
    std::string rest(text);
    for (;;) {
        auto plus = rest.find('+');
        // A '+' in the last position ends the split, so in "Ctrl++" the second '+' becomes the
        // key: after "Ctrl" is stripped, rest is "+" and its only '+' is also its last character.
        if (plus == std::string::npos || plus + 1 == rest.size()) break;
        std::string mod = rest.substr(0, plus);
        rest.erase(0, plus + 1);
        // The Cmd/Command spellings map to Control as well, so accelerator strings written for
        // several platforms parse the same here.
        if (mod == "CmdOrCtrl" || mod == "CommandOrControl" || mod == "Ctrl" || mod == "Control")
            a.mods = GdkModifierType(a.mods | GDK_CONTROL_MASK);
        else if (mod == "Shift")
            a.mods = GdkModifierType(a.mods | GDK_SHIFT_MASK);
        else if (mod == "Alt")
            a.mods = GdkModifierType(a.mods | GDK_MOD1_MASK);
        else
            return std::nullopt;
    }
    // A single character is lowercased first, so "Ctrl+Z" binds the unshifted z keyval; longer
    // text such as "F11" is looked up as a GDK key name.
    if (rest.size() == 1)
        a.key = gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(rest[0])));
    else
        a.key = gdk_keyval_from_name(rest.c_str());
    // gdk_keyval_from_name gives GDK_KEY_VoidSymbol for unknown names, and 0 covers characters
    // with no keyval; both reject the whole accelerator.
    if (a.key == 0 || a.key == GDK_KEY_VoidSymbol) return std::nullopt;
    return a;
}

}  // namespace

// A ShellWindow view of the shell's single GtkWindow; it does not own the widget. The GTK calls
// give no result, so each action reports true. Fullscreen is answered from a cached flag instead
// of asking GTK.
class GtkWindowHandle : public ShellWindow {
public:
    GtkWindowHandle(std::string label, GtkWindow* w) : label_(std::move(label)), w_(w) {}
    std::string label() const override { return label_; }
    bool show() override {
        gtk_widget_show(GTK_WIDGET(w_));
        return true;
    }
    bool hide() override {
        gtk_widget_hide(GTK_WIDGET(w_));
        return true;
    }
    bool unminimize() override {
        gtk_window_deiconify(w_);
        return true;
    }
    bool set_focus() override {
        gtk_window_present(w_);
        return true;
    }
    bool set_fullscreen(bool on) override {
        on ? gtk_window_fullscreen(w_) : gtk_window_unfullscreen(w_);
        fullscreen_ = on;  // the state event follows; answer queries made before it consistently
        return true;
    }
    // The cached flag is updated both by set_fullscreen and by state_changed.
    std::optional<bool> is_fullscreen() const override { return fullscreen_; }
    std::optional<bool> is_visible() const override { return gtk_widget_get_visible(GTK_WIDGET(w_)) != FALSE; }
    std::optional<std::string> title() const override {
        const char* t = gtk_window_get_title(w_);
        return std::string(t ? t : "");
    }
    // Called from on_state with GDK's new state, so fullscreen changes made by the window manager
    // also reach the cache.
    void state_changed(GdkWindowState state) { fullscreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
    GtkWindow* gtk() const { return w_; }

private:
    std::string label_;
    GtkWindow* w_;
    bool fullscreen_ = false;
};

// Holds every GTK object of the shell plus the queues shared with other threads; fields other than
// those guarded by mu or atomic are used on the main thread only.
struct GtkShell::Impl {
    GtkShell* self = nullptr;
    ShellHooks hooks;
    // Recorded in run(); the resolver compares against it to tell a main-thread answer from one
    // given on another thread.
    std::thread::id main_id;
    bool dispatching = false;  // main thread only
    // 32 hex characters made once per shell, built into the top-frame bridge script and required
    // in every incoming message.
    std::string bridge_key = secure_random_hex();

    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* menubar = nullptr;
    WebKitWebView* view = nullptr;
    GtkAccelGroup* accel = nullptr;
    std::unique_ptr<GtkWindowHandle> handle;
    GdkPixbuf* icon = nullptr;
    std::vector<GtkStatusIcon*> trays;
    std::vector<GtkWidget*> tray_menus;
    std::deque<std::string> menu_ids;  // stable storage for ids given to signal handlers

    // Guards out, flush_scheduled, posted and posts_scheduled, the state that emit, post and
    // resolvers can touch from other threads.
    std::mutex mu;
    std::deque<Outgoing> out;
    // Keeps at most one idle flush pending, so any number of pushes in one turn share one script
    // call.
    bool flush_scheduled = false;
    std::deque<std::move_only_function<void()>> posted;
    bool posts_scheduled = false;
    // Atomic so that exit() from any thread is recorded once; later calls return at once.
    std::atomic<bool> exit_requested{false};
    std::atomic<int> exit_code{0};
    // True only while gtk_main runs, so the quit callback in exit() calls gtk_main_quit only
    // inside a running loop.
    bool loop_running = false;

    // JavaScript expression taken from BRENIK_DEV_WATCH in development builds; dev_watch_last
    // keeps the previous result so only changes get logged.
    std::string dev_watch_expr;
    std::string dev_watch_last;

    // Turns 16 random bytes into 32 lowercase hex characters, high nibble first; a byte 0x3c
    // becomes "3c".
    static std::string secure_random_hex() {
        unsigned char raw[16];
        secure_random(raw, sizeof raw);
        std::string out;
        for (unsigned char b : raw) {
            static const char* hex = "0123456789abcdef";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
        return out;
    }

    // ----- outgoing replies and events -----

    void schedule_flush_locked() {
        // Caller holds mu; the flag is cleared by flush() under the same lock.
        if (flush_scheduled) return;
        flush_scheduled = true;
        // Default-priority idle source carrying a raw Impl pointer, so the Impl must outlive any
        // pending flush.
        g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::flush_cb, this, nullptr);
    }

    static gboolean flush_cb(gpointer p) {
        static_cast<Impl*>(p)->flush();
        return G_SOURCE_REMOVE;
    }

    // Replies and events travel in one script call per turn, in the order they were queued: the page
    // sees a reply before any event emitted after it.
    void flush() {
        // Swapping under the lock means items pushed during the flush go to a fresh queue and
        // schedule another flush, and the script is evaluated without holding mu.
        std::deque<Outgoing> batch;
        {
            std::lock_guard lock(mu);
            batch.swap(out);
            flush_scheduled = false;
        }
        // After the window is destroyed the view is null and the drained batch is dropped.
        if (!view) return;
        const char* uri = webkit_web_view_get_uri(view);
        // Events are delivered only when hooks.receives_events accepts the current page address;
        // otherwise they are discarded, while replies are always sent.
        bool events = uri && hooks.receives_events && hooks.receives_events(uri);
        std::string script;
        for (auto& item : batch) {
            if (auto* r = std::get_if<OutReply>(&item)) {
                // The first item opens the call and later ones add a comma; if nothing qualifies,
                // script stays empty and no call is made.
                script += script.empty() ? "window.__brenik_ipc_deliver([" : ",";
                append_reply(script, *r);
            } else if (events) {
                auto& e = std::get<OutEvent>(item);
                script += script.empty() ? "window.__brenik_ipc_deliver([" : ",";
                script += "[\"e\",";
                json::append_quoted(script, e.name);
                script += ',';
                script += e.payload;
                script += ']';
            }
        }
        if (!script.empty()) run_script(std::move(script));
    }

    void run_script(std::string script) {
        // Closes the array and the call; every caller's text ends with the ']' of its last item.
        if (script.back() == ']') script += "]);";
        // Runs without awaiting a result; errors in the page script are not reported back.
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    // May be called from any thread; the item reaches the page on the next idle flush of the main
    // loop.
    void push(Outgoing item) {
        std::lock_guard lock(mu);
        out.push_back(std::move(item));
        schedule_flush_locked();
    }

    // ----- requests from the page -----

    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
        // WebKit's signal for the "brenik" handler; the message is whatever the page passed to
        // postMessage.
        static_cast<Impl*>(p)->message(webkit_javascript_result_get_js_value(result));
    }

    void message(JSCValue* value) {
        // Non-string or malformed messages are dropped without a reply, since no token or id is
        // known to answer to.
        if (!view || !jsc_value_is_string(value)) return;
        char* raw = jsc_value_to_string(value);
        std::string text(raw ? raw : "");
        g_free(raw);
        auto parsed = json::parse_value(text);
        if (!parsed || !parsed->is_object()) return;
        Json& msg = *parsed;
        // Only the bridge of the top frame holds the key: frames inside a page cannot speak for it.
        auto key = msg.find("k");
        if (key == msg.end() || !key->is_string() || key->get<std::string>() != bridge_key) return;
        auto token = msg.find("t");
        auto id = msg.find("id");
        // The token and id address the reply; without both no answer can be routed, so the message
        // is dropped silently.
        if (token == msg.end() || !token->is_string() || id == msg.end() || !id->is_number_unsigned()) return;

        // Shared by all copies of the resolver, so only the first call of any copy yields a reply
        // and later calls, from any thread, are ignored.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        Resolver resolve = [this, token = token->get<std::string>(), id = id->get<std::uint64_t>(),
                            answered](Reply r) mutable {
            if (answered->exchange(true)) return;
            OutReply item{token, id, std::move(r)};
            // dispatching is true only while hooks.request runs on the main thread. A reply given
            // then is evaluated at once, while events emitted during the dispatch wait for the
            // idle flush, so the page sees the reply first.
            if (std::this_thread::get_id() == main_id && dispatching) {
                // A command answering inside its dispatch goes ahead of the events it emitted.
                std::string script = "window.__brenik_ipc_deliver([";
                append_reply(script, item);
                run_script(std::move(script));
                return;
            }
            push(std::move(item));
        };
        // Answers with ok false and the reason as a JSON string.
        auto refuse = [&](const std::string& why) { resolve(Reply{false, json::compact(Json(why))}); };
        auto cmd = msg.find("cmd");
        if (cmd == msg.end() || !cmd->is_string()) return refuse("bad request: \"cmd\" must be a string");
        Payload payload = Json::object();
        // "bytes" wins over "args": its Base64 text is decoded into a Bytes payload. With neither
        // key present, the payload is an empty JSON object.
        if (auto b = msg.find("bytes"); b != msg.end()) {
            auto bytes = b->is_string() ? base64::decode(b->get<std::string>()) : std::nullopt;
            if (!bytes) return refuse("bad request: \"bytes\" must be Base64 text");
            payload = Bytes(bytes->begin(), bytes->end());
        } else if (auto a = msg.find("args"); a != msg.end()) {
            payload = std::move(*a);
        }
        // The page's address comes from the web view, never from the message.
        const char* uri = webkit_web_view_get_uri(view);
        // The request names the shell's only window by its label.
        Request req{cmd->get<std::string>(), std::move(payload), uri ? uri : "", std::move(resolve), handle->label()};
        // Lets resolvers called inside hooks.request use the direct path above; the flag is
        // cleared once the hook returns.
        dispatching = true;
        hooks.request(std::move(req));
        dispatching = false;
    }

    // ----- the shell's own scheme -----

    static void on_scheme(WebKitURISchemeRequest* request, gpointer p) {
        // Answers every request on the shell's scheme at once with the asset hook's result, or a
        // plain-text placeholder when no hook is set.
        auto* impl = static_cast<Impl*>(p);
        const char* path = webkit_uri_scheme_request_get_path(request);
        AssetResponse asset = impl->hooks.asset ? impl->hooks.asset(path ? path : "")
                                                : AssetResponse{"text/plain", "no assets"};
        std::string mime = asset.mime;
        // g_bytes_new copies the body, so the stream stays valid after `asset` goes out of scope.
        GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), mime.c_str());
        // Releases this function's own references once WebKit has been handed the stream.
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // ----- window -----

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
        // The window_event hook can set close_prevented. Returning TRUE stops GTK's default
        // handling so the window stays; FALSE lets GTK destroy it, which reaches on_destroy.
        auto* impl = static_cast<Impl*>(p);
        WindowEvent e{WindowEvent::Kind::CloseRequested};
        if (impl->hooks.window_event) impl->hooks.window_event(*impl->handle, e);
        return e.close_prevented ? TRUE : FALSE;
    }

    static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer p) {
        // Returning FALSE lets other window-state handlers run as well.
        static_cast<Impl*>(p)->handle->state_changed(e->new_window_state);
        return FALSE;
    }

    static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
        // Only finished loads are logged; other load stages are ignored.
        if (event == WEBKIT_LOAD_FINISHED) {
            const char* uri = webkit_web_view_get_uri(view);
            log::app().debug("page loaded: {}", uri ? uri : "");
        }
    }

    static void on_destroy(GtkWidget*, gpointer p) {
        // Only reached when a close was not prevented: the program has no window left.
        auto* impl = static_cast<Impl*>(p);
        // Clearing these makes flush, message, editing and window() no-ops from now on.
        impl->window = nullptr;
        impl->view = nullptr;
        impl->self->exit(0);
    }

    // Registers the scheme on the default context, then the message handler and bridge script,
    // then builds the view, window and signals. It fails only when handler registration fails, and
    // reports that through `error`.
    bool create_window(const WindowConfig& cfg, std::string& error) {
        WebKitWebContext* context = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(context, "brenik", &Impl::on_scheme, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        // Tells WebKit to treat the shell's own scheme as secure.
        webkit_security_manager_register_uri_scheme_as_secure(security, "brenik");

        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        if (!webkit_user_content_manager_register_script_message_handler(ucm, kHandlerName)) {
            error = "cannot register the page bridge";
            g_object_unref(ucm);
            return false;
        }
        g_signal_connect(ucm, "script-message-received::brenik", G_CALLBACK(&Impl::on_message), this);
        // The key-bearing bridge comes before the program's page script. It is injected into the
        // top frame only and at document start, so it exists before page scripts run and subframes
        // never receive the key.
        std::string source = page_bridge_script(kHandlerName, bridge_key) + hooks.page_script;
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);

        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                            nullptr));
        // The view holds the content manager now, so the local reference is dropped.
        g_object_unref(ucm);
        g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load), this);

        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), cfg.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), cfg.width, cfg.height);
        // Minimum size hints are set only when either minimum is positive; the other one stays 0.
        if (cfg.min_width > 0 || cfg.min_height > 0) {
            GdkGeometry hints{};
            hints.min_width = cfg.min_width;
            hints.min_height = cfg.min_height;
            gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        if (cfg.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
        // The icon is used only if the buffer holds at least width × height × 4 bytes, so a 32×32
        // icon needs 4096. It also becomes the default icon for later windows such as dialogs.
        if (!cfg.icon_rgba.empty() && cfg.icon_rgba.size() >= std::size_t(cfg.icon_width * cfg.icon_height * 4)) {
            // The pixels stay in the program's constant data.
            icon = gdk_pixbuf_new_from_data(cfg.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, cfg.icon_width,
                                            cfg.icon_height, cfg.icon_width * 4, nullptr, nullptr);
            gtk_window_set_icon(GTK_WINDOW(window), icon);
            gtk_window_set_default_icon(icon);
        }
        // The window's accelerator group is passed to menu bar items; tray items get none.
        accel = gtk_accel_group_new();
        gtk_window_add_accel_group(GTK_WINDOW(window), accel);
        box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_add(GTK_CONTAINER(window), box);
        // The view is packed at the end and fills the box; set_menu packs the menu bar at the
        // start, above it.
        gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
        // Created before the signals are connected because on_delete and on_state use handle.
        handle = std::make_unique<GtkWindowHandle>(cfg.label, GTK_WINDOW(window));
        g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete), this);
        g_signal_connect(window, "window-state-event", G_CALLBACK(&Impl::on_state), this);
        g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_destroy), this);

        webkit_web_view_load_uri(view, cfg.url.c_str());
        gtk_widget_show_all(window);
        return true;
    }

    // ----- menus -----

    struct ItemCtx {
        Impl* impl;
        MenuItem item;
    };

    static void on_item(GtkMenuItem*, gpointer p) {
        auto* c = static_cast<ItemCtx*>(p);
        c->impl->activate(c->item);
    }

    // Custom items go to hooks.menu_event with their id; system items are carried out here against
    // the window and view.
    void activate(const MenuItem& item) {
        if (item.kind == MenuItem::Kind::Custom) {
            if (hooks.menu_event) hooks.menu_event(item.id);
            return;
        }
        GtkWindow* w = window ? GTK_WINDOW(window) : nullptr;
        switch (item.system) {
            case SystemItem::About: {
                // Without about info, an empty AboutInfo is shown; the logo is null when no window
                // icon was configured.
                AboutInfo info = item.about.value_or(AboutInfo{});
                gtk_show_about_dialog(w, "program-name", info.name.c_str(), "version", info.version.c_str(),
                                      "copyright", info.copyright.c_str(), "logo", icon, nullptr);
                break;
            }
            case SystemItem::Hide:
                if (window) gtk_widget_hide(window);
                break;
            case SystemItem::Undo: editing(WEBKIT_EDITING_COMMAND_UNDO); break;
            case SystemItem::Redo: editing(WEBKIT_EDITING_COMMAND_REDO); break;
            case SystemItem::Cut: editing(WEBKIT_EDITING_COMMAND_CUT); break;
            case SystemItem::Copy: editing(WEBKIT_EDITING_COMMAND_COPY); break;
            case SystemItem::Paste: editing(WEBKIT_EDITING_COMMAND_PASTE); break;
            case SystemItem::SelectAll: editing(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
            case SystemItem::Fullscreen:
                // Toggles from the cached flag, and set_fullscreen updates it at once.
                if (handle) handle->set_fullscreen(!handle->is_fullscreen().value_or(false));
                break;
            case SystemItem::Minimize:
                if (w) gtk_window_iconify(w);
                break;
            case SystemItem::Maximize:
                if (w) gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
                break;
            case SystemItem::CloseWindow:
                // The same close request as the title bar's button.
                if (w) gtk_window_close(w);
                break;
        }
    }

    // Runs the command on the view's current selection or focused editable; it does nothing when
    // the view is gone.
    void editing(const char* command) {
        if (view) webkit_web_view_execute_editing_command(view, command);
    }

    // Labels used for system items whose text is empty.
    static std::string system_text(SystemItem s) {
        switch (s) {
            case SystemItem::About: return "About";
            case SystemItem::Hide: return "Hide";
            case SystemItem::Undo: return "Undo";
            case SystemItem::Redo: return "Redo";
            case SystemItem::Cut: return "Cut";
            case SystemItem::Copy: return "Copy";
            case SystemItem::Paste: return "Paste";
            case SystemItem::SelectAll: return "Select All";
            case SystemItem::Fullscreen: return "Toggle Full Screen";
            case SystemItem::Minimize: return "Minimize";
            case SystemItem::Maximize: return "Maximize";
            case SystemItem::CloseWindow: return "Close Window";
        }
        return "";
    }

    // Default accelerator strings in parse_accelerator's syntax; About and Maximize have none.
    static const char* system_accel(SystemItem s) {
        switch (s) {
            case SystemItem::Hide: return "Ctrl+H";
            case SystemItem::Undo: return "Ctrl+Z";
            case SystemItem::Redo: return "Ctrl+Shift+Z";
            case SystemItem::Cut: return "Ctrl+X";
            case SystemItem::Copy: return "Ctrl+C";
            case SystemItem::Paste: return "Ctrl+V";
            case SystemItem::SelectAll: return "Ctrl+A";
            case SystemItem::Fullscreen: return "F11";
            case SystemItem::Minimize: return "Ctrl+M";
            case SystemItem::CloseWindow: return "Ctrl+W";
            default: return nullptr;
        }
    }

    // Builds one GTK item, recursing into submenus. The first invalid accelerator aborts the build
    // and its error is passed up unchanged.
    std::expected<GtkWidget*, std::string> make_item(const MenuItem& item, GtkAccelGroup* group) {
        if (item.kind == MenuItem::Kind::Separator) return gtk_separator_menu_item_new();
        if (item.kind == MenuItem::Kind::Submenu) {
            GtkWidget* sub = gtk_menu_new();
            for (const auto& child : item.items) {
                auto w = make_item(child, group);
                if (!w) {
                    // A new GtkMenu is floating, so it is sunk and then unreferenced to destroy it
                    // together with the children already appended.
                    g_object_ref_sink(sub);
                    g_object_unref(sub);
                    return w;
                }
                gtk_menu_shell_append(GTK_MENU_SHELL(sub), *w);
            }
            GtkWidget* top = gtk_menu_item_new_with_label(item.text.c_str());
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
            return top;
        }
        // Text from the item is used as given, empty or not, except for system items with empty
        // text.
        std::string text = item.text.empty() && item.kind == MenuItem::Kind::System ? system_text(item.system)
                                                                                     : item.text;
        // Custom items use their own accelerator and system items use the default table, so a bad
        // custom string fails the whole menu.
        std::string accel_text = item.kind == MenuItem::Kind::Custom ? item.accelerator
                                 : system_accel(item.system)         ? system_accel(item.system)
                                                                     : "";
        std::optional<Accel> accel_key;
        if (!accel_text.empty()) {
            accel_key = parse_accelerator(accel_text);
            if (!accel_key) return std::unexpected("invalid accelerator " + accel_text);
        }
        GtkWidget* w = gtk_menu_item_new_with_label(text.c_str());
        gtk_widget_set_sensitive(w, item.enabled);
        // Tray menus pass a null group, so their accelerators are parsed and checked but never
        // installed.
        if (accel_key && group)
            gtk_widget_add_accelerator(w, "activate", group, accel_key->key, accel_key->mods, GTK_ACCEL_VISIBLE);
        auto* ctx = new ItemCtx{this, item};
        g_signal_connect_data(w, "activate", G_CALLBACK(&Impl::on_item), ctx,
                              [](gpointer d, GClosure*) { delete static_cast<ItemCtx*>(d); }, GConnectFlags(0));
        return w;
    }

    // ----- tray -----

    struct TrayCtx {
        Impl* impl;
        GtkWidget* menu;
    };

    // Connected to both press and release. Button 1 maps to Left, 3 to Right and any other number
    // to Middle, so button 8 reports Middle. Returning FALSE keeps GTK's own handling, such as
    // popup-menu, running.
    static gboolean on_tray_button(GtkStatusIcon*, GdkEventButton* e, gpointer p) {
        auto* impl = static_cast<Impl*>(p);
        TrayEvent ev;
        ev.kind = e->type == GDK_2BUTTON_PRESS ? TrayEvent::Kind::DoubleClick : TrayEvent::Kind::Click;
        ev.button = e->button == 1 ? TrayEvent::Button::Left
                    : e->button == 3 ? TrayEvent::Button::Right
                                     : TrayEvent::Button::Middle;
        ev.state = e->type == GDK_BUTTON_RELEASE ? TrayEvent::State::Up : TrayEvent::State::Down;
        // Triple-click presses are not reported at all.
        if (e->type == GDK_3BUTTON_PRESS) return FALSE;
        if (impl->hooks.tray_event) impl->hooks.tray_event(ev);
        return FALSE;
    }

    // Shows the tray menu positioned at the icon, with the button and time of the triggering
    // event.
    static void on_tray_popup(GtkStatusIcon* icon, guint button, guint time, gpointer p) {
        auto* c = static_cast<TrayCtx*>(p);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_menu_popup(GTK_MENU(c->menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }

    // ----- development aid -----

    static gboolean dev_watch_tick(gpointer p) {
        auto* impl = static_cast<Impl*>(p);
        if (!impl->view) return G_SOURCE_CONTINUE;
        // String() turns any result into text, so an undefined value is logged as "undefined".
        std::string expr = "String(" + impl->dev_watch_expr + ")";
        webkit_web_view_evaluate_javascript(
            impl->view, expr.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer p) {
                auto* impl = static_cast<Impl*>(p);
                GError* err = nullptr;
                JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &err);
                std::string text;
                if (v) {
                    char* s = jsc_value_to_string(v);
                    text = s ? s : "";
                    g_free(s);
                    g_object_unref(v);
                } else {
                    // Failures are logged too, with the same only-on-change rule as normal
                    // results.
                    text = std::string("error: ") + (err ? err->message : "?");
                    g_clear_error(&err);
                }
                if (text != impl->dev_watch_last) {
                    impl->dev_watch_last = text;
                    log::app().info("dev watch: {}", text);
                }
            },
            impl);
        return G_SOURCE_CONTINUE;
    }
};

// The back pointer lets on_destroy call exit() on the shell.
GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) { impl_->self = this; }

GtkShell::~GtkShell() = default;

// Setup order: record the main thread, take the hooks, open the display, build the window, start
// the development watch, call ready, then run the loop. A setup failure ends the process with code
// 101 through _Exit, skipping destructors.
int GtkShell::run(ShellHooks hooks) {
    Impl& m = *impl_;
    m.main_id = std::this_thread::get_id();
    m.hooks = std::move(hooks);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "Failed to setup app: cannot open the display\n");
        std::fflush(stderr);
        std::_Exit(101);
    }
    if (m.hooks.window) {
        std::string error;
        if (!m.create_window(*m.hooks.window, error)) {
            std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
            std::fflush(stderr);
            std::_Exit(101);
        }
    }
#ifdef BRENIK_DEV_BUILD
    if (const char* watch = std::getenv("BRENIK_DEV_WATCH"); watch && *watch) {
        m.dev_watch_expr = watch;
        g_timeout_add(100, &Impl::dev_watch_tick, &m);
    }
#endif
    // ready runs before the loop; an exit() made inside it sets exit_requested, and gtk_main is
    // then skipped.
    if (m.hooks.ready) m.hooks.ready();
    m.loop_running = true;
    if (!m.exit_requested) gtk_main();
    m.loop_running = false;
    // The code given to the first exit() call, such as 0 from on_destroy; 0 if exit() was never
    // called.
    return m.exit_code;
}

void GtkShell::emit(std::string name, std::string payload_json) {
    impl_->push(OutEvent{std::move(name), std::move(payload_json)});
}

// Functions run on the main loop in the order posted; posts_scheduled keeps a single idle source
// pending for all of them.
void GtkShell::post(std::move_only_function<void()> fn) {
    Impl& m = *impl_;
    std::lock_guard lock(m.mu);
    m.posted.push_back(std::move(fn));
    if (m.posts_scheduled) return;
    m.posts_scheduled = true;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* m = static_cast<Impl*>(p);
            std::deque<std::move_only_function<void()>> batch;
            {
                std::lock_guard lock(m->mu);
                // Swapping under the lock lets functions run without mu, and functions posted
                // while they run wait for the next idle turn.
                batch.swap(m->posted);
                m->posts_scheduled = false;
            }
            for (auto& fn : batch) fn();
            return G_SOURCE_REMOVE;
        },
        &m, nullptr);
}

void GtkShell::post_after(std::chrono::milliseconds delay, std::move_only_function<void()> fn) {
    // Heap-held so the source owns it; the destroy notify frees it whether the timeout fired or
    // the source was removed.
    auto* boxed = new std::move_only_function<void()>(std::move(fn));
    // g_timeout_add is safe from any thread; the work runs on the main loop.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer p) -> gboolean {
            (*static_cast<std::move_only_function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::move_only_function<void()>*>(p); });
}

void GtkShell::exit(int code) {
    Impl& m = *impl_;
    // Only the first call records its code; later calls change nothing.
    if (m.exit_requested.exchange(true)) return;
    m.exit_code = code;
    // High priority places the quit ahead of pending default-priority idle work such as flushes
    // and posts.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer p) -> gboolean {
            auto* m = static_cast<Impl*>(p);
            // If the loop is not running, run() sees exit_requested and skips gtk_main.
            if (m->loop_running) gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        &m, nullptr);
}

// Only the single window exists; it is found only while it is alive and its label matches exactly.
ShellWindow* GtkShell::window(std::string_view label) {
    Impl& m = *impl_;
    if (!m.handle || !m.window || label != m.handle->label()) return nullptr;
    return m.handle.get();
}

// Builds the whole bar first, so a failing item leaves the current menu in place. Only on success
// is the old bar destroyed and the new one packed above the view.
std::expected<void, std::string> GtkShell::set_menu(const std::vector<MenuItem>& menu) {
    Impl& m = *impl_;
    if (!m.box) return std::unexpected(std::string("no window for the application menu"));
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& item : menu) {
        auto w = m.make_item(item, m.accel);
        if (!w) {
            g_object_ref_sink(bar);
            g_object_unref(bar);
            return std::unexpected(w.error());
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), *w);
    }
    // Destroying the old bar also frees its items' ItemCtx copies.
    if (m.menubar) gtk_widget_destroy(m.menubar);
    m.menubar = bar;
    gtk_box_pack_start(GTK_BOX(m.box), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    return {};
}

// Each call adds another status icon with its own menu. The menu is built without an accelerator
// group and sunk to a held reference so it survives while not attached to any window.
std::expected<void, std::string> GtkShell::add_tray(const TrayIcon& tray) {
    Impl& m = *impl_;
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : tray.menu) {
        auto w = m.make_item(item, nullptr);
        if (!w) {
            g_object_ref_sink(menu);
            g_object_unref(menu);
            return std::unexpected(w.error());
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), *w);
    }
    gtk_widget_show_all(menu);
    g_object_ref_sink(menu);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkStatusIcon* icon = nullptr;
    // Same size check as the window icon: width × height × 4 bytes at least.
    if (!tray.rgba.empty() && tray.rgba.size() >= std::size_t(tray.width * tray.height * 4)) {
        GdkPixbuf* pix = gdk_pixbuf_new_from_data(tray.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, tray.width,
                                                  tray.height, tray.width * 4, nullptr, nullptr);
        icon = gtk_status_icon_new_from_pixbuf(pix);
        // The status icon takes its own reference to the pixbuf, so this one is released.
        g_object_unref(pix);
    } else {
        icon = gtk_status_icon_new();
    }
    if (!icon) {
        g_object_unref(menu);
        return std::unexpected(std::string("cannot create the tray icon ") + tray.id);
    }
    gtk_status_icon_set_name(icon, tray.id.c_str());
    gtk_status_icon_set_title(icon, tray.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon, tray.tooltip.c_str());
    gtk_status_icon_set_visible(icon, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(icon, "button-press-event", G_CALLBACK(&Impl::on_tray_button), &m);
    g_signal_connect(icon, "button-release-event", G_CALLBACK(&Impl::on_tray_button), &m);
    auto* ctx = new Impl::TrayCtx{&m, menu};
    g_signal_connect_data(icon, "popup-menu", G_CALLBACK(&Impl::on_tray_popup), ctx,
                          [](gpointer d, GClosure*) { delete static_cast<Impl::TrayCtx*>(d); }, GConnectFlags(0));
    // With menu_on_left_click, the activate signal opens the same menu as a button-1 popup, using
    // the shared TrayCtx.
    if (tray.menu_on_left_click)
        g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon* i, gpointer p) {
                             Impl::on_tray_popup(i, 1, gtk_get_current_event_time(), p);
                         }),
                         ctx);
    m.trays.push_back(icon);
    m.tray_menus.push_back(menu);
    return {};
}

void GtkShell::message_dialog(const std::string& title, const std::string& message, const std::string& kind) {
    Impl& m = *impl_;
    // "error" and "warning" choose those types; any other kind shows an information dialog.
    GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    // Message text passes through "%s", so any '%' in it is shown literally. The dialog does not
    // block, and its response destroys it.
    GtkWidget* d = gtk_message_dialog_new(m.window ? GTK_WINDOW(m.window) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                          type, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(d);
}

std::expected<void, std::string> GtkShell::open_url(const std::string& url) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
        // GLib's error text is preferred; the fallback names the URL.
        std::string text = err ? err->message : "cannot open " + url;
        g_clear_error(&err);
        return std::unexpected(text);
    }
    return {};
}

}  // namespace brenik
