/*
 * qor-iconv: the loader library (libqoriconv).
 *
 * Opens conversions by the names of two encodings and drives the module that
 * converts between them, with calls shaped like iconv(3).
 *
 * Modules are found in the module directory: the folder named by the
 * environment variable QOR_ICONV_PATH when it is set and not empty (ignored
 * in set-user-ID and set-group-ID programs), otherwise the folder qor-iconv/
 * beside libqoriconv itself. The module for a conversion from FROM to TO is
 * the file FROM_TO_TO.so in that folder.
 *
 * An encoding name is 1 to 64 characters, each a letter, a digit or one of
 * '-', '_', '.', ':'. Any other name fails with EINVAL before a file name is
 * formed or a name is looked up.
 *
 * Names are matched without regard to case, and the usual aliases of the
 * family's encodings (SJIS-2004 for Shift_JIS-2004, UTF8 for UTF-8, ...)
 * stand for their canonical names, the names the module files carry. The
 * module is the file of the canonical names; failing that, the file of the
 * names as given; failing that, the one module file in the folder whose
 * names stand for the same encodings (in another case, or by another
 * alias). When several such files fit and none is named as asked, the open
 * fails with EINVAL.
 *
 * Errors are reported through errno. Failures to find or load a module also
 * leave a message for qor_iconv_last_error().
 *
 * Usable from C and C++.
 */
#ifndef QOR_QORICONV_H
#define QOR_QORICONV_H

#include <stddef.h>

#if defined(__GNUC__) || defined(__clang__)
#define QOR_ICONV_API __attribute__((visibility("default")))
#else
#define QOR_ICONV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open conversion; (qor_iconv_t)-1 stands for a failed open. */
typedef struct qor_iconv_conversion *qor_iconv_t;

/* Longest accepted encoding name. */
#define QOR_ICONV_NAME_MAX 64

/* Flag bits for qor_iconv_open_flags, QOR_ICONV_CTL_SET_FLAGS and
 * qor_iconvstr. With every bit clear, illegal and truncated input fail the
 * call and characters without a mapping become U+FFFD. */
enum {
    /* qor_iconvstr converts NUL bytes instead of stopping at the first */
    QOR_ICONV_FLAG_NUL_IS_DATA = 0x0001,
    /* truncated input, and illegal input unless one of the two flags below is
     * set, becomes U+FFFD */
    QOR_ICONV_FLAG_REPLACE_INVALID = 0x0002,
    /* illegal bytes are dropped */
    QOR_ICONV_FLAG_ILLEGAL_DISCARD = 0x0100,
    /* an illegal byte becomes "IL--" and its two upper-case hex digits */
    QOR_ICONV_FLAG_ILLEGAL_REPLACE_HEX = 0x0200,
    /* "IL--XX" in the input becomes the byte 0xXX */
    QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX = 0x0400,
    /* characters without an identical mapping are dropped */
    QOR_ICONV_FLAG_NON_IDENTICAL_DISCARD = 0x0800,
    /* each byte of a character without an identical mapping becomes "NI--XX" */
    QOR_ICONV_FLAG_NON_IDENTICAL_REPLACE_HEX = 0x1000,
    /* "NI--XX" in the input becomes the byte 0xXX */
    QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX = 0x2000,
    /* characters without an identical mapping are dropped instead of
     * becoming U+FFFD, unless another non-identical flag says otherwise */
    QOR_ICONV_FLAG_NON_IDENTICAL_ALTERNATE = 0x4000,
    /* when no other non-identical flag is set: a character without an
     * identical mapping (a code point without a code; decoding, a code
     * without a character) fails qor_iconv with EILSEQ, the cursors at its
     * start, as iconv(3) does, instead of becoming U+FFFD or '?'. A
     * character written as a code of the same meaning (a substitute such
     * as 81 60 for U+FF5E) is converted, and counted as not identical. */
    QOR_ICONV_FLAG_NON_IDENTICAL_FAIL = 0x8000
};

