#include "lib/run.h"

#include <cstdio>
#include <cstdlib>

#include "executor/executor.h"
#include "files/files_state.h"
#include "lib/dispatcher.h"
#include "platform/credential_store.h"
#include "platform/log.h"
#include "platform/pasteboard.h"
#include "platform/runtime.h"
#include "system_bridge/bridge_startup.h"
#include "vault/vault_state.h"

namespace brenik {

void register_managed_states(App& app) {
    // VaultState (locked), ExecutorState (empty), SyncState (disconnected) — each module adds its own.
    app.manage(std::make_shared<vault::VaultState>(std::make_shared<credentials::LibsecretStore>()));
    app.manage(std::make_shared<executor::ExecutorState>());
}

std::expected<void, std::string> setup_app(App& app) {
    if (auto vault_state = app.state<vault::VaultState>()) {
        if (auto opened = vault::init_vault(*vault_state)) log::app().info("P1 vault: ready");
        else log::app().error("P1 vault init failed: {}", opened.error().display());
    }
    files::init_files(app);
    log::app().info("P1 executor: ready");
    log::app().info("P2 sync: ready (idle, awaiting sync_connect)");
    log::app().info("P3 system: ready (clipboard / applescript / cliclick / app)");
    system_bridge::start_system_bridge(app);
    // 5. show the window, 6. menu, 7. tray: added by their modules.
    return {};
}

void run(std::unique_ptr<Shell> shell) {
    log::install();
    int code = 0;
    {
        rt::Runtime runtime;
        App app(*shell, runtime);
        register_managed_states(app);
        ShellHooks hooks;
        hooks.request = [&app](Request req) { handle_program_request(app, std::move(req)); };
        hooks.ready = [&app] {
            if (auto r = setup_app(app); !r) {
                std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", r.error().c_str());
                std::fflush(stderr);
                std::_Exit(101);
            }
        };
        code = shell->run(std::move(hooks));
        // Tasks end here: the loop stops and their frames are destroyed with the runtime.
        runtime.shutdown();
        // The pasteboard thread gives up the selection and ends.
        pasteboard::close_general();
    }
    shell.reset();
    spdlog::shutdown();
    std::exit(code);
}

}  // namespace brenik
