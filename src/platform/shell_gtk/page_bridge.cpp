#include "platform/shell_gtk/page_bridge.h"

#include "platform/json.h"

namespace brenik {

namespace {

constexpr std::string_view kBridge = R"JS((function () {
  if (window.__brenik_ipc) return;
  var handler = window.webkit.messageHandlers[HANDLER];
  var post = handler.postMessage.bind(handler);
  var key = KEY;
  var parse = JSON.parse, stringify = JSON.stringify;
  var listeners = new Map();

  function toBase64(bytes) {
    var s = "";
    for (var i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }

  function invoke(cmd, args) {
    var msg = { k: key, cmd: String(cmd) };
    if (args instanceof ArrayBuffer) args = new Uint8Array(args);
    if (args instanceof Uint8Array) msg.bytes = toBase64(args);
    else msg.args = args === undefined ? {} : args;
    return post(stringify(msg)).then(function (answer) {
      var value = parse(answer.slice(1));
      if (answer.charAt(0) === "1") return value;
      throw value;
    });
  }

  function listen(event, fn) {
    var set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    var entry = function (payload) { fn(payload); };
    set.add(entry);
    return function () { set.delete(entry); };
  }

  function deliver(batch) {
    for (var i = 0; i < batch.length; i++) {
      var set = listeners.get(batch[i][0]);
      if (!set) continue;
      var payload = batch[i][1];
      set.forEach(function (fn) {
        try { fn(payload); } catch (e) { console.error(e); }
      });
    }
  }

  Object.defineProperty(window, "__brenik_ipc",
    { value: Object.freeze({ invoke: invoke, listen: listen }), writable: false, configurable: false });
  Object.defineProperty(window, "__brenik_ipc_deliver", { value: deliver, writable: false, configurable: false });
})();
)JS";

void replace(std::string& s, std::string_view what, std::string_view with) {
    auto at = s.find(what);
    if (at != std::string::npos) s.replace(at, what.size(), with);
}

}  // namespace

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
