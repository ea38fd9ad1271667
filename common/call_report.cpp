// The report of what the last convert call met.
#include <qor/icv.h>

#include <cerrno>

extern "C" QOR_ICV_EXPORT int _icv_report(const icv_state *st, icv_report *report) {
    if (report == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *report = st->call.report;
    return 0;
}
