// The C interface of the loader library (include/qor/qoriconv.h).
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "chain.hpp"
#include "encoding_names.hpp"
#include "loader.hpp"
#include "module_folder.hpp"
#include "qor/icv.h"
#include "qor/qoriconv.h"

// Checks and translates calls of the C interface into calls on a loaded converter module, or on a
// chain of two when no module serves the pair directly. An open returns a heap object that later
// calls receive as their handle, and closing it ends the state and then drops the module. Failures
// are reported through errno and a sentinel or -1, with a text for some of them kept by the
// loader. Flag words, control requests and fault kinds pass between the public and module
// interfaces as plain integers, so the assertions here must hold for those calls to mean the same
// on both sides.
static_assert(int{QOR_ICONV_FLAG_NUL_IS_DATA} == int{ICV_FLAG_NUL_IS_DATA});
static_assert(int{QOR_ICONV_FLAG_REPLACE_INVALID} == int{ICV_FLAG_REPLACE_INVALID});
static_assert(int{QOR_ICONV_FLAG_ILLEGAL_DISCARD} == int{ICV_FLAG_ILLEGAL_DISCARD});
static_assert(int{QOR_ICONV_FLAG_ILLEGAL_REPLACE_HEX} == int{ICV_FLAG_ILLEGAL_REPLACE_HEX});
static_assert(int{QOR_ICONV_FLAG_ILLEGAL_RESTORE_HEX} == int{ICV_FLAG_ILLEGAL_RESTORE_HEX});
static_assert(int{QOR_ICONV_FLAG_NON_IDENTICAL_DISCARD} == int{ICV_FLAG_NON_IDENTICAL_DISCARD});
static_assert(int{QOR_ICONV_FLAG_NON_IDENTICAL_REPLACE_HEX} ==
              int{ICV_FLAG_NON_IDENTICAL_REPLACE_HEX});
static_assert(int{QOR_ICONV_FLAG_NON_IDENTICAL_RESTORE_HEX} ==
              int{ICV_FLAG_NON_IDENTICAL_RESTORE_HEX});
static_assert(int{QOR_ICONV_FLAG_NON_IDENTICAL_ALTERNATE} == int{ICV_FLAG_NON_IDENTICAL_ALTERNATE});
static_assert(int{QOR_ICONV_CTL_GET_FLAGS} == int{ICV_CTL_GET_FLAGS});
static_assert(int{QOR_ICONV_CTL_GET_DISCARD} == int{ICV_CTL_GET_DISCARD});
static_assert(int{QOR_ICONV_CTL_GET_ALTERNATE} == int{ICV_CTL_GET_ALTERNATE});
static_assert(int{QOR_ICONV_CTL_SET_FLAGS} == int{ICV_CTL_SET_FLAGS});
static_assert(int{QOR_ICONV_CTL_SET_DISCARD} == int{ICV_CTL_SET_DISCARD});
static_assert(int{QOR_ICONV_CTL_SET_ALTERNATE} == int{ICV_CTL_SET_ALTERNATE});
static_assert(int{QOR_ICONV_CTL_GET_QUERY_WORD} == int{ICV_CTL_GET_QUERY_WORD});
static_assert(int{QOR_ICONV_FLAG_NON_IDENTICAL_FAIL} == int{ICV_FLAG_NON_IDENTICAL_FAIL});
// qor_iconv_get_state copies raw history bytes from one array to the other, so both must have the
// same size.
static_assert(sizeof(qor_iconv_state{}.history) == sizeof(esc_buffer{}.history));
static_assert(int{QOR_ICONV_FAULT_NONE} == int{ICV_FAULT_NONE});
static_assert(int{QOR_ICONV_FAULT_ILLEGAL} == int{ICV_FAULT_ILLEGAL});
static_assert(int{QOR_ICONV_FAULT_TRUNCATED} == int{ICV_FAULT_TRUNCATED});
static_assert(int{QOR_ICONV_FAULT_UNMAPPED} == int{ICV_FAULT_UNMAPPED});

// An open conversion: the module, held loaded for as long as the state it
// opened lives; or, for a pair without a module, a chain of two (module and
// state are then those of its first half, which the input's state calls
// read and set).
struct qor_iconv_conversion {
    qor::host::module module;
    // Null only while open_conversion is still waiting for the module to open it. With a chain,
    // the chain owns this state and closes it.
    icv_state *state;
    // Declared last, so it is destroyed first: the chain closes its two states before the module
    // member above goes. Empty for a direct conversion, which is how the other functions choose
    // their path.
    qor::host::chain_ptr chained;
};

