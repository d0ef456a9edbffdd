// The default window icon (also the tray icon): 32 × 32 RGBA pixels in constant data.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace brenik::config {

struct WindowIcon {
    std::span<const std::uint8_t> rgba;  // rows from the top, 4 bytes per pixel
    std::uint32_t width = 0, height = 0;
};

WindowIcon window_icon();

}  // namespace brenik::config
