/*
 * Builds the Io error from an errno and renders each error kind as the single text the page
 * receives.
 */
#include "files/files_error.h"

#include "files/fs_ops.h"
#include "platform/os.h"

namespace brenik::files {

FilesError FilesError::io(int errnum) {
    // kNulInPath is what the fs_ops helpers return for a path with an embedded NUL, which has no
    // OS text of its own.
    if (errnum == kNulInPath) return {Kind::Io, "file name contained an unexpected NUL byte", errnum};
    return {Kind::Io, os::error_text(errnum), errnum};
}

std::string FilesError::display() const {
    switch (kind) {
        case Kind::Io: return "io: " + message;
        case Kind::NotAllowed: return "path not allowed: " + message;
        case Kind::Traversal: return "path traversal blocked";
        case Kind::HardDenied: return "hard-denied path (system / credential dir)";
        case Kind::InvalidPath: return "invalid path: " + message;
        case Kind::Format: return "format: " + message;
    }
    return {};
}

Json files_error_to_json(const FilesError& e) { return Json(e.display()); }

}  // namespace brenik::files