namespace {

// The counterpart of iconv(3)'s (iconv_t)-1. It is const rather than constexpr because a
// reinterpret_cast is not allowed in a constant expression.
const qor_iconv_t failed_open = reinterpret_cast<qor_iconv_t>(static_cast<std::intptr_t>(-1));
constexpr std::size_t failed_count = static_cast<std::size_t>(-1);

// Compares the pointer value alone and reads nothing through it, so a failed open's result can be
// passed to any call here and gives EBADF.
bool usable(qor_iconv_t cd) {
    return cd != nullptr && cd != failed_open;
}

// A pair without a module of its own, converted by two through the middle
// encoding; fails as the direct open did when either half is missing.
qor_iconv_t open_chained(const char *tocode, const char *fromcode, const int *flags) {
    // Copied before the attempts below, which can replace the message with one about a half
    // through the middle encoding, a pair the caller never asked for.
    const std::string why = qor::host::last_error();
    // Loads the first half's module for the conversion's own module member, since
    // qor_iconv_set_state reaches its function table even for a chain. open_chain loads both
    // halves again for itself.
    auto placeholder = qor::host::module::load(qor::host::chain_middle, fromcode);
    auto chained = placeholder ? qor::host::open_chain(tocode, fromcode, flags) : nullptr;
    if (!chained) {
        qor::host::set_last_error(why);
        errno = EINVAL;
        return failed_open;
    }
    icv_state *first = qor::host::chain_first_state(*chained);
    // If the allocation gives null, the initializer is not evaluated: nothing has been moved, and
    // the locals still close the chain and release the module on return.
    auto *conversion =
        new (std::nothrow) qor_iconv_conversion{std::move(*placeholder), first, std::move(chained)};
    if (conversion == nullptr) {
        qor::host::set_last_error("out of memory");
        errno = ENOMEM;
        return failed_open;
    }
    return conversion;
}

// Null flags mean the module's plain open, non-null the open that takes a flag word. The
// function-level try turns a failed allocation into ENOMEM, so that bad_alloc does not cross the C
// boundary.
qor_iconv_t open_conversion(const char *tocode, const char *fromcode, const int *flags) try {
    auto module = qor::host::module::load(tocode, fromcode);
    if (!module) {
        // EINVAL alone is not enough to try a chain: the message must also begin with this prefix.
        // The loader's wording is therefore part of the logic here and in qor_iconvstr, and
        // changing it would turn chaining off.
        if (errno == EINVAL && qor::host::last_error().starts_with("no conversion ")) {
            return open_chained(tocode, fromcode, flags);
        }
        return failed_open;
    }
    // The module moves into the conversion before the state is opened, so deleting the conversion
    // is all the cleanup a failed open needs.
    auto *conversion = new (std::nothrow) qor_iconv_conversion{std::move(*module), nullptr, {}};
    if (conversion == nullptr) {
        qor::host::set_last_error("out of memory");
        errno = ENOMEM;
        return failed_open;
    }
    const auto &fn = conversion->module.fn();
    // Cleared so that a nonzero value after the open can only have been set during it.
    errno = 0;
    icv_state *state = flags != nullptr ? fn.open_attr(*flags, nullptr) : fn.open();
    if (state == ICV_OPEN_FAILED || state == nullptr) {
        // A module that fails without saying why is at fault itself.
        const int error = errno != 0 ? errno : ELIBBAD;
        // There is no state to close yet. The error was saved first and is set again below,
        // because building the message may change errno.
        delete conversion;
        qor::host::set_last_error(
            errno != 0 ? std::string("the module cannot open a conversion: ") + std::strerror(error)
                       : std::string("the module cannot open a conversion and gives no reason"));
        errno = error;
        return failed_open;
    }
    conversion->state = state;
    return conversion;
} catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return failed_open;
}

}  // namespace

