// Base64 with the standard alphabet and padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenik::base64 {

std::string encode(std::string_view bytes);
std::string encode(const std::vector<unsigned char>& bytes);

// Only canonical text decodes: length a multiple of 4, padding only at the end, no white space, and
// the unused low bits of the last character zero. Anything else is nullopt.
std::optional<std::string> decode(std::string_view text);

}  // namespace brenik::base64
