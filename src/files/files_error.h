// The file store's error: every failure of file access, with the texts the page sees.
#pragma once

#include <string>

#include "platform/json.h"

namespace brenik::files {

struct FilesError {
    enum class Kind { Io, NotAllowed, Traversal, HardDenied, InvalidPath, Format };
    Kind kind;
    std::string message;  // the OS text for Io; empty for Traversal and HardDenied
    int os_errno = 0;     // for Io: the error number, so callers can tell "not found" apart

    static FilesError io(int errnum);
    static FilesError not_allowed(std::string m) { return {Kind::NotAllowed, std::move(m)}; }
    static FilesError traversal() { return {Kind::Traversal, {}}; }
    static FilesError hard_denied() { return {Kind::HardDenied, {}}; }
    static FilesError invalid_path(std::string m) { return {Kind::InvalidPath, std::move(m)}; }
    static FilesError format(std::string m) { return {Kind::Format, std::move(m)}; }

    std::string display() const;
};

// The reply value of a failed file command: its display text as a JSON string.
Json files_error_to_json(const FilesError& e);

}  // namespace brenik::files
