// The GTK shell in this process: the page bridge (replies, errors, raw bytes, events after the reply,
// frames refused), the close request through the program's handler, and the menu bar's items.
#include "platform/shell_gtk/gtk_shell.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "lib/app.h"
#include "lib/window_handlers.h"
#include "platform/runtime.h"

namespace brenik {
namespace {

// The page runs once on load and sends all it saw in one final "report" call, whose fields the
// assertions at the end check. The "other" listener is removed before emit_sync, and got resolves
// when event 3 arrives. seen_at_reply is read right after the sync reply and seen_at_async_reply
// is copied right after the async one, so each records what had arrived by then; r.frozen is the
// bridge's type after an attempt to overwrite it.
constexpr std::string_view kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
(async () => {
  const ipc = window.__brenik_ipc;
  const r = {};
  r.echo = await ipc.invoke("echo", { a: 1, s: "é" });
  try { await ipc.invoke("fail", {}); r.fail = "resolved"; } catch (e) { r.fail = e; }
  r.bytes = await ipc.invoke("bytes", new Uint8Array([1, 2, 3, 255]));
  r.buffer = await ipc.invoke("bytes", new Uint8Array([7]).buffer);
  const seen = [];
  let last;
  const got = new Promise((resolve) => { last = resolve; });
  ipc.listen("ev", (p) => { seen.push(p); if (p === 3) last(); });
  const stop = ipc.listen("other", (p) => seen.push("other"));
  stop();
  r.sync_reply = await ipc.invoke("emit_sync", {});
  r.seen_at_reply = seen.length;
  await got;
  r.async_reply = await ipc.invoke("emit_async", {});
  r.seen_at_async_reply = seen.slice();
  r.seen = seen;
  r.frame = await new Promise((resolve) => {
    window.addEventListener("message", (e) => resolve(e.data));
    const f = document.createElement("iframe");
    f.src = "/frame.html";
    document.body.appendChild(f);
  });
  r.frozen = (() => { try { window.__brenik_ipc = null; } catch (e) {} return typeof window.__brenik_ipc; })();
  await ipc.invoke("report", r);
})();
</script></body></html>)HTML";

// A frame gets no bridge and cannot speak for the page through the handler.
constexpr std::string_view kFrame = R"HTML(<!doctype html><html><body><script>
window.webkit.messageHandlers.brenik.postMessage(
  JSON.stringify({ k: "guess", t: "x", id: 1, cmd: "from_frame", args: {} }));
parent.postMessage({ bridge: typeof window.__brenik_ipc }, "*");
</script></body></html>)HTML";

// Depth-first search for the first menu item whose label equals label exactly, or nullptr when
// none does; a container stops at its first matching child.
GtkWidget* find_menu_item(GtkWidget* w, const std::string& label) {
    if (GTK_IS_MENU_ITEM(w)) {
        const char* l = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
        if (l && label == l) return w;
        // A submenu hangs off its item rather than being one of its children, so without this step
        // items inside the menu bar's drop-downs would never be found.
        if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w)))
            if (GtkWidget* found = find_menu_item(sub, label)) return found;
    }
    if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        GtkWidget* found = nullptr;
        for (GList* c = children; c && !found; c = c->next) found = find_menu_item(GTK_WIDGET(c->data), label);
        g_list_free(children);
        return found;
    }
    return nullptr;
}