/* Requests of qor_iconvctl; the argument points to an int. */
enum {
    QOR_ICONV_CTL_GET_FLAGS = 1,     /* stores the flag word and returns it */
    QOR_ICONV_CTL_GET_DISCARD = 2,   /* stores 1 if either discard flag is set */
    QOR_ICONV_CTL_GET_ALTERNATE = 3, /* stores 1 if the alternate flag is set */
    QOR_ICONV_CTL_SET_FLAGS = 4,     /* the flag word becomes *arg */
    QOR_ICONV_CTL_SET_DISCARD = 5,   /* *arg != 0: both discard flags alone; 0: clears them */
    QOR_ICONV_CTL_SET_ALTERNATE = 6, /* refused: -1 with errno ENOTSUP */
    QOR_ICONV_CTL_GET_QUERY_WORD = 7 /* stores the module's query word */
};

/* Opens a conversion from fromcode to tocode with every flag clear.
 * Returns (qor_iconv_t)-1 on failure with errno:
 *   EINVAL  a name is not a valid encoding name, or no module converts the pair
 *   ELIBBAD the module file is not a loadable module or lacks an entry point
 *   ENOMEM  no memory for the conversion
 *   other   the module directory could not be determined */
QOR_ICONV_API qor_iconv_t qor_iconv_open(const char *tocode, const char *fromcode);

/* As qor_iconv_open, with a flag word (QOR_ICONV_FLAG_*). */
QOR_ICONV_API qor_iconv_t qor_iconv_open_flags(const char *tocode, const char *fromcode, int flags);

/* Converts from *inbuf, advancing the four cursors past every whole
 * character converted. Returns the number of non-identical conversions made
 * by this call, as iconv(3) does (qor_iconv_non_identical_total gives those
 * since the open), or (size_t)-1 with errno:
 *   E2BIG   no room in the output for the next character
 *   EILSEQ  illegal input at *inbuf
 *   EINVAL  the input ends inside the character at *inbuf
 *   EBADF   cd is not an open conversion
 * On failure the cursors are at the start of the character that failed;
 * qor_iconv_get_report says what the fault was and how long.
 *
 * With inbuf NULL or *inbuf NULL the call is a reset request. With outbuf
 * and *outbuf not NULL it first writes what brings the output back to its
 * initial state: a base letter held back for a combining mark that may
 * follow (the encoders), then ESC ( B when ISO-2022-JP-2004 output is in
 * another set; it fails with E2BIG, writing nothing and changing nothing,
 * when that does not fit in *outleft. Without output arguments both are
 * dropped. Then the conversion starts afresh (the next UTF-16 output begins
 * with a byte-order mark) and 0 is returned. */
QOR_ICONV_API size_t qor_iconv(qor_iconv_t cd, char **inbuf, size_t *inleft, char **outbuf,
                               size_t *outleft);

/* The number of non-identical conversions made on cd since it was opened
 * (a reset request keeps it), or (size_t)-1 with errno EBADF for a bad
 * cd. A replacement that did not fit, retried after E2BIG, is counted on
 * each try: for counts that do not depend on the buffers, see
 * qor_iconv_get_report. */
QOR_ICONV_API size_t qor_iconv_non_identical_total(qor_iconv_t cd);

/* Reads or changes the flag word of cd (QOR_ICONV_CTL_*); arg points to an
 * int. Returns what the module returns, or -1 with errno EBADF for a bad cd
 * or EINVAL for a null arg to a request that reads or stores it. */
QOR_ICONV_API int qor_iconvctl(qor_iconv_t cd, int request, void *arg);

/* What an open conversion carries from one call to the next besides its flag
 * word, the byte-order mark and the count: the set in force of an input with
 * designations (ISO-2022-JP), and the last input bytes that a module with such
 * input keeps for its hex text. After an open or a reset request every field
 * is 0. */
typedef struct qor_iconv_state {
    unsigned int shift_state;
    unsigned char history[8]; /* oldest first; history_size of them count */
    int history_size;         /* 0 to 8; always 0 for a module that keeps none */
} qor_iconv_state;

/* Stores the carried state of cd in *state. Returns 0, or -1 with errno EBADF
 * for a bad cd or EINVAL for a null state. */
