/*
 * qor-iconv: the interface of a conversion module.
 *
 * A module converts one pair of encodings. Its host opens a conversion
 * state with _icv_open or _icv_open_attr, passes that state to every
 * _icv_iconv and _icv_iconvctl call, and releases it with _icv_close.
 * _icv_iconvstr converts one whole string without a handle.
 *
 * Cursors are passed by reference everywhere: the input pointer, the input
 * bytes left, the output pointer and the output bytes left. A routine moves
 * its caller's cursors only once its whole unit of work (a code point, a
 * character, a replacement text, a restored byte) has succeeded.
 *
 * Results: convert calls return a count or (size_t)-1; writers and policy
 * handlers 0 or -1; restorers 1 (restored), 0 (not restored) or -1; the
 * open operations the state or ICV_OPEN_FAILED. Every failure sets errno:
 * E2BIG (no output room), EILSEQ (illegal input), EINVAL (input ends inside
 * a character), EBADF (close of a null state), ENOMEM (no memory for a
 * state) or ENOTSUP (a refused control request). Nothing is logged.
 *
 * Usable from C and C++.
 */
#ifndef QOR_ICV_H
#define QOR_ICV_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define QOR_ICV_EXPORT __attribute__((visibility("default")))
#else
#define QOR_ICV_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Flag bits of icv_state.flags. Bits not listed have no effect on
 * conversion; the open operations and ICV_CTL_SET_FLAGS store the whole
 * word unchanged. With every bit clear, illegal and truncated input fail
 * the call and characters without a mapping become U+FFFD. */
enum {
    /* the one-shot conversion converts NUL bytes instead of stopping */
    ICV_FLAG_NUL_IS_DATA = 0x0001,
    /* truncated input, and illegal input when neither ICV_FLAG_ILLEGAL_DISCARD
     * nor ICV_FLAG_ILLEGAL_REPLACE_HEX is set, becomes replacement_char */
    ICV_FLAG_REPLACE_INVALID = 0x0002,
    /* illegal bytes are dropped */
    ICV_FLAG_ILLEGAL_DISCARD = 0x0100,
    /* an illegal byte becomes "IL--" and its two upper-case hex digits */
    ICV_FLAG_ILLEGAL_REPLACE_HEX = 0x0200,
    /* "IL--XX" in the input becomes the byte 0xXX */
    ICV_FLAG_ILLEGAL_RESTORE_HEX = 0x0400,
    /* characters without an identical mapping are dropped */
    ICV_FLAG_NON_IDENTICAL_DISCARD = 0x0800,
    /* each byte of a character without an identical mapping becomes "NI--XX" */
    ICV_FLAG_NON_IDENTICAL_REPLACE_HEX = 0x1000,
    /* "NI--XX" in the input becomes the byte 0xXX */
    ICV_FLAG_NON_IDENTICAL_RESTORE_HEX = 0x2000,
    /* characters without an identical mapping go to the non-identical
     * handler instead of becoming U+FFFD; alone, it drops them */
    ICV_FLAG_NON_IDENTICAL_ALTERNATE = 0x4000,
    /* where no other non-identical flag is set: a character without an
     * identical mapping (a code point without a code; decoding, a code
     * without a character) fails the call with EILSEQ, the cursors at its
     * start, instead of becoming the replacement character. A character
     * written as a code of the same meaning (a substitute) is no such
     * failure. */
    ICV_FLAG_NON_IDENTICAL_FAIL = 0x8000
};

/* Flag groups tested by the conversion loop and the policy handlers. */
enum {
    ICV_ILLEGAL_POLICY_MASK =
        ICV_FLAG_ILLEGAL_DISCARD | ICV_FLAG_ILLEGAL_REPLACE_HEX | ICV_FLAG_REPLACE_INVALID,
    ICV_NON_IDENTICAL_POLICY_MASK = ICV_FLAG_NON_IDENTICAL_DISCARD |
                                    ICV_FLAG_NON_IDENTICAL_REPLACE_HEX |
                                    ICV_FLAG_NON_IDENTICAL_ALTERNATE,
    ICV_RESTORE_HEX_MASK = ICV_FLAG_ILLEGAL_RESTORE_HEX | ICV_FLAG_NON_IDENTICAL_RESTORE_HEX
};

/* Control requests of _icv_iconvctl. The argument points to an int; a null
 * argument to a request that reads or stores it fails with EINVAL, a null
 * state with EBADF. Other request numbers do nothing and return 0. */
enum {
    ICV_CTL_GET_FLAGS = 1,     /* stores the flag word and returns it */
    ICV_CTL_GET_DISCARD = 2,   /* stores 1 if either discard bit is set, else 0 */
    ICV_CTL_GET_ALTERNATE = 3, /* stores 1 if ICV_FLAG_NON_IDENTICAL_ALTERNATE is set */
    ICV_CTL_SET_FLAGS = 4,     /* the flag word becomes *arg, every bit */
    ICV_CTL_SET_DISCARD = 5,   /* *arg != 0: flags = 0x0900; *arg == 0: clear 0x0900 */
    ICV_CTL_SET_ALTERNATE = 6, /* refused: -1 with errno ENOTSUP */
    ICV_CTL_GET_QUERY_WORD = 7 /* stores query_word */
};

