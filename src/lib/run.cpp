/*
 * Brings the program up on a shell and tears it down again. run registers the managed states,
 * fills ShellHooks with the request, window, tray, menu and asset handlers, builds the application
 * context on a large-stack thread, and hands control to the shell's loop. The loop's ready hook
 * later calls setup_app. When the loop returns, the runtime is shut down before the pasteboard and
 * the shell are released, and the process exits with the loop's code. Fatal start-up failures
 * print to stderr and end the process with code 101 through std::_Exit, skipping all destructors.
 */
#include "lib/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "config/app_context.h"
#include "config/identity.h"
#include "executor/executor.h"
#include "files/files_state.h"
#include "lib/dispatcher.h"
#include "lib/page_scripts.h"
#include "lib/routing.h"
#include "lib/window_handlers.h"
#include "platform/credential_store.h"
#include "platform/log.h"
#include "platform/pasteboard.h"
#include "platform/runtime.h"
#include "sync/sync_state.h"
#include "system_bridge/bridge_startup.h"
#include "vault/vault_state.h"

namespace brenik {

// Runs before the shell loop starts, so setup_app's app.state<VaultState>() lookup and the command
// rows' state descriptors find these objects.
void register_managed_states(App& app) {
    // VaultState (locked), ExecutorState (empty), SyncState (disconnected) — each module adds its own.
    app.manage(std::make_shared<vault::VaultState>(std::make_shared<credentials::LibsecretStore>()));
    app.manage(std::make_shared<executor::ExecutorState>());
    app.manage(std::make_shared<sync::SyncState>());
}

std::expected<void, std::string> setup_app(App& app) {
    if (auto vault_state = app.state<vault::VaultState>()) {
        // A vault that fails to open is only logged; setup goes on and can still succeed.
        if (auto opened = vault::init_vault(*vault_state)) log::app().info("P1 vault: ready");
        else log::app().error("P1 vault init failed: {}", opened.error().display());
    }
    files::init_files(app);
    log::app().info("P1 executor: ready");
    log::app().info("P2 sync: ready (idle, awaiting sync_connect)");
    log::app().info("P3 system: ready (clipboard / applescript / cliclick / app)");
    system_bridge::start_system_bridge(app);
    // A missing main window is skipped, and failures from show and set_focus are ignored.
    if (ShellWindow* w = main_window(app)) {
        (void)w->show();
        (void)w->set_focus();
    }
    // The menu is built before the tray; a menu failure returns before the tray is tried, and the
    // ready hook turns the error text into exit code 101.
    if (auto r = build_app_menu(app); !r) return r;
    if (auto r = build_tray_icon(app); !r) return r;
    return {};
}

namespace {

// Carries the assets into the thread and the finished context back out.
struct ContextJob {
    config::EmbeddedAssets assets;
    std::optional<config::AppContext> result;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        // A std::exception ends the process inside the thread, so after a normal join, result
        // holds a value.
        job->result = config::build_app_context(std::move(job->assets));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the generated application context failed during its creation: %s\n", e.what());
        std::fflush(stderr);
        std::_Exit(101);
    }
    return nullptr;
}

[[noreturn]] void fatal(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::_Exit(101);
}

// Builds the context on its own thread with an 8 MiB stack.
config::AppContext build_context() {
    // job lives on this stack, and the thread uses it only until pthread_join returns below.
    ContextJob job{config::embedded_assets(), std::nullopt};
    pthread_attr_t attr;
    pthread_t thread;
    // The checks short-circuit, so a failed init skips the later calls; any failure is fatal.
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8 * 1024 * 1024) != 0 ||
        pthread_create(&thread, &attr, build_context_thread, &job) != 0)
        fatal("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

WindowConfig window_config(const config::AppContext& ctx) {
    // Only the first configured window is used, and front() needs at least one window in the
    // config.
    const auto& def = ctx.config.windows.front();
    WindowConfig w;
    w.label = def.label;
    // A def.url of "index.html" gives kLocalOrigin + "/index.html", whose origin matches
    // kLocalOrigin and is therefore classified Local.
    w.url = std::string(config::kLocalOrigin) + "/" + def.url;
    w.title = def.title;
    w.width = static_cast<int>(def.width), w.height = static_cast<int>(def.height);
    w.min_width = static_cast<int>(def.min_width), w.min_height = static_cast<int>(def.min_height);
    w.center = def.center;
    w.icon_rgba = ctx.default_window_icon.rgba;
    w.icon_width = static_cast<int>(ctx.default_window_icon.width);
    w.icon_height = static_cast<int>(ctx.default_window_icon.height);
    return w;
}

}  // namespace

void run(std::unique_ptr<Shell> shell) {
    log::install();
    int code = 0;
    {
        // runtime and app live in this block so they are destroyed before shell.reset() and the
        // exit call.
        rt::Runtime runtime;
        App app(*shell, runtime);
        register_managed_states(app);
        ShellHooks hooks;
        // Every hook captures app by reference, so they are valid only while shell->run executes
        // inside this block.
        hooks.request = [&app](Request req) { route_request(app, std::move(req)); };
        hooks.ready = [&app] {
            if (auto r = setup_app(app); !r) {
                std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", r.error().c_str());
                std::fflush(stderr);
                std::_Exit(101);
            }
        };
        hooks.window_event = [&app](ShellWindow& w, WindowEvent& e) { handle_window_event(app, w, e); };
        hooks.tray_event = [&app](const TrayEvent& e) { handle_tray_icon_event(app, e); };
        hooks.menu_event = [&app](const std::string& id) { handle_menu_event(app, id); };

        // The asset hook captures context by reference; both live until this block ends, after the
        // loop returns.
        const config::AppContext context = build_context();
        hooks.window = window_config(context);
        hooks.asset = [&context](std::string_view path) {
            auto served = config::serve_asset(context.assets, path);
            // A failed lookup is served as its error text with type text/plain, not as a failed
            // request.
            if (!served) return AssetResponse{"text/plain", served.error()};
            return AssetResponse{std::move(served->mime), std::move(served->body)};
        };
        // The same origin test as for commands decides which pages receive the program's events.
        hooks.receives_events = [](std::string_view url) { return may_call_program(url); };
        hooks.page_script = std::string(kOpenerScript) + std::string(kDialogScript);

        code = shell->run(std::move(hooks));
        // Tasks end here: the loop stops and their frames are destroyed with the runtime.
        runtime.shutdown();
        // The pasteboard thread gives up the selection and ends.
        pasteboard::close_general();
    }
    shell.reset();
    spdlog::shutdown();
    // std::exit runs static destructors, unlike the std::_Exit used for fatal start-up errors.
    std::exit(code);
}

}  // namespace brenik
