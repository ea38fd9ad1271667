// The plain encode loop: one item of the reader at a time. Modules run the
// common characters faster themselves and come here for everything else;
// this loop is also the reference their fast paths are tested against.
//
// Invariants kept here:
// - The caller's cursors are written back only after a whole item, so after
//   any failure they stand at its start and everything before is delivered.
// - A pending base letter (see the header) goes out before whatever follows
//   it unless that is its mark; writing it is a step of its own that moves
//   only the output cursors.
// - Apart from the pending letter, the byte form's state and the reader's
//   start, nothing of the input is kept in the state between calls.
#include "x0213_encoder.h"

#include <cerrno>

namespace {

// The step's result.
enum class step { done, end_of_input, failed };

unsigned pending_letter(const icv_state *st) {
    return st->shift_state >> QOR_X0213_PENDING_SHIFT;
}
void set_pending_letter(icv_state *st, unsigned k_plus_1) {
    st->shift_state =
        (st->shift_state & QOR_X0213_FORM_STATE_MASK) | (k_plus_1 << QOR_X0213_PENDING_SHIFT);
}

// The own code of the pending letter.
uint16_t pending_code(const icv_state *st) {
    return _qor_x0213_rev_bases[pending_letter(st) - 1].own;
}

// Stores code through the writer: true, or false with errno E2BIG. A code
// the byte form cannot write is a failure of the caller's making and never
// reaches here (see character()).
bool put(const qor_code_writer *w, icv_state *st, qor_cursors &c, uint16_t code) {
    return w->put(st, &c, code) == QOR_PUT_DONE;
}

// A character without a code of its own (n input bytes, before c.in): its
// substitute, when it has one and no non-identical policy is set, else the
// unmapped point.
bool unmapped(const qor_code_writer *w, icv_state *st, qor_cursors &c, const qor_x0213_code &k,
              int32_t n) {
    if (k.kind == QOR_X0213_SUBSTITUTE && (st->flags & ICV_NON_IDENTICAL_POLICY_MASK) == 0) {
        // The way back gives another code point: not identical.
        const qor_put_result r = w->put(st, &c, k.code);
        if (r == QOR_PUT_NO_ROOM) {
            return false;
        }
        if (r == QOR_PUT_DONE) {
            qor_policy::count_non_identical(st);
            qor_report::substituted(st);
            return true;
        }
    }
    return qor_policy::unmapped(st, c, n);
}

// A character cp of n input bytes, already consumed, with nothing pending.
bool character(const qor_unicode_reader *reader, const qor_code_writer *w, icv_state *st,
               qor_cursors &c, uint32_t cp, int32_t n) {
    qor_x0213_code k = qor_x0213_lookup(cp);
    if (k.kind == QOR_X0213_CODE) {
        const qor_put_result r = w->put(st, &c, k.code);
        if (r != QOR_PUT_NO_CODE) {
            return r == QOR_PUT_DONE;
        }
        k = {QOR_X0213_NONE, 0, 0};
    }
    if (k.kind != QOR_X0213_BASE) {
        return unmapped(w, st, c, k, n);
    }
    uint32_t next = 0;
    const int seen = reader->peek(st, &c, &next);
    if (seen == 1) {
        const uint16_t pair = qor_x0213_pair_code(k.base, next);
        if (pair != 0) {
            // The letter and its mark are one character.
            qor_cursors after = c;
            qor_read r{};
            reader->next(st, &after, &r);
            if (!put(w, st, after, pair)) {
                return false;
            }
            c = after;
            return true;
        }
    } else if (seen == 0 && st->string_mode == 0) {
        // The input ends here: the mark may come with the next call.
        set_pending_letter(st, k.base + 1u);
        return true;
    }
    // Nothing more can follow in a one-shot conversion, which has no next
    // call: the letter goes out at once.
    return put(w, st, c, k.code);
}

// One item at c; *flush_first is set when a pending letter must go out
// before it (nothing is consumed then).
step one_item(const qor_unicode_reader *reader, const qor_code_writer *w, icv_state *st,
              qor_cursors &c, bool &flush_first) {
    qor_read r{};
    reader->next(st, &c, &r);
    if (pending_letter(st) != 0) {
        if (r.kind == QOR_READ_CHAR) {
            const uint16_t pair = qor_x0213_pair_code(pending_letter(st) - 1, r.cp);
            if (pair != 0) {
                if (!put(w, st, c, pair)) {
                    return step::failed;
                }
                set_pending_letter(st, 0);
                return step::done;
            }
        }
        if (r.kind == QOR_READ_TRUNCATED && (st->flags & ICV_FLAG_REPLACE_INVALID) == 0) {
            // The rest of the character may be its mark: the letter waits.
            qor_report::met(st, ICV_FAULT_TRUNCATED, c.in, c.inleft, c.out);
            errno = EINVAL;
            return step::failed;
        }
        flush_first = true;
        return step::done;
    }
    switch (r.kind) {
        case QOR_READ_SKIP:
            return step::done;
        case QOR_READ_HEX:
            if (reader->restore(st, &c) != 1) {
                return step::failed;
            }
            if (w->lost_track != nullptr) {
                w->lost_track(st);
            }
            return step::done;
        case QOR_READ_ILLEGAL:
            return qor_policy::illegal_unit(st, c, r.length) ? step::done : step::failed;
        case QOR_READ_TRUNCATED:
            qor_report::met(st, ICV_FAULT_TRUNCATED, c.in, c.inleft, c.out);
            if (qor_policy::cut_as_hex(st)) {
                const size_t n = c.inleft;
                c.in += n;
                c.inleft = 0;
                return qor_policy::cut_hex(st, c, n) ? step::end_of_input : step::failed;
            }
            return qor_policy::truncated(st, c) ? step::end_of_input : step::failed;
        case QOR_READ_CHAR:
            break;
    }
    return character(reader, w, st, c, r.cp, r.length) ? step::done : step::failed;
}

size_t reset(const qor_unicode_reader *reader, const qor_code_writer *w, icv_state *st,
             unsigned char **outbuf, size_t *outleft) {
    if (outbuf != nullptr && *outbuf != nullptr && outleft != nullptr) {
        const uint32_t before = st->shift_state;
        qor_cursors c{nullptr, 0, *outbuf, *outleft};
        if (pending_letter(st) != 0) {
            const uint16_t code = pending_code(st);
            set_pending_letter(st, 0);
            if (!put(w, st, c, code)) {
                st->shift_state = before;
                return static_cast<size_t>(-1);
            }
        }
        if (w->finish != nullptr && !w->finish(st, &c)) {
            st->shift_state = before;
            return static_cast<size_t>(-1);
        }
        *outbuf = c.out;
        *outleft = c.outleft;
    }
    // Without output arguments a pending letter, and whatever the output's
    // state would have needed to end, are dropped.
    st->shift_state = 0;
    qor_x0213_settings_reset(reader, w, st);
    return 0;
}

}  // namespace

