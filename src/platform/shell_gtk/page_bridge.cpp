/*
 * Builds the JavaScript that a page's top frame runs to talk to the native side, from a raw-string
 * template whose HANDLER and KEY placeholders are filled with JSON-quoted text. The script posts
 * calls as JSON through a WebKit message handler. It receives replies and events in batches
 * through the frozen window.__brenik_ipc_deliver function and settles each call's promise by its
 * id.
 */
#include "platform/shell_gtk/page_bridge.h"

#include "platform/json.h"

namespace brenik {

namespace {

// The script installs itself at most once per window. Each call carries the key, a random per-page
// token and an increasing id. Byte arguments go as Base64, built in 32 KiB slices so apply() never
// gets too many arguments. Batch items are arrays: ["r", token, id, ok, value] for a reply, and
// any other item is read as [_, event name, payload]. Both globals are defined non-writable and
// non-configurable, so page code cannot reassign them.
constexpr std::string_view kBridge = R"JS((function () {
  if (window.__brenik_ipc) return;
  var handler = window.webkit.messageHandlers[HANDLER];
  var post = handler.postMessage.bind(handler);
  var key = KEY;
  var stringify = JSON.stringify;
  var listeners = new Map();

  function toBase64(bytes) {
    var s = "";
    for (var i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }

  // Replies come back through deliver() with this page's token, so a reply meant for the page
  // before a navigation never settles a call of this one.
  var token = Array.prototype.map.call(crypto.getRandomValues(new Uint8Array(16)),
    function (b) { return (b + 256).toString(16).slice(1); }).join("");
  var next = 1;
  var pending = new Map();

  function invoke(cmd, args) {
    var id = next++;
    var msg = { k: key, t: token, id: id, cmd: String(cmd) };
    if (args instanceof ArrayBuffer) args = new Uint8Array(args);
    if (args instanceof Uint8Array) msg.bytes = toBase64(args);
    else msg.args = args === undefined ? {} : args;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      try { post(stringify(msg)); } catch (e) { pending.delete(id); reject(String(e)); }
    });
  }

  function listen(event, fn) {
    var set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    var entry = function (payload) { fn(payload); };
    set.add(entry);
    return function () { set.delete(entry); };
  }

  // Items are handled in order. After a reply settles a call, the rest waits for the next task, so
  // the caller's continuation (say, a listen() right after the reply) runs before later events.
  var queue = [];
  var at = 0;
  var waiting = false;
  var wake = new MessageChannel();
  wake.port1.onmessage = function () { waiting = false; drain(); };

  function drain() {
    while (at < queue.length) {
      var item = queue[at++];
      if (item[0] === "r") {
        if (item[1] !== token) continue;
        var call = pending.get(item[2]);
        if (!call) continue;
        pending.delete(item[2]);
        if (item[3]) call.resolve(item[4]); else call.reject(item[4]);
        if (at < queue.length) { waiting = true; wake.port2.postMessage(0); return; }
        continue;
      }
      var set = listeners.get(item[1]);
      if (!set) continue;
      var payload = item[2];
      set.forEach(function (fn) {
        try { fn(payload); } catch (e) { console.error(e); }
      });
    }
    queue = [];
    at = 0;
  }

  function deliver(batch) {
    if (queue.length === 0) queue = batch; else Array.prototype.push.apply(queue, batch);
    if (!waiting) drain();
  }

  Object.defineProperty(window, "__brenik_ipc",
    { value: Object.freeze({ invoke: invoke, listen: listen }), writable: false, configurable: false });
  Object.defineProperty(window, "__brenik_ipc_deliver", { value: deliver, writable: false, configurable: false });
})();
)JS";

// Replaces only the first occurrence of `what`; if the placeholder is absent, `s` is left
// unchanged.
void replace(std::string& s, std::string_view what, std::string_view with) {
    auto at = s.find(what);
    if (at != std::string::npos) s.replace(at, what.size(), with);
}

}  // namespace

// JSON quoting turns each value into a string literal the script uses as is. For example, a
// handler name my"h becomes "my\"h" and still parses as one literal.
std::string page_bridge_script(std::string_view handler, std::string_view key) {
    std::string s(kBridge);
    std::string h, k;
    json::append_quoted(h, handler);
    json::append_quoted(k, key);
    replace(s, "HANDLER", h);
    replace(s, "KEY", k);
    return s;
}

}  // namespace brenik
