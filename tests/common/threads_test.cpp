// Eight threads convert at the same time, each on states of its own and
// through the one-shot conversion, over one shared input. Built with
// ThreadSanitizer, which fails the run on any data race; each thread also
// checks that it gets what one thread alone gets.
#include <qor/icv.h>

#include <cerrno>
#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// ASCII, katakana, both planes, a composed pair, characters above U+FFFF,
// unmapped positions, illegal bytes and a bad pair.
bytes make_input() {
    const bytes piece = {'a',  0x82, 0xA0, 0x82, 0xF5, 0xB1, 0xF0, 0x40, 0x87, 0xA0,
                         0x82, 0xFA, 0xFC, 0xF5, 0x80, 'I',  'L',  '-',  '-',  '4',
                         '1',  0x82, 0x20, 0xE0, 0x9F, 0xFD, 0x81, 0xFC, '\n'};
    bytes in;
    for (int i = 0; i < 40; ++i) {
        in.insert(in.end(), piece.begin(), piece.end());
    }
    return in;
}

struct outcome {
    bytes out;
    size_t result;
    int error;
};

// Converts in whole calls of `split` input bytes and `room` output bytes,
// retrying after E2BIG and EINVAL as a host does.
outcome convert(const bytes &in, int flags, size_t split, size_t room) {
    icv_state *st = _icv_open_attr(flags, nullptr);
    outcome o{{}, 0, 0};
    if (st == ICV_OPEN_FAILED) {
        o.error = errno;
        return o;
    }
    size_t pos = 0;
    size_t end = split < in.size() ? split : in.size();
    bytes buffer(room);
    for (;;) {
        const size_t pos_before = pos;
        const unsigned char *ip = in.data() + pos;
        size_t inleft = end - pos;
        unsigned char *op = buffer.data();
        size_t outleft = buffer.size();
        const size_t r = _icv_iconv(st, &ip, &inleft, &op, &outleft);
        const int error = errno;
        o.out.insert(o.out.end(), buffer.data(), op);
        pos = static_cast<size_t>(ip - in.data());
        const bool more = end < in.size();
        if (r != static_cast<size_t>(-1) || error == EINVAL) {
            if (!more) {
                o.result = r;
                o.error = r == static_cast<size_t>(-1) ? error : 0;
                break;
            }
            end = end + split < in.size() ? end + split : in.size();
        } else if (error == E2BIG) {
            if (pos == pos_before) {
                buffer.resize(2 * buffer.size());  // not even one character fits
            }
        } else {
            o.result = r;
            o.error = error;
            break;
        }
    }
    _icv_close(st);
    return o;
}

outcome one_shot(const bytes &in, int flags) {
    bytes out(4 * in.size() + 16);
    size_t inlen = in.size();
    size_t outlen = out.size();
    const size_t r = _icv_iconvstr(in.data(), &inlen, out.data(), &outlen, flags);
    const int error = r == static_cast<size_t>(-1) ? errno : 0;
    out.resize(out.size() - outlen);
    return {out, r, error};
}

// A hex text that fails for lack of room is counted, and counted again when
// it is retried, so under ICV_FLAG_NON_IDENTICAL_REPLACE_HEX the count of a
// conversion in small pieces may be higher.
bool same(const outcome &a, const outcome &b, int flags = 0) {
    const bool counts_once = (flags & ICV_FLAG_NON_IDENTICAL_REPLACE_HEX) == 0;
    return a.out == b.out && a.error == b.error && (!counts_once || a.result == b.result);
}

}  // namespace

int main() {
    const bytes input = make_input();
    // Policies under which a split input converts as one call does.
    const int flags[8] = {0x0100, 0x0200, 0x0900, 0x1100, 0x1200, 0x4200, 0x0300, 0x0000};
    std::vector<outcome> alone;
    for (int f : flags) {
        alone.push_back(convert(input, f, input.size(), 4 * input.size() + 16));
    }
    const outcome shot_plain = one_shot(input, 0);
    const outcome shot_replace = one_shot(input, ICV_FLAG_REPLACE_INVALID);

    constexpr int thread_count = 8;
    constexpr int rounds = 40;
    std::latch start(thread_count);
    std::vector<std::string> failures(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < rounds; ++round) {
                const int i = (t + round) % thread_count;
                const size_t split = 1 + static_cast<size_t>((t * 7 + round * 13) % 97);
                const size_t room = 1 + static_cast<size_t>((t * 5 + round * 3) % 61);
                if (!same(convert(input, flags[i], split, room), alone[i], flags[i])) {
                    failures[t] = "split conversion differs, flags " + std::to_string(flags[i]);
                }
                if (!same(one_shot(input, 0), shot_plain) ||
                    !same(one_shot(input, ICV_FLAG_REPLACE_INVALID), shot_replace)) {
                    failures[t] = "one-shot conversion differs";
                }
            }
        });
    }
    for (std::thread &th : threads) {
        th.join();
    }
    int failed = 0;
    for (int t = 0; t < thread_count; ++t) {
        if (!failures[t].empty()) {
            std::fprintf(stderr, "thread %d: %s\n", t, failures[t].c_str());
            failed = 1;
        }
    }
    return failed;
}