// The byte form's own bits of shift_state: 0 alone, for the forms whose
// output has no state; ISO-2022-JP-2004 defines its own.
extern "C" __attribute__((weak)) bool qor_x0213_form_state_valid(uint32_t form_state) {
    return form_state == 0;
}

// A state between calls: the form's bits, and a pending letter that the
// reverse index has.
extern "C" bool icv_shift_state_valid(uint32_t shift_state) {
    const uint32_t letter = shift_state >> QOR_X0213_PENDING_SHIFT;
    return letter <= X0213_REV_BASE_COUNT &&
           qor_x0213_form_state_valid(shift_state & QOR_X0213_FORM_STATE_MASK);
}

qor_x0213_code qor_x0213_lookup(uint32_t cp) {
    if (cp < 0x80) {
        return {QOR_X0213_CODE, static_cast<uint16_t>(cp), 0};
    }
    uint16_t v = 0;
    if (cp <= 0xFFFF) {
        v = x0213_rev_bmp(cp);
    } else if (cp <= 0x10FFFF) {
        v = x0213_rev_nonbmp_code(cp);
    }
    if (v >= X0213_REV_BASE_FIRST && v < X0213_REV_BASE_FIRST + X0213_REV_BASE_COUNT) {
        const unsigned k = v - X0213_REV_BASE_FIRST;
        return {QOR_X0213_BASE, _qor_x0213_rev_bases[k].own, static_cast<uint8_t>(k)};
    }
    if (v != X0213_REV_NONE) {
        return {QOR_X0213_CODE, v, 0};
    }
    const uint16_t s = x0213_rev_substitute_code(cp);
    return {s != 0 ? QOR_X0213_SUBSTITUTE : QOR_X0213_NONE, s, 0};
}

void qor_x0213_settings_reset(const qor_unicode_reader *reader, const qor_code_writer *writer,
                              icv_state *st) {
    reader->reset(st);
    st->replacement_char = writer->replacement_char;
}

size_t qor_x0213_encode(const qor_unicode_reader *reader, const qor_code_writer *writer,
                        icv_state *st, const unsigned char **inbuf, size_t *inleft,
                        unsigned char **outbuf, size_t *outleft, bool one_only) {
    if (inbuf == nullptr || *inbuf == nullptr) {
        qor_report::begin(st, nullptr, nullptr);
        return reset(reader, writer, st, outbuf, outleft);
    }
    if (!one_only) {
        qor_report::begin(st, *inbuf, *outbuf);
    }
    qor_cursors c{*inbuf, *inleft, *outbuf, *outleft};
    while (c.inleft != 0) {
        const qor_cursors start = c;
        bool flush_first = false;
        const step s = one_item(reader, writer, st, c, flush_first);
        if (s == step::failed) {
            return static_cast<size_t>(-1);
        }
        if (flush_first) {
            // The pending letter is a step of its own; the item is read again.
            c = start;
            if (!put(writer, st, c, pending_code(st))) {
                return static_cast<size_t>(-1);
            }
            set_pending_letter(st, 0);
        }
        if (s == step::end_of_input) {
            c.inleft = 0;
        }
        *inbuf = c.in;
        *inleft = c.inleft;
        *outbuf = c.out;
        *outleft = c.outleft;
        if (one_only) {
            break;
        }
    }
    return static_cast<size_t>(st->non_identical_count);
}
