// The file store's managed state and its opening at start-up.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <shared_mutex>

#include "files/files_error.h"
#include "files/grants_file.h"

namespace brenik {
class App;
}

namespace brenik::files {

struct FilesInner {
    std::filesystem::path sandbox_root;  // <home>/Documents/Brenik as computed, not canonical
    GrantsFile file;                     // the authoritative copy while the program runs
    std::filesystem::path grants_path;
};

// Commands that only read the state take `lock` shared (file reads and writes included); grant and
// revoke take it exclusively across their save.
struct FilesState {
    explicit FilesState(FilesInner i) : inner(std::move(i)) {}
    mutable std::shared_mutex lock;
    FilesInner inner;
};

// Creates the sandbox and data folders, reads path_grants.json or writes the first one.
std::expected<std::shared_ptr<FilesState>, FilesError> open_files_store();

// The start-up step: opens the store and registers FilesState on success; logs either outcome.
void init_files(App& app);

// Writes the grants atomically (temporary file, then rename). Memory is the caller's matter.
std::expected<void, FilesError> save_grants(const FilesInner& inner);

}  // namespace brenik::files