/* Kind argument of the hex writers: the value chooses the letters, the
 * continuation bit marks a further byte of one replacement, before which no
 * escape-sequence prefix is written. */
enum {
    ICV_HEX_ILLEGAL = 0,       /* "IL--" */
    ICV_HEX_NON_IDENTICAL = 1, /* "NI--" */
    ICV_HEX_CONTINUATION = 0x10
};

/* The last input bytes of a module with ISO-2022-JP input, oldest first.
 * Invariant: 0 <= fill <= 8; when full it keeps the last 8 bytes stored. */
typedef struct esc_buffer {
    uint8_t history[8];
    int8_t fill;
} esc_buffer;

/* Kinds of fault a convert call meets. */
enum {
    ICV_FAULT_NONE = 0,
    /* input that is no character: a unit that cannot be (part of) one, or a
     * sequence with the form of a character but none at its place */
    ICV_FAULT_ILLEGAL = 1,
    /* the input ends inside a character */
    ICV_FAULT_TRUNCATED = 2,
    /* a character without an identical mapping: a code point without a
     * code; decoding, a code without a character */
    ICV_FAULT_UNMAPPED = 3
};

/* One fault, placed in the input and output of the call that met it. */
typedef struct icv_fault {
    int32_t kind;  /* ICV_FAULT_*; NONE when there was none */
    size_t offset; /* input bytes of the call before its first byte */
    size_t length; /* its input bytes */
    size_t output; /* output bytes the call had written before it */
} icv_fault;

/* What one convert call met (_icv_report). A fault in the character at
 * which a call stops may be `first` or `first_unmapped` (on EILSEQ and
 * EINVAL it always is `first`), but is in no count: the counts are of the
 * faults the call got past. */
typedef struct icv_report {
    icv_fault first;          /* the first fault of any kind */
    icv_fault first_unmapped; /* the first ICV_FAULT_UNMAPPED */
    size_t illegal;           /* illegal spans dropped or replaced */
    size_t truncated;         /* characters cut by the end of the input, replaced */
    size_t unmapped;          /* characters without an identical mapping dropped or replaced */
    size_t substituted;       /* characters written as a code of the same meaning */
} icv_report;

/* Where a convert call started, and what it has met so far. */
typedef struct icv_call_record {
    const unsigned char *in_start;
    const unsigned char *out_start;
    icv_report report;
} icv_call_record;

/* One open conversion. Every field but flags is zero after __icv_open_attr;
 * _icv_open_attr then makes the output settings of the converter. */
typedef struct icv_state {
    uint32_t shift_state;         /* bits 0-7: the ISO-2022-JP set in force, of the
                                     input or the output; bits 8-15, encoders: a base
                                     letter held back for a mark (x0213_encoder.h) */
    uint32_t bom_written;         /* 0 or 1: the byte-order mark is part of the output */
    int32_t byte_order;           /* 1 little-endian, anything else big-endian */
    uint64_t non_identical_count; /* non-identical conversions since open */
    int32_t flags;                /* ICV_FLAG_* */
    uint32_t replacement_char;    /* written in place of invalid input */
    int32_t query_word;           /* reported by ICV_CTL_GET_QUERY_WORD */
    int32_t string_mode;          /* 1 on the private state of _icv_iconvstr */
    esc_buffer *esc_history;      /* null unless the module keeps a history */
    icv_call_record call;         /* the current or last convert call */
} icv_state;

/* What the open operations return when they fail (errno ENOMEM). */
#define ICV_OPEN_FAILED ((icv_state *)(intptr_t)-1)

/* ---- Host entry points ------------------------------------------------ */

/* Open with all flags clear. */
QOR_ICV_EXPORT icv_state *_icv_open(void);
/* Open with a flag word; the second argument is ignored. */
QOR_ICV_EXPORT icv_state *_icv_open_attr(int flags, void *reserved);
/* Release a state; a null state sets errno to EBADF. */
QOR_ICV_EXPORT void _icv_close(icv_state *st);
/* Convert. A null inbuf, or a null *inbuf, is the reset request: with
 * output arguments it first writes what ends the output (a base letter an
 * encoder holds back for a mark, ESC ( B when ISO-2022-JP output is in
 * another set), or fails with E2BIG writing nothing; without them that is
 * dropped. Then the state is that of a fresh conversion (the next UTF-16
 * output starts with the byte-order mark again); it returns 0. Otherwise
 * returns the state's non_identical_count, or (size_t)-1 with errno set
 * and the cursors at the start of the failing character. */
QOR_ICV_EXPORT size_t _icv_iconv(icv_state *st, const unsigned char **inbuf, size_t *inleft,
                                 unsigned char **outbuf, size_t *outleft);