QOR_ICONV_API int qor_iconv_get_state(qor_iconv_t cd, qor_iconv_state *state);

/* Makes *state the carried state of cd, so that a conversion goes on where
 * another of the same pair stood when qor_iconv_get_state read it (which is
 * the only state to give it). The flag word, the byte-order mark and the
 * count stay as they are. Returns 0, or -1 with errno EBADF for a bad cd or
 * EINVAL, changing nothing, for a null state, a history_size outside 0 to 8,
 * a history for a module that keeps none, or a shift_state that the
 * module's loop is never in between calls (the module checks it: a set
 * that no designation puts in force, a held letter the module does not
 * have, bits it does not use; a module that cannot check takes only the
 * state of a fresh conversion). */
QOR_ICONV_API int qor_iconv_set_state(qor_iconv_t cd, const qor_iconv_state *state);

/* Kinds of fault (qor_iconv_fault.kind). */
enum {
    QOR_ICONV_FAULT_NONE = 0,
    /* input that is no character: a unit that cannot be (part of) one, or a
     * sequence with the form of a character but none at its place */
    QOR_ICONV_FAULT_ILLEGAL = 1,
    /* the input ends inside a character */
    QOR_ICONV_FAULT_TRUNCATED = 2,
    /* a character without an identical mapping: a code point without a
     * code; decoding, a code without a character */
    QOR_ICONV_FAULT_UNMAPPED = 3
};

/* One fault, placed in the input and output of the qor_iconv call that met
 * it. */
typedef struct qor_iconv_fault {
    int kind;      /* QOR_ICONV_FAULT_*; every field is 0 for NONE */
    size_t offset; /* input bytes from where *inbuf stood at the call's start */
    size_t length; /* its input bytes: the span an error handler replaces */
    size_t output; /* output bytes the call had written before it */
} qor_iconv_fault;

/* What one qor_iconv call met.
 *
 * first is the first fault of any kind. When the call fails with EILSEQ or
 * EINVAL it is the fault at which it stopped, at offset inleft-consumed: an
 * illegal span of `length` bytes (EILSEQ), a character without an identical
 * mapping under QOR_ICONV_FLAG_NON_IDENTICAL_FAIL (EILSEQ), or a character
 * cut by the end of the input, `length` bytes up to that end (EINVAL).
 * Under a policy that drops or replaces, first is the first fault that the
 * policy handled; first_unmapped the first character without an identical
 * mapping, also when an illegal span came before it. The length of an
 * illegal span is what the module takes as one unit: after a lead byte
 * that a byte follows which cannot complete it, the lead byte alone.
 *
 * The counts are of the faults that the call got past (dropped or
 * replaced). A fault in the character at which a call stops (E2BIG when its
 * replacement does not fit, or EILSEQ / EINVAL) may be `first` but is in no
 * count, so that summed over the calls of a conversion the counts do not
 * depend on the size of the buffers. A reset request meets nothing. */
typedef struct qor_iconv_report {
    qor_iconv_fault first;
    qor_iconv_fault first_unmapped;
    size_t illegal;     /* illegal spans dropped or replaced */
    size_t truncated;   /* characters cut by the end of the input and replaced (0 or 1) */
    size_t unmapped;    /* characters without an identical mapping dropped or replaced */
    size_t substituted; /* characters written as a code of the same meaning */
} qor_iconv_report;

/* Stores what the last qor_iconv call on cd met in *report. Returns 0, or
 * -1 with errno EBADF for a bad cd, EINVAL for a null report, or ENOTSUP
 * when the module of cd cannot report (a module built before the report:
 * it converts as well, but the caller must find faults another way).
 * Before the first call every field is 0. */
QOR_ICONV_API int qor_iconv_get_report(qor_iconv_t cd, qor_iconv_report *report);

/* Closes cd. Returns 0, or -1 with errno EBADF for a bad cd. */
QOR_ICONV_API int qor_iconv_close(qor_iconv_t cd);

