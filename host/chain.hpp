// Two modules in a row, FROM -> UTF-8 -> TO, for a pair that no module
// converts directly. The chain behaves as one conversion: its input is
// consumed only up to the last character whose output is written, its faults
// are placed in its own input, its counts are the conversion's, and a reset
// flushes both halves. docs/behaviour.md ("Chained conversions") says how.
#ifndef QOR_HOST_CHAIN_HPP
#define QOR_HOST_CHAIN_HPP

#include <cstddef>
#include <cstdint>
#include <memory>

#include "qor/icv.h"
#include "qor/qoriconv.h"

namespace qor::host {

struct chain;

struct chain_deleter {
    void operator()(chain *c) const noexcept;
};
using chain_ptr = std::unique_ptr<chain, chain_deleter>;

// The encoding in the middle of every chain.
inline constexpr const char *chain_middle = "UTF-8";

// Opens the chain from fromcode to tocode through the middle encoding, with a
// flag word (or the modules' defaults for null). Returns null, with errno and
// the last error set, when either half has no module or cannot open.
chain_ptr open_chain(const char *tocode, const char *fromcode, const int *flags);

// As qor_iconv: returns this call's non-identical conversions, or -1 with
// errno E2BIG, EILSEQ or EINVAL; a null *inbuf is a reset request.
size_t chain_iconv(chain &c, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft);

// As qor_iconvstr, through the middle encoding: each half converts the
// whole string in one call (the first up to its first NUL unless
// ICV_FLAG_NUL_IS_DATA). Returns -1 with errno and the last error set as the
// direct open would when either half has no module.
size_t chain_iconvstr(const char *tocode, const char *fromcode, const unsigned char *in,
                      size_t *inlen, unsigned char *out, size_t *outlen, int flags);

// The first half's state: what the chain's input has set (the designations
// of ISO-2022-JP-2004 input, the history of its last bytes).
icv_state *chain_first_state(chain &c);

std::uint64_t chain_non_identical_total(const chain &c);
int chain_ctl(chain &c, int request, int *arg);
int chain_report(const chain &c, qor_iconv_report *report);

}  // namespace qor::host

#endif  // QOR_HOST_CHAIN_HPP
