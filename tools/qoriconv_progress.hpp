// The progress line of a long conversion on a terminal.
#ifndef QORICONV_PROGRESS_HPP
#define QORICONV_PROGRESS_HPP

#include <chrono>
#include <cstdint>
#include <string>

namespace qoriconv {

// Shows, on standard error, one line that is rewritten a few times a
// second: the input's name, the bytes done (of the total where the size is
// known), the speed and, with a total, the time left. Nothing until the work
// has taken a second, so that short conversions print nothing.
class progress {
  public:
    explicit progress(bool enabled) : enabled_(enabled) {}
    progress(const progress &) = delete;
    progress &operator=(const progress &) = delete;
    ~progress() { clear(); }

    // A new input; total is 0 when its size is not known.
    void start(const std::string &name, std::uint64_t total);
    void advance(std::uint64_t bytes);
    // Takes the line away, before a message or at the end.
    void clear();

  private:
    using clock = std::chrono::steady_clock;
    void show(clock::time_point now);

    bool enabled_;
    bool shown_ = false;
    std::string name_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    clock::time_point begin_{};
    clock::time_point last_{};
};

}  // namespace qoriconv

#endif  // QORICONV_PROGRESS_HPP
