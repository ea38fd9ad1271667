#include "qoriconv_pieces.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "euc_iso2022jp_structure.h"
#include "qoriconv_messages.hpp"

namespace qoriconv {
namespace {

// The input of one piece: the most a worker holds is its output.
constexpr std::uint64_t piece_size = std::uint64_t{4} << 20;
// How far past the piece size a line end is looked for, a block at a time.
constexpr std::size_t scan_block = 64 * 1024;

// Reads up to n bytes at `at` (fewer at the end of the file); -1 on an error.
ssize_t read_at(int fd, unsigned char *to, std::uint64_t at, std::uint64_t n) {
    return ::pread(fd, to, static_cast<std::size_t>(n), static_cast<off_t>(at));
}

// Where the piece from `begin` ends: after the first line feed at or past
// begin + piece_size, or the end of the file.
std::uint64_t cut_after(int fd, std::uint64_t begin, std::uint64_t size) {
    std::vector<unsigned char> block(scan_block);
    for (std::uint64_t at = begin + piece_size; at < size;) {
        const ssize_t n =
            read_at(fd, block.data(), at, std::min<std::uint64_t>(block.size(), size - at));
        if (n <= 0) {
            break;  // the file is read as one piece from here: its errors come then
        }
        if (const void *lf = std::memchr(block.data(), '\n', static_cast<std::size_t>(n))) {
            return at +
                   static_cast<std::uint64_t>(static_cast<const unsigned char *>(lf) -
                                              block.data()) +
                   1;
        }
        at += static_cast<std::uint64_t>(n);
    }
    return size;
}

// ISO-2022-JP-2004. The set in force at a byte is that of the last whole
// designation before it, or ASCII at the start of the text: the decoder reads
// ESC first in every set and never takes it into a pair, and an ESC that
// begins no designation is illegal alone and changes nothing. A piece starts
// after a line feed read with ASCII in force, so that it reads on as the
// whole file would from there; its own start is such a place.
namespace iso = qor_iso2022jp;

// The designation that begins at p (an ESC) with n bytes from p on, or null.
const iso::designation *designation_at(const unsigned char *p, std::size_t n) {
    for (const iso::designation &d : iso::DESIGNATIONS) {
        if (n > d.length && std::memcmp(p + 1, d.bytes, d.length) == 0) {
            return &d;
        }
    }
    return nullptr;
}

// The set in force at `at` (begin < at), from the last designation that
// begins in [begin, at): its set, and in `past` where it ends (at or beyond
// `at` when it ends there). Read back a block at a time from `at`. False on a
// read error.
bool set_before(int fd, std::uint64_t begin, std::uint64_t at, std::uint64_t size,
                std::uint32_t &set, std::uint64_t &past) {
    std::vector<unsigned char> block(scan_block + iso::DESIGNATION_MAX);
    set = iso::SET_ASCII;
    past = at;
    for (std::uint64_t hi = at; hi > begin;) {
        const std::uint64_t lo = hi - std::min<std::uint64_t>(scan_block, hi - begin);
        // The block and the bytes of a designation that begins at its end.
        const std::uint64_t want =
            std::min<std::uint64_t>(hi - lo + iso::DESIGNATION_MAX, size - lo);
        const ssize_t n = read_at(fd, block.data(), lo, want);
        if (n < 0 || static_cast<std::uint64_t>(n) != want) {
            return false;
        }
        for (std::size_t end = static_cast<std::size_t>(hi - lo); end > 0;) {
            const void *esc = memrchr(block.data(), iso::ESC, end);
            if (esc == nullptr) {
                break;
            }
            const auto *p = static_cast<const unsigned char *>(esc);
            const auto i = static_cast<std::size_t>(p - block.data());
            if (const iso::designation *d = designation_at(p, static_cast<std::size_t>(n) - i)) {
                set = d->set;
                past = std::max<std::uint64_t>(at, lo + i + 1 + d->length);
                return true;
            }
            end = i;
        }
        hi = lo;
    }
    return true;
}

// Where the ISO-2022-JP-2004 piece from `begin` ends: after the first line
// feed at or past begin + piece_size that is read with ASCII in force, or
// the end of the file.
std::uint64_t cut_after_ascii_line_end(int fd, std::uint64_t begin, std::uint64_t size) {
    if (begin + piece_size >= size) {
        return size;
    }
    std::uint32_t set = iso::SET_ASCII;
    std::uint64_t at = 0;
    if (!set_before(fd, begin, begin + piece_size, size, set, at)) {
        return size;
    }
    std::vector<unsigned char> block(scan_block);
    while (at < size) {
        const ssize_t n =
            read_at(fd, block.data(), at, std::min<std::uint64_t>(block.size(), size - at));
        if (n <= 0) {
            break;
        }
        const auto got = static_cast<std::size_t>(n);
        const bool last = at + got == size;
        std::size_t next = got;  // where the next block starts
        for (std::size_t i = 0; i < got;) {
            const unsigned char *p = block.data() + i;
            const auto *esc = static_cast<const unsigned char *>(std::memchr(p, iso::ESC, got - i));
            const std::size_t stretch =
                esc == nullptr ? got - i : static_cast<std::size_t>(esc - p);
            if (set == iso::SET_ASCII) {
                if (const void *lf = std::memchr(p, '\n', stretch)) {
                    return at +
                           static_cast<std::uint64_t>(static_cast<const unsigned char *>(lf) -
                                                      block.data()) +
                           1;
                }
            }
            if (esc == nullptr) {
                break;
            }
            const auto e = static_cast<std::size_t>(esc - block.data());
            if (!last && e > 0 && got - e < iso::DESIGNATION_MAX) {
                next = e;  // the designation may go on in the next block
                break;
            }
            const iso::designation *d = designation_at(esc, got - e);
            if (d != nullptr) {
                set = d->set;
            }
            i = e + 1 + (d != nullptr ? d->length : 0);
        }
        at += next;
    }
    return size;
}

struct piece_result {
    std::vector<unsigned char> bytes;
    tally counts;
    int status = exit_ok;
    std::string messages;
};

// Makes the conversion of a piece after the first go on as one that has
// converted text: a line feed, whose output is left out (the UTF-16 mark
// with it, and a UTF-8 mark at the piece's start is a character then).
bool start_past_the_text_start(qor_iconv_t cd) {
    char lf = '\n';
    char *in = &lf;
    std::size_t inleft = 1;
    char written[16];
    char *to = written;
    std::size_t left = sizeof written;
    return qor_iconv(cd, &in, &inleft, &to, &left) != static_cast<std::size_t>(-1) && inleft == 0;
}

}  // namespace

bool can_cut(const std::string &from) {
    return from == "Shift_JIS-2004" || from == "EUC-JIS-2004" || from == "UTF-8" ||
           from == "ISO-2022-JP-2004";
}

bool worth_cutting(const input_file &in, std::uint64_t &size) {
    struct stat file;
    if (::fstat(in.fd, &file) != 0 || !S_ISREG(file.st_mode) || ::lseek(in.fd, 0, SEEK_CUR) != 0) {
        return false;
    }
    size = static_cast<std::uint64_t>(file.st_size);
    return size >= 2 * piece_size;
}

int convert_in_pieces(const std::string &from, const std::string &to, int flags,
                      const input_file &in, std::uint64_t size, const stream_settings &settings,
                      unsigned jobs, output &out, tally &counts) {
    std::mutex lock;
    std::condition_variable turn_changed;
    std::uint64_t next_begin = 0;  // where the next piece to take starts
    std::size_t next_index = 0;    // its number
    std::size_t turn = 0;          // the piece whose output goes out next
    bool stopped = false;          // a piece failed: no more go out
    int status = exit_ok;
    if (settings.meter != nullptr) {
        settings.meter->start(in.name, size);
    }
    const auto work = [&] {
        // One conversion a worker, reset after each piece.
        const qor_iconv_t cd = qor_iconv_open_flags(to.c_str(), from.c_str(), flags);
        piece_result result;  // its output buffer kept from piece to piece
        for (;;) {
            input_file part = in;
            part.part = true;
            std::size_t index = 0;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (stopped || next_begin >= size) {
                    break;
                }
                index = next_index++;
                part.begin = next_begin;
                next_begin = from == "ISO-2022-JP-2004"
                                 ? cut_after_ascii_line_end(in.fd, part.begin, size)
                                 : cut_after(in.fd, part.begin, size);
                part.length = next_begin - part.begin;
            }
            result.bytes.clear();
            result.counts = tally{};
            result.status = exit_ok;
            {
                message_buffer said;
                if (cd == reinterpret_cast<qor_iconv_t>(-1)) {
                    std::fprintf(messages(), "qoriconv: %s\n", qor_iconv_last_error());
                    result.status = exit_failure;
                } else if (index > 0 && !start_past_the_text_start(cd)) {
                    std::fprintf(messages(), "qoriconv: %s: cannot start a piece\n",
                                 in.name.c_str());
                    result.status = exit_failure;
                } else {
                    output memory(-1, out.name(), std::size_t{1} << 20);
                    memory.set_sink(&result.bytes);
                    stream_settings own = settings;
                    own.meter = nullptr;
                    result.status = convert_inputs(cd, {part}, own, memory, result.counts);
                }
                result.messages = said.text();
            }
            std::unique_lock<std::mutex> hold(lock);
            turn_changed.wait(hold, [&] { return turn == index || stopped; });
            if (stopped) {
                break;
            }
            if (settings.meter != nullptr && !result.messages.empty()) {
                settings.meter->clear();
            }
            std::fputs(result.messages.c_str(), messages());
            if (!out.put(result.bytes.data(), result.bytes.size())) {
                result.status = exit_failure;
            }
            counts += result.counts;
            if (settings.meter != nullptr) {
                settings.meter->advance(part.length);
            }
            ++turn;
            if (result.status != exit_ok) {
                status = result.status;
                stopped = true;
            }
            turn_changed.notify_all();
        }
        if (cd != reinterpret_cast<qor_iconv_t>(-1)) {
            qor_iconv_close(cd);
        }
    };
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < jobs; ++i) {
        workers.emplace_back(work);
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
    if (!out.finish()) {
        status = exit_failure;
    }
    return status;
}

}  // namespace qoriconv
