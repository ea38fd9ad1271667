// The end of the output room that a fast loop may look at.
#ifndef QOR_COMMON_OUTPUT_ROOM_H
#define QOR_COMMON_OUTPUT_ROOM_H

#include <cstddef>
#include <cstdint>

// out + outleft, but no further than any input of inleft bytes can fill (16
// bytes a byte, and a block's slack), nor than the address space goes: a
// caller may give SIZE_MAX as "room enough", and out + SIZE_MAX is no
// pointer. Loops that end at it find the same room as at out + outleft, and
// take what they wrote from outleft, not the other way round.
inline unsigned char *qor_room_end(unsigned char *out, size_t outleft, size_t inleft) {
    constexpr size_t slack = 1024;
    const size_t most = inleft > (PTRDIFF_MAX - slack) / 16 ? static_cast<size_t>(PTRDIFF_MAX)
                                                            : 16 * inleft + slack;
    size_t room = outleft < most ? outleft : most;
    const uintptr_t to_top = UINTPTR_MAX - reinterpret_cast<uintptr_t>(out);
    if (room > to_top) {
        room = static_cast<size_t>(to_top);
    }
    return out + room;
}

#endif
