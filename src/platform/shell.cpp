#include "platform/shell.h"

#include <memory>
#include <thread>

namespace brenik {

void Shell::post_after(std::chrono::milliseconds delay, std::move_only_function<void()> fn) {
    // A shell without timers of its own: a short-lived thread hands the work back to the main thread.
    std::thread([this, delay, fn = std::move(fn)]() mutable {
        std::this_thread::sleep_for(delay);
        post(std::move(fn));
    }).detach();
}

}  // namespace brenik
