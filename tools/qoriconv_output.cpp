/*
 * Buffers converted bytes on their way to a file descriptor or a memory sink, and makes the output
 * file appear under its final name only once it is complete. Callers reserve room, write into it
 * and commit the count; a flush passes the bytes through an active filter, then to the sink or
 * write(). The file side opens first, lends its descriptor, and must be committed after the last
 * flush; otherwise its destructor discards the temporary file.
 */
#include "qoriconv_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qoriconv_messages.hpp"

namespace qoriconv {
namespace {

void report(const std::string &name, const char *what, int error) {
    std::fprintf(messages(), "qoriconv: %s: %s: %s\n", name.c_str(), what, std::strerror(error));
}

}  // namespace

output::output(int fd, std::string name, std::size_t flush_size)
    : fd_(fd), name_(std::move(name)), flush_size_(flush_size) {}

// The room is contiguous, so too short a tail forces a flush even when the whole buffer would do:
// with capacity 100, 80 used and n = 50, the 80 bytes go out and the same buffer is reused.
// Growing happens only with nothing pending, so no bytes need copying; pointers from space() must
// be fetched again afterwards.
bool output::reserve(std::size_t n) {
    if (space_left() >= n) {
        return true;
    }
    if (used_ > 0 && !flush()) {
        return false;
    }
    if (capacity_ < n) {
        // new[] of unsigned char leaves the bytes as they are: pages of a
        // large buffer are not touched before they are written.
        buffer_.reset(new unsigned char[n]);
        capacity_ = n;
    }
    return true;
}

bool output::flush() {
    if (failed_) {
        return false;
    }
    if (filter_ != nullptr && filter_->active()) {
        filtered_.clear();
        filter_->apply(buffer_.get(), used_, filtered_);
        // The buffer counts as empty whether or not the write succeeds; failed_ then makes later
        // flushes return false.
        used_ = 0;
        return write_out(filtered_.data(), filtered_.size());
    }
    const bool written = write_out(buffer_.get(), used_);
    used_ = 0;
    return written;
}

bool output::put(const unsigned char *p, std::size_t n) {
    // Pending bytes go out first, which keeps the output in order.
    if (!flush()) {
        return false;
    }
    if (filter_ != nullptr && filter_->active()) {
        filtered_.clear();
        filter_->apply(p, n, filtered_);
        return write_out(filtered_.data(), filtered_.size());
    }
    return write_out(p, n);
}

bool output::finish() {
    if (!flush()) {
        return false;
    }
    // The filter is finished only after the flush has given it the last bytes, and also when the
    // buffer was empty, since it may hold some back.
    if (filter_ != nullptr && filter_->active()) {
        filtered_.clear();
        filter_->finish(filtered_);
        return write_out(filtered_.data(), filtered_.size());
    }
    return true;
}

bool output::write_out(const unsigned char *p, std::size_t size) {
    if (sink_ != nullptr) {
        sink_->insert(sink_->end(), p, p + size);
        return true;
    }
    std::size_t done = 0;
    // write() may take fewer bytes than asked: if it accepts 4 of 10, the next call sends the
    // remaining 6 from p + 4.
    while (done < size) {
        const ssize_t n = ::write(fd_, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            report(name_, "write error", errno);
            failed_ = true;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

destination::destination(std::string path, bool keep)
    : path_(path == "-" ? std::string() : std::move(path)),
      name_(path_.empty() ? "(standard output)" : path_),
      keep_(keep) {}

destination::~destination() {
    if (!temporary_.empty()) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        ::unlink(temporary_.c_str());
    }
}

bool destination::open() {
    if (path_.empty()) {
        fd_ = STDOUT_FILENO;
        return true;
    }
    // A symbolic link stays a link: its target is replaced.
    target_ = path_;
    // realpath() fails for a name that does not exist yet, and target_ then stays the path as
    // given.
    if (char resolved[PATH_MAX]; ::realpath(path_.c_str(), resolved) != nullptr) {
        target_ = resolved;
    }
    struct stat existing;
    const bool exists = ::stat(target_.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            report(name_, "cannot open", errno);
            return false;
        }
        return true;
    }
    // For "a/b.txt" the pattern is "a/.b.txt.qoriconv-XXXXXX"; the same folder is used because
    // rename() cannot cross file systems.
    const std::size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::string pattern = folder + "." + base + ".qoriconv-XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        report(name_, "cannot open", errno);
        return false;
    }
    // Set only once the file exists, as the destructor unlinks whatever is named here.
    temporary_ = pattern;
    mode_t mode = 0;
    if (exists) {
        replaces_ = true;
        existing_ = existing;
        mode = existing.st_mode & 07777;
        if (keep_) {
            // Another owner only where the user may give it (root); the
            // group where the user is in it.
            (void)!::fchown(fd_, existing.st_uid, existing.st_gid);
            (void)!::fchown(fd_, static_cast<uid_t>(-1), existing.st_gid);
        }
    } else {
        // The mask can only be read by setting it, so it is put back at once; a mask of 022 gives
        // mode 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // Comes after fchown(), which can clear the set-user-ID and set-group-ID bits.
    if (::fchmod(fd_, mode) != 0) {
        report(name_, "cannot open", errno);
        return false;
    }
    return true;
}

bool destination::commit() {
    if (fd_ == STDOUT_FILENO) {
        return true;
    }
    const int fd = fd_;
    // Keeps the destructor from closing the descriptor again if a later step fails; it still
    // removes the temporary file.
    fd_ = -1;
    if (keep_ && replaces_) {
        // Set after the last write, which would otherwise change the modification time.
        const struct timespec times[2] = {existing_.st_atim, existing_.st_mtim};
        ::futimens(fd, times);
    }
    // close() can report a delayed write error, so it precedes any change to the old file.
    if (::close(fd) != 0) {
        report(name_, "write error", errno);
        return false;
    }
    if (!temporary_.empty() && replaces_ && !backup_suffix_.empty()) {
        // A second name of the old file, made under a temporary name and
        // renamed over the backup: the old file keeps its mode and times,
        // and a backup from before stays until the new one is in place.
        const std::string backup = target_ + backup_suffix_;
        std::string link = backup + ".qoriconv-XXXXXX";
        // Used only to find a free name: link() refuses an existing one, so the placeholder is
        // removed first.
        const int placeholder = ::mkstemp(link.data());
        if (placeholder < 0) {
            report(backup, "cannot make the backup", errno);
            return false;
        }
        ::close(placeholder);
        ::unlink(link.c_str());
        if (::link(target_.c_str(), link.c_str()) != 0) {
            report(backup, "cannot make the backup", errno);
            return false;
        }
        if (::rename(link.c_str(), backup.c_str()) != 0) {
            report(backup, "cannot make the backup", errno);
            ::unlink(link.c_str());
            return false;
        }
    }
    if (!temporary_.empty()) {
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            report(name_, "cannot replace", errno);
            return false;
        }
        temporary_.clear();
    }
    return true;
}

}  // namespace qoriconv
