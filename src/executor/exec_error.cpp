/*
 * Turns an ExecError into the text the page shows; only Io carries detail, and an unlisted kind
 * falls back to the Io form.
 */
#include "executor/exec_error.h"

namespace brenik::executor {

std::string ExecError::display() const {
    switch (kind) {
        case Kind::UnknownId: return "unknown command id";
        case Kind::Io: return "io: " + io;
        case Kind::Timeout: return "timeout";
        case Kind::Rejected: return "rejected by user";
    }
    return "io: " + io;
}

}  // namespace brenik::executor
