/*
 * Supplies the files module's table rows and lets argument decoding read a grant scope. Every row
 * takes the shared FilesState first, then the named JSON keys in the order the lambda lists them.
 * All rows are synchronous, so each decodes, runs and replies on the delivering thread. The Read
 * specialization lets args::value<files::GrantScope> decode the "scope" key by handing it to
 * files::read_grant_scope.
 */
#include "files/files.h"
#include "lib/commands.h"

namespace brenik::args {

// The "scope" kind: "read", "write" or "both".
template <>
struct Read<files::GrantScope> {
    // Returns the reader's result unchanged, so a bad scope stops decoding at this argument.
    // files_grant_path then replies with that failure and the grant does not run.
    static std::expected<files::GrantScope, json::ReadError> read(const json::In& in) {
        return files::read_grant_scope(in);
    }
};

}  // namespace brenik::args

namespace brenik::commands {

using files::FilesState;
using State = std::shared_ptr<FilesState>;

std::vector<Command> files() {
    // One descriptor is declared once and passed to every row, and each row captures its own copy
    // by value.
    auto state = args::State<FilesState>{};
    return {
        sync_command("file_read", [](State s, std::string path) { return files::file_read(*s, path); }, state,
                     args::text("path")),
        sync_command("file_read_bytes", [](State s, std::string path) { return files::file_read_bytes(*s, path); },
                     state, args::text("path")),
        sync_command("file_write",
                     [](State s, std::string path, std::string content) { return files::file_write(*s, path, content); },
                     state, args::text("path"), args::text("content")),
        sync_command("file_exists", [](State s, std::string path) { return files::file_exists(*s, path); }, state,
                     args::text("path")),
        sync_command("file_delete", [](State s, std::string path) { return files::file_delete(*s, path); }, state,
                     args::text("path")),
        sync_command("file_list",
                     [](State s, std::string path, std::optional<bool> recursive) {
                         // An absent recursive key is passed as false.
                         return files::file_list(*s, path, recursive.value_or(false));
                     },
                     state, args::text("path"), args::opt_bool("recursive")),
        sync_command("file_stat", [](State s, std::string path) { return files::file_stat(*s, path); }, state,
                     args::text("path")),
        sync_command("files_sandbox_root", [](State s) { return files::files_sandbox_root(*s); }, state),
        sync_command("files_grant_path",
                     [](State s, std::string path, files::GrantScope scope, std::optional<std::string> reason) {
                         // An absent reason reaches files_grant_path as an empty string, so the
                         // function cannot tell it from a reason the page sent empty.
                         return files::files_grant_path(*s, path, scope, reason.value_or(""));
                     },
                     state, args::text("path"), args::value<files::GrantScope>("scope"), args::opt_text("reason")),
        sync_command("files_list_grants", [](State s) { return files::files_list_grants(*s); }, state),
        sync_command("files_revoke_path", [](State s, std::string path) { return files::files_revoke_path(*s, path); },
                     state, args::text("path")),
    };
}

}  // namespace brenik::commands
