#include "qoriconv_pieces.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "qoriconv_messages.hpp"

namespace qoriconv {
namespace {

// The input of one piece: the most a worker holds is its output.
constexpr std::uint64_t piece_size = std::uint64_t{4} << 20;
// How far past the piece size a line end is looked for, a block at a time.
constexpr std::size_t scan_block = 64 * 1024;

// Where the piece from `begin` ends: after the first line feed at or past
// begin + piece_size, or the end of the file.
std::uint64_t cut_after(int fd, std::uint64_t begin, std::uint64_t size) {
    std::vector<unsigned char> block(scan_block);
    for (std::uint64_t at = begin + piece_size; at < size;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
        const ssize_t n = ::pread(fd, block.data(), want, static_cast<off_t>(at));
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
    return from == "Shift_JIS-2004" || from == "EUC-JIS-2004" || from == "UTF-8";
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
                next_begin = cut_after(in.fd, part.begin, size);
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
