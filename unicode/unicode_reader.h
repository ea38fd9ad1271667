// What an encoder core asks of the reader of a Unicode encoding form: the next
// item of the input (a character, a byte-order mark, a hex form to restore, a
// bad unit, or input that ends inside a character), a look at the character
// after the current one, the restoring of a hex form, and the reader's
// settings of a fresh conversion. Each form (UTF-16, UTF-8) has one reader;
// each byte form one encoder core, which any reader can drive.
#ifndef QOR_UNICODE_READER_H
#define QOR_UNICODE_READER_H

#include <qor/icv.h>

#include <cstddef>
#include <cstdint>

// Working copies of a caller's four cursors.
struct qor_cursors {
    const unsigned char *in;
    size_t inleft;
    unsigned char *out;
    size_t outleft;
};

enum qor_read_kind {
    QOR_READ_CHAR,       // a character: cp, consumed (length bytes)
    QOR_READ_SKIP,       // a byte-order mark, consumed; nothing to write
    QOR_READ_HEX,        // a hex form to restore begins here; nothing consumed
    QOR_READ_ILLEGAL,    // a unit that cannot be (part of) a character, consumed
    QOR_READ_TRUNCATED,  // the input ends inside a character; nothing consumed
};

struct qor_read {
    qor_read_kind kind;
    uint32_t cp;     // QOR_READ_CHAR: the code point
    int32_t length;  // QOR_READ_CHAR, QOR_READ_ILLEGAL: the bytes consumed
};

struct qor_unicode_reader {
    // Reads the next item at c, which has input left, and moves c past what
    // it consumed. Changes the state only at the start of the input (after
    // open or reset), where it takes a byte-order mark.
    void (*next)(icv_state *st, qor_cursors *c, qor_read *r);
    // The code point of the item after the one just read, when a whole
    // character lies there: 1 and *cp set. 0 when the input ends before one
    // (more input may complete it), -1 when what follows is no character.
    int (*peek)(const icv_state *st, const qor_cursors *c, uint32_t *cp);
    // Restores the hex form that next reported at c: 1 restored, with c past
    // the form and the byte written, or -1 with errno E2BIG.
    long (*restore)(icv_state *st, qor_cursors *c);
    // The reader's settings after open and after a reset request: the start
    // of the input to come.
    void (*reset)(icv_state *st);
};

// A character (cp) or an illegal unit of length bytes at c, which moves
// past it.
inline void qor_read_take(qor_cursors *c, qor_read *r, qor_read_kind kind, uint32_t cp,
                          int32_t length) {
    r->kind = kind;
    r->cp = cp;
    r->length = length;
    c->in += length;
    c->inleft -= static_cast<size_t>(length);
}

// The restore step of a reader whose restorer (__restore_hex_ascii or
// __restore_hex_ucs) expects the form's first character, of first bytes,
// consumed: c moves past the form only when it is restored.
inline long qor_reader_restore(long (*restorer)(const unsigned char **, size_t *, unsigned char **,
                                                size_t *, icv_state *),
                               size_t first, icv_state *st, qor_cursors *c) {
    const unsigned char *in = c->in + first;
    size_t inleft = c->inleft - first;
    const long r = restorer(&in, &inleft, &c->out, &c->outleft, st);
    if (r == 1) {
        c->in = in;
        c->inleft = inleft;
    }
    return r;
}

#endif
