// Where converted bytes go: a buffer in front of a file descriptor, and the
// output file, written under a temporary name and put in place at the end.
#ifndef QORICONV_OUTPUT_HPP
#define QORICONV_OUTPUT_HPP

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "qoriconv_forms.hpp"

namespace qoriconv {

class output {
  public:
    output(int fd, std::string name, std::size_t flush_size);

    // The free part of the buffer, made at least n bytes long (by writing
    // out what the buffer holds, or by growing it), and taking bytes of it
    // as written. The buffer is never filled with zeros ahead of use.
    bool reserve(std::size_t n);
    unsigned char *space() { return buffer_.get() + used_; }
    std::size_t space_left() const { return capacity_ - used_; }
    void commit(std::size_t n) { used_ += n; }
    // The bytes not yet written out, and taking back all past the first n.
    std::size_t pending() const { return used_; }
    void truncate(std::size_t n) { used_ = n; }

    // Writes out the buffer, then n bytes from p.
    bool put(const unsigned char *p, std::size_t n);
    // Writes the buffer out when it holds flush_size bytes or more.
    bool flush_if_full() { return used_ < flush_size_ || flush(); }
    // Writes the buffer out; on the first failure prints one line. Returns
    // false once writing has failed.
    bool flush();
    // Writes the buffer out and what the filter still holds: the end of the
    // text.
    bool finish();
    // Bytes written out are appended to *sink instead of the file.
    void set_sink(std::vector<unsigned char> *sink) { sink_ = sink; }
    // The filter the bytes pass on their way out (none: as they are).
    void set_filter(output_filter *filter) { filter_ = filter; }
    const std::string &name() const { return name_; }

  private:
    bool write_out(const unsigned char *p, std::size_t n);

    int fd_;
    std::string name_;
    std::size_t flush_size_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    output_filter *filter_ = nullptr;
    std::vector<unsigned char> *sink_ = nullptr;
    std::vector<unsigned char> filtered_;
    bool failed_ = false;  // a write error has been reported; nothing more is written
};

// The output file of -o. A regular file (or a name that does not exist yet)
// is written as a temporary file in the same folder, which takes the mode of
// the file it replaces (or the mode a new file gets), and is renamed over
// the name only when the conversion has finished; any other file (a device,
// a pipe) is written in place. Without -o, or with "-", standard output.
class destination {
  public:
    // With keep, a file that is replaced leaves its owner (where allowed)
    // and its times to the new one, besides its mode.
    explicit destination(std::string path, bool keep = false);
    destination(const destination &) = delete;
    destination &operator=(const destination &) = delete;
    ~destination();  // removes a temporary file that was not committed

    // Before an existing file is replaced, it is kept under its name and
    // this suffix (a file there before is replaced).
    void keep_old_as(std::string suffix) { backup_suffix_ = std::move(suffix); }
    // Opens the file to write to; prints one line and returns false on failure.
    bool open();
    int fd() const { return fd_; }
    const std::string &name() const { return name_; }
    // Closes the file and puts it in place; prints one line and returns
    // false on failure.
    bool commit();

  private:
    std::string path_;  // empty: standard output
    std::string name_;  // for messages
    std::string target_;
    std::string temporary_;
    std::string backup_suffix_;
    int fd_ = -1;
    bool keep_ = false;
    bool replaces_ = false;  // an existing regular file is replaced
    struct ::stat existing_ {};
};

}  // namespace qoriconv

#endif  // QORICONV_OUTPUT_HPP
