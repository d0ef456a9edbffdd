// Scripts added to every page at document start (after the shell's bridge object): links that leave
// the app open in the system's handler; alert and confirm go through the dialog commands.
#pragma once

#include <string_view>

namespace brenik {

inline constexpr std::string_view kOpenerScript = R"JS((function () {
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest("a") : null;
    if (!a || !a.href) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href, window.location.href); } catch (_) { return; }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    window.__brenik_ipc.invoke("plugin:opener|open_url", { url: url.href });
  });
})();
)JS";

inline constexpr std::string_view kDialogScript = R"JS((function () {
  window.alert = function (message) {
    window.__brenik_ipc.invoke("plugin:dialog|message", { message: String(message) });
  };
  window.confirm = async function (message) {
    return await window.__brenik_ipc.invoke("plugin:dialog|confirm", { message: String(message) });
  };
})();
)JS";

}  // namespace brenik
