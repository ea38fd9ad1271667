// Where qoriconv's messages go: standard error or, for work done beside
// other work, a buffer of its own that is printed when the work's turn comes,
// so that the messages come in the order of a run one file after another.
#ifndef QORICONV_MESSAGES_HPP
#define QORICONV_MESSAGES_HPP

#include <cstdio>
#include <string>

namespace qoriconv {

// The stream of this thread's messages.
std::FILE *messages();

// While it lives, this thread's messages go to a buffer.
class message_buffer {
  public:
    message_buffer();
    message_buffer(const message_buffer &) = delete;
    message_buffer &operator=(const message_buffer &) = delete;
    ~message_buffer();

    // What was written so far.
    std::string text();

  private:
    std::FILE *previous_;
    std::FILE *stream_ = nullptr;
    char *data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace qoriconv

#endif  // QORICONV_MESSAGES_HPP
