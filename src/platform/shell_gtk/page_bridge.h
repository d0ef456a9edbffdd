// The script that defines `window.__brenik_ipc` in the top frame of every page.
#pragma once

#include <string>
#include <string_view>

namespace brenik {

// `handler` is the script message handler's name; `key` marks messages from this script (frames
// inside a page do not get the script and so cannot speak for the page).
std::string page_bridge_script(std::string_view handler, std::string_view key);

}  // namespace brenik
