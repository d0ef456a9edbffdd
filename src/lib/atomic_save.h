// The stores' atomic JSON save: pretty JSON to "<name>.json.tmp" beside the target, then a rename.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/json.h"

namespace brenik {

// The target with its file name's extension replaced by "json.tmp" ("vault.json" → "vault.json.tmp";
// no extension → ".json.tmp" appended). A name whose only dot is its first character has no extension.
std::filesystem::path temp_save_path(const std::filesystem::path& target);

// Writes the `version` member as the next member of `doc`, an object being built (the stores call it
// first, so both documents begin with it).
void write_version_field(OJson& doc, std::uint32_t version);

struct SaveError {
    enum class Kind { Format, Io } kind;
    std::string message;  // the writer's message, or the OS error text
};

// The save pattern: serialise pretty, write the temporary file (created or truncated), rename it over
// the target. On failure the target is untouched.
std::expected<void, SaveError> save_json_atomically(const OJson& doc, const std::filesystem::path& target);

// Writes `bytes` to `path` (created or truncated). The OS error text on failure.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace brenik
