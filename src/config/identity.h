// The program's identity, compiled in.
#pragma once

#include <string_view>

namespace brenik::config {

inline constexpr std::string_view kProductName = "Brenik";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "com.brenik.desktop";
inline constexpr std::string_view kDescription = "Brenik - LLM-powered personal AI assistant";
inline constexpr std::string_view kPackageName = "brenik-app";
inline constexpr std::string_view kAuthors = "The Brenik developers";
inline constexpr std::string_view kCopyright = "Copyright © 2026 The Brenik developers";

// The shell's own asset origin and the window's start page.
inline constexpr std::string_view kLocalOrigin = "brenik://localhost";
inline constexpr std::string_view kStartPage = "brenik://localhost/index.html";

}  // namespace brenik::config
