// The open of a decoder module that keeps nothing beside the state: the
// settings of the Unicode writer it links.
#include "unicode_writer.h"

extern "C" QOR_ICV_EXPORT icv_state *_icv_open_attr(int flags, void *reserved) {
    (void)reserved;
    return qor_unicode_open(flags);
}
