// Start-up: `run` brings the program to its running state on a shell; `setup_app` is the step the
// shell calls once its loop is ready.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "lib/app.h"
#include "platform/shell.h"

namespace brenik {

// Installs the logger, builds the application on `shell`, runs the event loop, and ends the process
// with the loop's exit code. Never returns.
[[noreturn]] void run(std::unique_ptr<Shell> shell);

// Registers the managed states `run` creates, in order: VaultState (locked), ExecutorState (empty),
// SyncState (disconnected).
void register_managed_states(App& app);

// The setup step: opens the stores, logs the readiness records, starts the bridge when configured,
// shows the window and builds the menu and tray. Fails only when the menu or tray cannot be built.
std::expected<void, std::string> setup_app(App& app);

}  // namespace brenik
