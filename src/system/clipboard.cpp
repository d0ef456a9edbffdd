#include "platform/pasteboard.h"
#include "system/system.h"

namespace brenik::system {

std::expected<std::string, SystemError> clipboard_read() {
    auto board = pasteboard::general();
    if (!board) return std::unexpected(SystemError::clipboard(board.error().display()));
    auto text = (*board)->read_text();
    if (!text) return std::unexpected(SystemError::clipboard(text.error().display()));
    return std::move(*text);
}

std::expected<void, SystemError> clipboard_write(std::string text) {
    auto board = pasteboard::general();
    if (!board) return std::unexpected(SystemError::clipboard(board.error().display()));
    if (auto written = (*board)->write_text(std::move(text)); !written) {
        return std::unexpected(SystemError::clipboard(written.error().display()));
    }
    return {};
}

}  // namespace brenik::system
