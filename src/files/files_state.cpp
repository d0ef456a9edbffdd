/*
 * Opens the file store at start-up. It makes the sandbox and data folders, loads the saved grants
 * or writes an empty grants file, and wraps the result in a shared FilesState. init_files then
 * registers that state with the app. save_grants is the route by which grants reach disk, both
 * here and in the grant commands.
 */
#include "files/files_state.h"

#include "files/fs_ops.h"
#include "lib/app.h"
#include "lib/atomic_save.h"
#include "platform/log.h"
#include "platform/os.h"

namespace brenik::files {

namespace fs = std::filesystem;

std::expected<void, FilesError> save_grants(const FilesInner& inner) {
    auto saved = save_json_atomically(grants_document(inner.file), inner.grants_path);
    if (saved) return {};
    // Only the Format kind is kept; every other save failure becomes Io with os_errno left at 0,
    // so it never reads as "not found".
    if (saved.error().kind == SaveError::Kind::Format) return std::unexpected(FilesError::format(saved.error().message));
    return std::unexpected(FilesError{FilesError::Kind::Io, saved.error().message});
}

std::expected<std::shared_ptr<FilesState>, FilesError> open_files_store() {
    fs::path home = os::home_dir();
    if (home.empty()) return std::unexpected(FilesError::format("no Documents dir on this platform"));
    fs::path sandbox_root = home / "Documents" / "Brenik";
    if (int e = create_dir_all(sandbox_root)) return std::unexpected(FilesError::io(e));

    fs::path data_dir = os::app_data_dir();
    if (data_dir.empty()) return std::unexpected(FilesError::format("could not locate platform data dir"));
    if (int e = create_dir_all(data_dir)) return std::unexpected(FilesError::io(e));
    fs::path grants_path = data_dir / "path_grants.json";

    FilesInner inner{sandbox_root, GrantsFile{}, grants_path};
    if (exists_following_links(grants_path)) {
        auto bytes = read_whole_file(grants_path);
        if (!bytes) return std::unexpected(FilesError::io(bytes.error()));
        auto file = read_grants_file(*bytes);
        if (!file) return std::unexpected(FilesError::format("parse path_grants.json: " + file.error().display()));
        inner.file = std::move(*file);
    } else {
        // Through the temporary file like every later save: a crash here must not leave a torn file.
        if (auto saved = save_grants(inner); !saved) return std::unexpected(std::move(saved.error()));
    }

    log::files().info("files: sandbox={}, grants={}", os::path_text(inner.sandbox_root), inner.file.grants.size());
    return std::make_shared<FilesState>(std::move(inner));
}

void init_files(App& app) {
    auto state = open_files_store();
    if (!state) {
        // On failure nothing is registered, and start-up carries on without a FilesState.
        log::app().error("P1 files init failed: {}", state.error().display());
        return;
    }
    app.manage(std::move(*state));
    log::app().info("P1 files: ready");
}

}  // namespace brenik::files
