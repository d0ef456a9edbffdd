// Desktop actions: the clipboard, AppleScript, notifications, mouse and keyboard through `cliclick`,
// the frontmost application, system information and application launch.
//
// Every action blocks until done and may be called from any thread (the page's commands call them on
// the main thread, the system bridge on its blocking workers); they keep no state and touch no GTK.
// Tools are found by name on PATH and run without a shell, in their own process group, with standard
// input from /dev/null (the AppleScript action's is the script); a time-out kills the whole group.
// Failures are SystemError values whose display() texts are what the page and the bridge show.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/records.h"
#include "system/system_error.h"

namespace brenik::system {

// Runs `program` with `args` and returns what it wrote, whatever its exit status. Fails with
// ToolMissing (osascript, cliclick with their hints), Timeout (the tool is killed once it has run
// strictly longer than `timeout_secs`) or Io.
std::expected<ToolOutput, SystemError> run_tool(std::string_view program, const std::vector<std::string>& args,
                                                std::uint64_t timeout_secs);

// Backslashes doubled, then double quotes preceded by a backslash; nothing else changes.
std::string escape_applescript_string(std::string_view text);

// The processor architecture of this build ("x86_64", "aarch64", ...).
std::string_view build_arch();

// The first plain-text item of the general pasteboard, unchanged. Clipboard "init: …" without a
// display, "read: …" when nothing offers plain text or the owner does not answer in time.
std::expected<std::string, SystemError> clipboard_read();

// Clears the pasteboard and offers `text` (an empty text included). Clipboard "init: …" / "write: …".
std::expected<void, SystemError> clipboard_write(std::string text);

// `osascript -` with the script on standard input (timeout_secs, else 30 s). A script that fails comes
// back as a ToolOutput with a non-zero exit_code; ToolMissing carries "preinstalled on macOS".
// Logs "system.applescript_run ({}b)".
std::expected<ToolOutput, SystemError> applescript_run(std::string script, std::optional<std::uint64_t> timeout_secs);

// `osascript -e 'display notification "…" with title "…"[ subtitle "…"]'` with the texts escaped; a
// given subtitle, even empty, adds its clause. 5 s; anything but exit code 0 is Exit.
std::expected<void, SystemError> notification_show(std::string title, std::string body,
                                                   std::optional<std::string> subtitle);

// `cliclick` with the commands as arguments (timeout_secs, else 30 s), after every command has passed
// the verb check (InvalidArgument otherwise, nothing runs). Any exit status is returned.
// Logs "system.cliclick_exec {n} cmds: [\"…\", …]".
std::expected<CliclickOutput, SystemError> cliclick_exec(std::vector<std::string> commands,
                                                         std::optional<std::uint64_t> timeout_secs);

// `cliclick p` (3 s) read as "x,y"; InvalidArgument with the parse error otherwise.
std::expected<MousePosition, SystemError> mouse_position();

// The frontmost application's name through System Events (5 s); Exit unless exit code 0.
std::expected<std::string, SystemError> app_frontmost();

// os "macos", `sw_vers -productVersion`, the build's architecture, `hostname` (3 s each). Never fails:
// a tool that cannot run leaves its field empty.
SystemInfo system_info();

// `open -b target` for a bundle identifier (a dot and no space), else `open -a target`, then "--args"
// and `args` when there are any (10 s). InvalidArgument "target is empty" before anything starts;
// Exit unless exit code 0. Logs "system.app_launch {flag} {target}".
std::expected<void, SystemError> app_launch(std::string target, std::optional<std::vector<std::string>> args);

}  // namespace brenik::system
