#include "config/window_icon.h"

namespace brenik::config {

namespace {

constexpr int kSize = 32;

// A light-to-grey disc with a soft edge on a transparent ground, drawn at compile time.
constexpr std::array<std::uint8_t, kSize * kSize * 4> draw() {
    std::array<std::uint8_t, kSize * kSize * 4> px{};
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // Distance from the centre in quarter pixels, squared; radius 14 px.
            int dx = 4 * x + 2 - 4 * kSize / 2, dy = 4 * y + 2 - 4 * kSize / 2;
            int d2 = dx * dx + dy * dy;
            constexpr int r_in = 4 * 13, r_out = 4 * 14;
            int alpha = d2 <= r_in * r_in ? 255 : d2 >= r_out * r_out ? 0 : 128;
            int shade = 255 - (x + y) * 120 / (2 * kSize);
            auto* p = &px[static_cast<std::size_t>((y * kSize + x) * 4)];
            p[0] = static_cast<std::uint8_t>(shade);
            p[1] = static_cast<std::uint8_t>(shade);
            p[2] = static_cast<std::uint8_t>(shade);
            p[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    return px;
}

constexpr auto kPixels = draw();

}  // namespace

WindowIcon window_icon() { return {kPixels, kSize, kSize}; }

}  // namespace brenik::config
