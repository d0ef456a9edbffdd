// Text helpers of the vault's search and metadata.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brenik::vault {

// The first `max_chars` Unicode scalar values of `utf8` (all of it when shorter).
std::string_view first_chars(std::string_view utf8, std::size_t max_chars);

}  // namespace brenik::vault