extern "C" {

qor_iconv_t qor_iconv_open(const char *tocode, const char *fromcode) {
    return open_conversion(tocode, fromcode, nullptr);
}

qor_iconv_t qor_iconv_open_flags(const char *tocode, const char *fromcode, int flags) {
    return open_conversion(tocode, fromcode, &flags);
}

size_t qor_iconv(qor_iconv_t cd, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {
    if (!usable(cd)) {
        errno = EBADF;
        return failed_count;
    }
    // As in iconv(3), a null input asks for a return to the initial state. The other pointers may
    // then be null too, so the check below applies to conversions only.
    const bool reset = inbuf == nullptr || *inbuf == nullptr;
    if (!reset && (inleft == nullptr || outbuf == nullptr || outleft == nullptr)) {
        errno = EINVAL;
        return failed_count;
    }
    // The chain moves the caller's cursors itself and already returns the count of this call, so
    // the subtraction below must not be applied to it.
    if (cd->chained) {
        return qor::host::chain_iconv(*cd->chained, inbuf, inleft, outbuf, outleft);
    }
    // The module takes unsigned cursors: it works on copies, written back
    // whatever the result, so the caller sees every whole character consumed.
    const unsigned char *in =
        inbuf != nullptr ? reinterpret_cast<unsigned char *>(*inbuf) : nullptr;
    unsigned char *out = outbuf != nullptr ? reinterpret_cast<unsigned char *>(*outbuf) : nullptr;
    // Read before the call because the module advances it. With 5 before and a result of 8, the
    // caller gets 3.
    const uint64_t before = cd->state->non_identical_count;
    const size_t result = cd->module.fn().iconv(cd->state, inbuf != nullptr ? &in : nullptr, inleft,
                                                outbuf != nullptr ? &out : nullptr, outleft);
    if (inbuf != nullptr) {
        *inbuf = reinterpret_cast<char *>(const_cast<unsigned char *>(in));
    }
    if (outbuf != nullptr) {
        *outbuf = reinterpret_cast<char *>(out);
    }
    // Subtracting from the failure value would hide it: with 5 before, the caller would see a huge
    // count instead of (size_t)-1.
    if (result == failed_count || reset) {
        return result;
    }
    // The module returns its count since the open; iconv(3) callers expect
    // the conversions of this call.
    return result >= before ? static_cast<size_t>(result - before) : result;
}

// Gives the running total over the conversion's calls, where qor_iconv gives the share of one
// call.
size_t qor_iconv_non_identical_total(qor_iconv_t cd) {
    if (!usable(cd)) {
        errno = EBADF;
        return failed_count;
    }
    if (cd->chained) {
        return static_cast<size_t>(qor::host::chain_non_identical_total(*cd->chained));
    }
    return static_cast<size_t>(cd->state->non_identical_count);
}

int qor_iconvctl(qor_iconv_t cd, int request, void *arg) {
    if (!usable(cd)) {
        errno = EBADF;
        return -1;
    }
    // A chain divides a flag word between its halves, so the request must not go to the first
    // module alone.
    if (cd->chained) {
        return qor::host::chain_ctl(*cd->chained, request, static_cast<int *>(arg));
    }
    return cd->module.fn().iconvctl(cd->state, request, static_cast<int *>(arg));
}

int qor_iconv_get_state(qor_iconv_t cd, qor_iconv_state *state) {
    if (!usable(cd)) {
        errno = EBADF;
        return -1;
    }
    if (state == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *state = qor_iconv_state{};
    state->shift_state = cd->state->shift_state;
    if (const esc_buffer *history = cd->state->esc_history; history != nullptr) {
        // Limits the copy to 0 through 8 bytes whatever the module left in fill: -1 gives 0 and 12
        // gives 8. Bytes past history_size stay zero from the reset above.
        const int size = history->fill < 0 ? 0 : history->fill > 8 ? 8 : history->fill;
        std::memcpy(state->history, history->history, static_cast<size_t>(size));
        state->history_size = size;
    }
    return 0;
}

int qor_iconv_set_state(qor_iconv_t cd, const qor_iconv_state *state) {
    if (!usable(cd)) {
        errno = EBADF;
        return -1;
    }
    if (state == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // set_state is an optional entry of the module's table, so it is tested before use.
    if (const auto set = cd->module.fn().set_state; set != nullptr) {
        // The module knows which states its loop can be in.
        return set(cd->state, state->shift_state, state->history, state->history_size);
    }
    // A module that cannot check a state is given none but the initial one.
    if (state->shift_state != 0 || state->history_size != 0) {
        errno = EINVAL;
        return -1;
    }
    // The history buffer is cleared in place, and the state keeps its pointer to it.
    cd->state->shift_state = 0;
    if (cd->state->esc_history != nullptr) {
        *cd->state->esc_history = esc_buffer{};
    }
    return 0;
}

int qor_iconv_get_report(qor_iconv_t cd, qor_iconv_report *report) {
    if (!usable(cd)) {
        errno = EBADF;
        return -1;
    }
    if (report == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // The chain answers from the report it stored at its last qor_iconv call, with faults already
    // placed in the caller's input.
    if (cd->chained) {
        return qor::host::chain_report(*cd->chained, report);
    }
    // Optional as well: a module without it gives ENOTSUP, and the caller's report is left
    // untouched.
    const auto report_of = cd->module.fn().report;
    if (report_of == nullptr) {
        errno = ENOTSUP;
        return -1;
    }
    icv_report r;  // the module fills every field
    if (report_of(cd->state, &r) != 0) {
        return -1;
    }
    // The cast of kind relies on the fault constants asserted equal at the top.
    const auto fault = [](const icv_fault &f) {
        return qor_iconv_fault{static_cast<int>(f.kind), f.offset, f.length, f.output};
    };
    *report = qor_iconv_report{
        fault(r.first), fault(r.first_unmapped), r.illegal, r.truncated, r.unmapped, r.substituted};
    return 0;
}

int qor_iconv_close(qor_iconv_t cd) {
    if (!usable(cd)) {
        errno = EBADF;
        return -1;
    }
    // Deleting a chained conversion closes both halves through chain_deleter, so closing the state
    // here would close the first half twice. A direct state must be closed before the delete,
    // which releases the module whose code does the closing.
    if (!cd->chained) {
        cd->module.fn().close(cd->state);
    }
    delete cd;
    return 0;
}

size_t qor_iconvstr(const char *tocode, const char *fromcode, const char *in, size_t *inlen,
                    char *out, size_t *outlen, int flags) try {
    // A null buffer is accepted only with a length of zero.
    if (inlen == nullptr || outlen == nullptr || (in == nullptr && *inlen != 0) ||
        (out == nullptr && *outlen != 0)) {
        errno = EINVAL;
        return failed_count;
    }
    auto module = qor::host::module::load(tocode, fromcode);
    if (!module) {
        if (errno == EINVAL && qor::host::last_error().starts_with("no conversion ")) {
            // The direct pair's message is put back only if the chain also fails for want of a
            // module. Any other failure, such as illegal input, keeps its own message and errno.
            const std::string why = qor::host::last_error();
            const size_t result = qor::host::chain_iconvstr(
                tocode, fromcode, reinterpret_cast<const unsigned char *>(in), inlen,
                reinterpret_cast<unsigned char *>(out), outlen, flags);
            if (result == failed_count && errno == EINVAL &&
                qor::host::last_error().starts_with("no conversion ")) {
                qor::host::set_last_error(why);
            }
            return result;
        }
        return failed_count;
    }
    const size_t result =
        module->fn().iconvstr(reinterpret_cast<const unsigned char *>(in), inlen,
                              reinterpret_cast<unsigned char *>(out), outlen, flags);
    return result;  // the module's destructor keeps errno
} catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return failed_count;
}

int qor_iconv_list(qor_iconv_pair_fn fn, void *context) try {
    if (fn == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const std::string dir = qor::host::module_dir();
    if (dir.empty()) {
        return -1;
    }
    const auto pairs = qor::host::module_pairs(dir);
    if (!pairs) {
        // Saved because building the message can change errno before the caller reads it.
        const int error = errno;
        qor::host::set_last_error("cannot read the module directory " + dir + ": " +
                                  std::strerror(error));
        errno = error;
        return -1;
    }
    // The callback gets the source name first, the reverse of the argument order of the open
    // calls. The strings belong to the local list, so a callback that keeps them must copy them.
    for (const auto &[from, to] : *pairs) {
        // A nonzero answer ends the walk and becomes the result, so a callback returning -1 looks
        // like a failure of the listing itself.
        if (const int stop = fn(from.c_str(), to.c_str(), context); stop != 0) {
            return stop;
        }
    }
    return 0;
} catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
}

const char *qor_iconv_canonical_name(const char *name) {
    if (name == nullptr || !qor::host::valid_encoding_name(name)) {
        errno = EINVAL;
        return nullptr;
    }
    // The table's names are string literals, so each view ends in a NUL.
    const std::string_view canonical = qor::host::canonical_encoding_name(name);
    return canonical.data();
}

int qor_iconv_aliases(const char *name, qor_iconv_name_fn fn, void *context) try {
    if (name == nullptr || fn == nullptr || !qor::host::valid_encoding_name(name)) {
        errno = EINVAL;
        return -1;
    }
    for (const std::string_view other : qor::host::other_encoding_names(name)) {
        // Passing data() as a C string needs a NUL at the end of the view, which the table's
        // literals provide.
        if (const int stop = fn(other.data(), context); stop != 0) {
            return stop;
        }
    }
    return 0;
} catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
}

const char *qor_iconv_module_dir(void) try {
    // Keeps the text alive after the return. The pointer holds until the same thread calls this
    // again, and other threads have their own copy.
    thread_local std::string dir;
    dir = qor::host::module_dir();
    return dir.empty() ? nullptr : dir.c_str();
} catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return nullptr;
}

const char *qor_iconv_last_error(void) {
    return qor::host::last_error().c_str();
}

}  // extern "C"
