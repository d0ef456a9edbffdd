#include "system/system_error.h"

#include <fmt/format.h>

namespace brenik::system {

namespace {
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

std::string SystemError::display() const {
    return std::visit(
        Overload{
            [](const Io& e) { return fmt::format("io: {}", e.message); },
            [](const Clipboard& e) { return fmt::format("clipboard: {}", e.message); },
            [](const Timeout& e) { return fmt::format("subprocess timed out after {}s", e.secs); },
            [](const Exit& e) { return fmt::format("subprocess exited with status {}: {}", e.code, e.stderr); },
            [](const ToolMissing& e) { return fmt::format("`{}` is not installed. Install with: {}", e.tool, e.hint); },
            [](const Unsupported&) { return std::string("not supported on this operating system"); },
            [](const InvalidArgument& e) { return fmt::format("invalid argument: {}", e.message); },
        },
        kind);
}

Json system_error_to_json(const SystemError& e) { return Json(e.display()); }

}  // namespace brenik::system