/* Converts one whole string without a handle. Only QOR_ICONV_FLAG_NUL_IS_DATA,
 * QOR_ICONV_FLAG_REPLACE_INVALID, QOR_ICONV_FLAG_ILLEGAL_REPLACE_HEX and
 * QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX of flags count. Under the hex flag a
 * character cut by the end of the string becomes the hex text of its bytes
 * ("a" 0x82 from Shift_JIS-2004 gives "aIL--82"), so that the restore flag
 * gives any byte string back. A base letter at the end goes out at once,
 * and ISO-2022-JP-2004 output ends in ASCII. Lowers *inlen by the bytes
 * consumed and *outlen by the bytes written. Returns the number of
 * non-identical conversions, or (size_t)-1 with errno set as by
 * qor_iconv_open or qor_iconv. */
QOR_ICONV_API size_t qor_iconvstr(const char *tocode, const char *fromcode, const char *in,
                                  size_t *inlen, char *out, size_t *outlen, int flags);

/* Called once per pair by qor_iconv_list; a nonzero result stops the list. */
typedef int (*qor_iconv_pair_fn)(const char *fromcode, const char *tocode, void *context);

/* Calls fn for every module in the module directory, in name order, with the
 * two names of its file (the canonical names, for the family's modules). Returns
 * 0, the first nonzero result of fn, or -1 with errno when the directory
 * cannot be read. */
QOR_ICONV_API int qor_iconv_list(qor_iconv_pair_fn fn, void *context);

/* The canonical name of the encoding that name stands for: for a name of the
 * table of aliases, in any case, the table's canonical name (a string that
 * lives as long as the library); for any other valid name, name itself.
 * NULL with errno EINVAL for an invalid name. */
QOR_ICONV_API const char *qor_iconv_canonical_name(const char *name);

/* Called once per name by qor_iconv_aliases; a nonzero result stops. */
typedef int (*qor_iconv_name_fn)(const char *name, void *context);

/* Calls fn for every other name that the table of aliases gives the encoding
 * that name stands for: its canonical name first, then its aliases, leaving
 * out name itself in any case. The strings live as long as the library. No
 * call for a name the table does not know. Returns 0, the first nonzero
 * result of fn, or -1 with errno EINVAL for an invalid name or a NULL fn. */
QOR_ICONV_API int qor_iconv_aliases(const char *name, qor_iconv_name_fn fn, void *context);

/* The module directory in use now. The string belongs to the calling thread
 * and stays valid until its next call; NULL with errno when it cannot be
 * determined. */
QOR_ICONV_API const char *qor_iconv_module_dir(void);

/* Called once per kernel by qor_iconv_kernels: the conversion whose fast
 * path it is ("Shift_JIS-2004 to UTF-16"), its name (its instruction-set
 * level: "portable", "sse2", "ssse3", "sse41", "avx2", "avx512"), whether this
 * CPU runs it and whether the conversions run it. A nonzero result stops. */
typedef int (*qor_iconv_kernel_fn)(const char *conversion, const char *kernel, int runs, int chosen,
                                   void *context);

/* Calls fn for every kernel of the fast paths of the family's modules, each
 * conversion's kernels narrowest first. The conversions run the widest kernel
 * this CPU runs, or none wider than the level the environment variable
 * QOR_ICONV_KERNEL names (ignored in set-user-ID programs; a level this CPU
 * lacks means the widest it has below it; a value that names no level is
 * ignored). Returns 0 or the first nonzero result of fn; -1 with errno
 * EINVAL for a NULL fn. */
QOR_ICONV_API int qor_iconv_kernels(qor_iconv_kernel_fn fn, void *context);

/* How QOR_ICONV_KERNEL was read: 0 unset, empty or "auto"; 1 the level it
 * names is in use; 2 this CPU lacks that level, a lower one is in use; 3 it
 * names no level and was ignored. *value (when value is not NULL) is the
 * variable's value as read (cut to 31 bytes), or NULL when unset or not read. */
QOR_ICONV_API int qor_iconv_kernel_request(const char **value);

/* A description of the calling thread's last failure to open a conversion,
 * list the modules or find the module directory; "" when there was none. */
QOR_ICONV_API const char *qor_iconv_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* QOR_QORICONV_H */
