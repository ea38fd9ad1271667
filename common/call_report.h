// The record of what one convert call meets (icv_state.call, read through
// _icv_report). The outermost convert loop of a call opens it; the policy
// points of the cores note each fault there, before the policy acts, and
// count it once the policy has got past it.
#ifndef QOR_COMMON_CALL_REPORT_H
#define QOR_COMMON_CALL_REPORT_H

#include <qor/icv.h>

#include <cstddef>

namespace qor_report {

// A call starts at in and out: nothing met yet.
inline void begin(icv_state *st, const unsigned char *in, const unsigned char *out) {
    st->call.in_start = in;
    st->call.out_start = out;
    st->call.report = icv_report{};
}

// A fault of kind whose length input bytes begin at at, met when the call's
// output stood at out.
inline void met(icv_state *st, int32_t kind, const unsigned char *at, size_t length,
                const unsigned char *out) {
    const icv_fault f{kind, static_cast<size_t>(at - st->call.in_start), length,
                      static_cast<size_t>(out - st->call.out_start)};
    icv_report &r = st->call.report;
    if (r.first.kind == ICV_FAULT_NONE) {
        r.first = f;
    }
    if (kind == ICV_FAULT_UNMAPPED && r.first_unmapped.kind == ICV_FAULT_NONE) {
        r.first_unmapped = f;
    }
}

// The policy got past a fault of kind.
inline void handled(icv_state *st, int32_t kind) {
    icv_report &r = st->call.report;
    switch (kind) {
        case ICV_FAULT_ILLEGAL:
            r.illegal++;
            break;
        case ICV_FAULT_TRUNCATED:
            r.truncated++;
            break;
        default:
            r.unmapped++;
            break;
    }
}

// A character went out as a code of the same meaning.
inline void substituted(icv_state *st) {
    st->call.report.substituted++;
}

}  // namespace qor_report

#endif
