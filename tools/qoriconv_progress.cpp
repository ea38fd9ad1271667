/*
 * Keeps a byte count and steady-clock times for the current input and turns them into a status
 * line. start resets them, advance adds bytes and decides when show draws, and clear erases what
 * was drawn.
 */
#include "qoriconv_progress.hpp"

#include <algorithm>
#include <cstdio>

namespace qoriconv {

void progress::start(const std::string &name, std::uint64_t total) {
    if (!enabled_) {
        return;
    }
    name_ = name;
    total_ = total;
    done_ = 0;
    begin_ = last_ = clock::now();
}

void progress::advance(std::uint64_t bytes) {
    if (!enabled_) {
        return;
    }
    done_ += bytes;
    const clock::time_point now = clock::now();
    // The one-second test also keeps show from dividing by a zero elapsed time.
    if (now - begin_ >= std::chrono::seconds(1) && now - last_ >= std::chrono::milliseconds(250)) {
        last_ = now;
        show(now);
    }
}

void progress::show(clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - begin_).count();
    const double rate = static_cast<double>(done_) / seconds;  // bytes a second
    char line[256];
    if (total_ > 0) {
        // Capping done_ at total_ keeps the unsigned subtraction from wrapping if the input
        // outgrows its stated size.
        const double left =
            rate > 0 ? static_cast<double>(total_ - std::min(done_, total_)) / rate : 0;
        // 125 seconds left prints as 2:05; an overlong name cuts the line short.
        std::snprintf(line, sizeof line, "%s: %.1f of %.1f MB, %.0f MB/s, %d:%02d left",
                      name_.c_str(), static_cast<double>(done_) / 1e6,
                      static_cast<double>(total_) / 1e6, rate / 1e6, static_cast<int>(left) / 60,
                      static_cast<int>(left) % 60);
    } else {
        std::snprintf(line, sizeof line, "%s: %.1f MB, %.0f MB/s", name_.c_str(),
                      static_cast<double>(done_) / 1e6, rate / 1e6);
    }
    // \r and erase to the end of the line: the terminal shows one line.
    std::fprintf(stderr, "\rqoriconv: %s\x1b[K", line);
    std::fflush(stderr);
    shown_ = true;
}

void progress::clear() {
    // With no line drawn, as when disabled, nothing reaches standard error.
    if (shown_) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }
}

}  // namespace qoriconv