/* Read or change the flag word by request number (ICV_CTL_*). */
QOR_ICV_EXPORT int _icv_iconvctl(icv_state *st, int request, int *arg);
/* Makes shift_state and the history_size bytes at history what st carries
 * to the next call: 0, or -1 with errno EINVAL, changing nothing, for a
 * shift state that the module's loop never leaves between calls, a
 * history_size outside 0 to 8, or a history for a module that keeps none. */
QOR_ICV_EXPORT int _icv_set_state(icv_state *st, uint32_t shift_state, const unsigned char *history,
                                  int history_size);
/* Stores what the last convert call on st met (a reset request included,
 * which meets nothing) in *report: 0, or -1 with errno EINVAL for a null
 * report. Before the first call every field is 0. */
QOR_ICV_EXPORT int _icv_report(const icv_state *st, icv_report *report);
/* Convert one string on a private state. Only ICV_FLAG_NUL_IS_DATA,
 * ICV_FLAG_REPLACE_INVALID, ICV_FLAG_ILLEGAL_REPLACE_HEX and
 * ICV_FLAG_ILLEGAL_RESTORE_HEX of flags count; under the hex flag a
 * character cut by the end of the string becomes the hex text of its bytes.
 * Lowers *inlen by the bytes consumed and *outlen by the bytes written. */
QOR_ICV_EXPORT size_t _icv_iconvstr(const unsigned char *in, size_t *inlen, unsigned char *out,
                                    size_t *outlen, int flags);

/* ---- Common library ---------------------------------------------------- */

/* Allocate a state holding flags, every other field zero. */
QOR_ICV_EXPORT icv_state *__icv_open_attr(int flags);

/* Error-policy handlers. The byte count n says how many bytes before *in
 * the bad sequence or the character occupies. */
QOR_ICV_EXPORT long __icv_illegal(const unsigned char **in, size_t *inleft, unsigned char **out,
                                  size_t *outleft, icv_state *st, int32_t n);
QOR_ICV_EXPORT long __icv_invalid(const unsigned char **in, unsigned char **out, size_t *outleft,
                                  icv_state *st);
QOR_ICV_EXPORT long __icv_non_identical(const unsigned char **in, unsigned char **out,
                                        size_t *outleft, icv_state *st, int32_t n);

/* The seam to the converter unit: each module defines these two for its own
 * output encoding. */
QOR_ICV_EXPORT long __replace_hex(int byte, const unsigned char **in, unsigned char **out,
                                  size_t *outleft, icv_state *st, int kind);
QOR_ICV_EXPORT long __replace_invalid(const unsigned char **in, unsigned char **out,
                                      size_t *outleft, icv_state *st);

/* Replacement writers for Unicode output, in the form of the module's
 * writer (UTF-16 or UTF-8). */
QOR_ICV_EXPORT long __replace_hex_utf32(int byte, const unsigned char **in, unsigned char **out,
                                        size_t *outleft, icv_state *st, int kind);
QOR_ICV_EXPORT long __replace_invalid_utf32(const unsigned char **in, unsigned char **out,
                                            size_t *outleft, icv_state *st);

/* Hex restorers. The caller has consumed the first character of a possible
 * form; "IL--XX" or "NI--XX" must lie wholly within the input. */
QOR_ICV_EXPORT long __restore_hex_ascii(const unsigned char **in, size_t *inleft,
                                        unsigned char **out, size_t *outleft, icv_state *st);
QOR_ICV_EXPORT long __restore_hex_ucs(const unsigned char **in, size_t *inleft, unsigned char **out,
                                      size_t *outleft, icv_state *st);

/* Replacement writers for byte output. The ISO-2022-JP writers read
 * shift_state and never store into it: after a call that wrote ESC ( J the
 * output is in JIS X 0201 Roman, after ESC $ B in JIS X 0208, whatever
 * shift_state holds; keeping it in step is the calling module's job. */
QOR_ICV_EXPORT long __replace_hex_ascii(int byte, const unsigned char **in, unsigned char **out,
                                        size_t *outleft, icv_state *st, int kind);
QOR_ICV_EXPORT long __replace_hex_iso2022jp(int byte, const unsigned char **in, unsigned char **out,
                                            size_t *outleft, icv_state *st, int kind);
QOR_ICV_EXPORT long __replace_invalid_ascii(unsigned char **out, size_t *outleft, icv_state *st);
QOR_ICV_EXPORT long __replace_invalid_iso2022jp(unsigned char **out, size_t *outleft,
                                                icv_state *st);

/* Escape-sequence history. */
QOR_ICV_EXPORT void __clearbuf(esc_buffer *buf);
QOR_ICV_EXPORT void __putbuf(esc_buffer *buf, int byte);
QOR_ICV_EXPORT int __cmpbuf(const esc_buffer *buf, const unsigned char *seq, size_t len);
QOR_ICV_EXPORT long __next_of_esc_seq(const unsigned char **in, unsigned char **out,
                                      size_t *outleft, icv_state *st, int kind);

#ifdef __cplusplus
}
#endif

#endif /* QOR_ICV_H */