TEST(GtkShell, BridgeWindowAndMenu) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: runs under scripts/test.sh (Xvfb)";
    GtkShell shell;
    rt::Runtime runtime(2);
    App app(shell, runtime);
    std::vector<std::string> origins, menu_ids, commands;
    std::optional<Json> report;
    bool closed_hidden = false, quit_reached = false;
    std::optional<std::string> bad_menu;

    ShellHooks hooks;
    WindowConfig w;
    w.url = "brenik://localhost/t.html";
    w.title = "Brenik";
    w.width = 600, w.height = 400;
    w.min_width = 300, w.min_height = 200;
    hooks.window = w;
    // Serves the frame for /frame.html and the page for any other path, so the window's t.html
    // loads kPage.
    hooks.asset = [](std::string_view path) {
        if (path == "/frame.html") return AssetResponse{"text/html", std::string(kFrame)};
        return AssetResponse{"text/html", std::string(kPage)};
    };
    hooks.receives_events = [](std::string_view url) { return url.starts_with("brenik://localhost/"); };
    hooks.window_event = [&](ShellWindow& win, WindowEvent& e) { handle_window_event(app, win, e); };
    hooks.menu_event = [&](const std::string& id) {
        menu_ids.push_back(id);
        if (id == "quit") quit_reached = true;
    };
    // Each branch answers through r.resolve with an ok flag and a JSON text, which the page
    // parses: fail's {false, "\"nope\""} rejects the page's promise with the string "nope".
    hooks.request = [&](Request r) {
        origins.push_back(r.origin);
        commands.push_back(r.cmd);
        if (r.cmd == "echo") return r.resolve({true, json::compact(std::get<Json>(r.payload))});
        if (r.cmd == "fail") return r.resolve({false, "\"nope\""});
        if (r.cmd == "bytes") {
            Json arr = Json::array();
            // Each byte becomes one JSON number: the page's Uint8Array [1, 2, 3, 255] comes back
            // as [1,2,3,255], and the single ArrayBuffer byte as [7].
            for (auto b : std::get<Bytes>(r.payload)) arr.push_back(b);
            return r.resolve({true, json::compact(arr)});
        }
        if (r.cmd == "emit_sync") {
            // Emitted before the reply, yet delivered after it.
            shell.emit("other", "0");
            // Event "other" has no listener left, so only 1, 2 and 3 are recorded, and
            // seen_at_reply must still be 0 when the "done" reply lands.
            shell.emit("ev", "1");
            shell.emit("ev", "2");
            shell.emit("ev", "3");
            return r.resolve({true, "\"done\""});
        }
        if (r.cmd == "emit_async") {
            // The resolver moves into a detached thread that replies and only then emits 4; the
            // page copies seen on that reply and expects [1,2,3], so event 4 must not overtake it.
            std::thread([&shell, resolve = std::move(r.resolve)]() mutable {
                resolve({true, "\"async\""});
                shell.emit("ev", "4");
            }).detach();
            return;
        }
        // Keeps the report and answers it, then for each visible top-level window activates "Quit
        // Brenik", which must reach menu_event as "quit", and asks the window to close.
        if (r.cmd == "report") {
            report = std::get<Json>(r.payload);
            r.resolve({true, "null"});
            // The close button's request goes through the program's handler: hidden, not destroyed.
            GList* tops = gtk_window_list_toplevels();
            for (GList* t = tops; t; t = t->next)
                if (gtk_widget_get_visible(GTK_WIDGET(t->data))) {
                    if (GtkWidget* item = find_menu_item(GTK_WIDGET(t->data), "Quit Brenik"))
                        gtk_menu_item_activate(GTK_MENU_ITEM(item));
                    gtk_window_close(GTK_WINDOW(t->data));
                }
            g_list_free(tops);
            // The 300 ms delay lets the main loop handle the activation and the close first;
            // value_or(true) counts an unknown visibility as visible, so closed_hidden is set only
            // for a window reporting itself hidden.
            shell.post_after(std::chrono::milliseconds(300), [&] {
                closed_hidden = shell.window("main") && !shell.window("main")->is_visible().value_or(true);
                shell.exit(0);
            });
        }
    };
    // A submenu whose only item has the accelerator "Hyper+Nope+Q" must make set_menu fail, and
    // its error text is kept for the end; the program's own menu, tray and main window must then
    // be accepted.
    hooks.ready = [&] {
        MenuItem bad;
        bad.kind = MenuItem::Kind::Custom;
        bad.id = "x";
        bad.text = "X";
        bad.accelerator = "Hyper+Nope+Q";
        auto r = shell.set_menu({[&] {
            MenuItem sub;
            sub.kind = MenuItem::Kind::Submenu;
            sub.text = "Bad";
            sub.items = {bad};
            return sub;
        }()});
        if (!r) bad_menu = r.error();
        ASSERT_TRUE(shell.set_menu(app_menu()));
        ASSERT_TRUE(shell.add_tray(tray_icon()));  // no tray host under Xvfb: still fine
        ASSERT_NE(shell.window("main"), nullptr);
        EXPECT_EQ(shell.window("other"), nullptr);
        EXPECT_EQ(shell.window("main")->title(), "Brenik");
        // Deadline: if the page never reports, exit(3) ends the loop after 60 seconds, so the code
        // assertion fails instead of the test hanging.
        shell.post_after(std::chrono::seconds(60), [&shell] { shell.exit(3); });
    };
    // Blocks in the GTK main loop until shell.exit, returning the code given to it: 0 from the
    // report branch, 3 from the deadline.
    int code = shell.run(std::move(hooks));
    runtime.shutdown();

    ASSERT_EQ(code, 0) << "the page did not report in time";
    ASSERT_TRUE(report);
    const Json& r = *report;
    EXPECT_EQ(r["echo"], (Json{{"a", 1}, {"s", "é"}}));
    EXPECT_EQ(r["fail"], "nope");
    EXPECT_EQ(r["bytes"], (Json{1, 2, 3, 255}));
    EXPECT_EQ(r["buffer"], (Json{7}));
    EXPECT_EQ(r["sync_reply"], "done");
    EXPECT_EQ(r["seen_at_reply"], 0) << "the reply comes before the events emitted during the command";
    EXPECT_EQ(r["async_reply"], "async");
    EXPECT_EQ(r["seen_at_async_reply"], (Json{1, 2, 3})) << "an event emitted after the reply comes after it";
    EXPECT_EQ(r["frame"]["bridge"], "undefined");
    // The frame posted straight to the message handler with cmd "from_frame"; that request must
    // never reach hooks.request.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "from_frame"), 0);
    EXPECT_EQ(r["frozen"], "object");
    for (const auto& o : origins) EXPECT_EQ(o, "brenik://localhost/t.html");
    EXPECT_TRUE(bad_menu && bad_menu->find("invalid accelerator") != std::string::npos);
    EXPECT_TRUE(quit_reached);
    EXPECT_TRUE(closed_hidden);
}

}  // namespace
}  // namespace brenik
