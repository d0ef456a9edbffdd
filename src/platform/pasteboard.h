// The general pasteboard: plain text on the X11 CLIPBOARD selection.
//
// Each Pasteboard has its own display connection and a thread of its own. After a write that thread
// owns the selection and answers other programs' requests (TARGETS, TIMESTAMP, UTF8_STRING, large
// texts in increments) until another program takes it or the Pasteboard ends. Callers on any thread
// wait only for that thread; every wait for another program's answer is bounded.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brenik::pasteboard {

inline constexpr std::string_view kNotSupported =
    "The selected clipboard is not supported with the current system configuration.";
inline constexpr std::string_view kEmpty =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
inline constexpr std::string_view kUnknownPrefix = "Unknown error while interacting with the clipboard: ";
inline constexpr std::string_view kListFailed = "NSPasteboard#pasteboardItems errored";
inline constexpr std::string_view kWriteRefused = "NSPasteboard#writeObjects: returned false";

struct Error {
    enum class Stage { Init, Read, Write };
    Stage stage;
    std::string message;
    // "init: …", "read: …" or "write: …".
    std::string display() const;
};

struct Options {
    // Bound on each wait for another program (or the server) to answer.
    std::chrono::milliseconds answer_wait{1500};
    // An increment transfer whose reader stops taking pieces is dropped after this long.
    std::chrono::milliseconds transfer_idle{5000};
    // Texts larger than this go out in increments of this size; 0 takes it from the server's limit.
    std::size_t chunk_bytes = 0;
};

class Pasteboard {
public:
    // Connects to `display_name` (DISPLAY when null) and starts the pasteboard thread.
    static std::expected<std::shared_ptr<Pasteboard>, Error> open(Options options = {},
                                                                  const char* display_name = nullptr);
    // Stops the thread and closes the connection, which gives up the selection.
    ~Pasteboard();
    Pasteboard(const Pasteboard&) = delete;
    Pasteboard& operator=(const Pasteboard&) = delete;

    // The current plain text, unchanged (another program's or our own).
    std::expected<std::string, Error> read_text();
    // Empties the pasteboard: we own it with nothing to offer.
    std::expected<void, Error> clear();
    // Clears, then offers `text` as the one plain-text item.
    std::expected<void, Error> write_text(std::string text);

    // Whether the display connection is lost.
    bool broken() const;

    struct Impl;

private:
    explicit Pasteboard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The program's general pasteboard: opened on first use (again after a lost connection) and kept,
// serving other programs, until close_general().
std::expected<std::shared_ptr<Pasteboard>, Error> general();
// Ends the general pasteboard's thread (the last holder's release joins it).
void close_general();

}  // namespace brenik::pasteboard
