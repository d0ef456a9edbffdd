// path_grants.json: the granted paths, their scopes, and the document's reading and writing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/json_reader.h"

namespace brenik::files {

enum class GrantScope { Read, Write, Both };

// "read", "write", "both": the texts in the document and in the page's arguments.
inline constexpr std::string_view kGrantScopeTexts[] = {"read", "write", "both"};
std::string_view grant_scope_text(GrantScope s);
// "Read", "Write", "Both" (the log's form).
std::string_view grant_scope_name(GrantScope s);
std::expected<GrantScope, json::ReadError> read_grant_scope(const json::In& in);

struct PathGrant {
    std::string path;  // canonical path text
    GrantScope scope = GrantScope::Read;
    std::string reason;
    std::string granted_at;  // RFC 3339
    bool operator==(const PathGrant&) const = default;
};
void to_json(OJson& out, const PathGrant& g);

struct GrantsFile {
    std::uint32_t version = 1;
    std::optional<std::string> sandbox_root;  // kept and written back; never used for decisions
    std::vector<PathGrant> grants;            // first match decides, so order matters
    bool operator==(const GrantsFile&) const = default;
};

std::expected<GrantsFile, json::ReadError> read_grants_file(std::string_view bytes);

// The document as written: two-space pretty JSON, keys in declared order, no final line break.
// The writer replaces invalid UTF-8 instead of failing, so this cannot fail.
std::string serialize_grants_file(const GrantsFile& file);
OJson grants_document(const GrantsFile& file);

}  // namespace brenik::files
