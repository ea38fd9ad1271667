/*
 * Keeps one stream pointer per thread, null meaning standard error; buffers nest on it and must
 * die in reverse order on their own thread.
 */
#include "qoriconv_messages.hpp"

#include <cstdlib>

namespace qoriconv {
namespace {

thread_local std::FILE *current = nullptr;

}  // namespace

std::FILE *messages() {
    return current != nullptr ? current : stderr;
}

message_buffer::message_buffer() : previous_(current) {
    stream_ = ::open_memstream(&data_, &size_);
    if (stream_ != nullptr) {
        current = stream_;
    }
}

message_buffer::~message_buffer() {
    current = previous_;
    if (stream_ != nullptr) {
        // fclose may still move the buffer and update data_, so free comes after.
        std::fclose(stream_);
    }
    std::free(data_);
}

std::string message_buffer::text() {
    if (stream_ == nullptr || std::fflush(stream_) != 0) {
        return {};
    }
    return std::string(data_, size_);
}

}  // namespace qoriconv
