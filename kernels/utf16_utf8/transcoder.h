// UTF-16 to UTF-8 transcoders: the second stage of the UTF-8 writer's fast
// path, which turns what a decoder core's kernel wrote (UTF-16 units,
// little-endian) into UTF-8. One per instruction set behind this interface,
// chosen once at run time.
//
// A transcoder converts the units from units towards units_end and writes
// their UTF-8 from out, returning the end of what it wrote. The units are
// well formed (every high surrogate is followed by a low one, no low
// surrogate stands alone: a decoder kernel writes whole characters only), and
// out has room for 3 bytes per unit, the most a unit takes (a surrogate pair
// takes 4 bytes for 2 units). It stores nothing past the end it returns.
#ifndef QOR_KERNELS_UTF16_UTF8_TRANSCODER_H
#define QOR_KERNELS_UTF16_UTF8_TRANSCODER_H

using qor_utf16_utf8_kernel = unsigned char *(*)(const unsigned char *units,
                                                 const unsigned char *units_end,
                                                 unsigned char *out);

// The transcoders, narrowest first. Every build has all of them; the x86
// ones run only on a CPU that has their instruction set.
enum qor_utf16_utf8_kernel_id : int {
    QOR_UTF8_KERNEL_PORTABLE = 0,  // plain C++, every machine
    QOR_UTF8_KERNEL_SSE41 = 1,     // 8 units a round, packed with byte shuffles
    QOR_UTF8_KERNEL_AVX512 = 2,    // 32 units a round (BW, VL, VBMI, VBMI2)
    QOR_UTF8_KERNEL_COUNT = 3,
};

// "portable", "sse41", "avx512"; null for any other id.
const char *qor_utf16_utf8_kernel_name(int id);

// The id of a transcoder name, or -1.
int qor_utf16_utf8_kernel_by_name(const char *name);

// The transcoder with this id when this CPU can run it, else null.
qor_utf16_utf8_kernel qor_utf16_utf8_kernel_of(int id);

// The id of the widest transcoder this CPU runs, found on first use and fixed
// from then on.
int qor_utf16_utf8_kernel_chosen();

// The transcoders themselves.
unsigned char *qor_utf16_utf8_portable(const unsigned char *units, const unsigned char *units_end,
                                       unsigned char *out);
#if defined(__x86_64__) || defined(__i386__)
#define QOR_UTF8_KERNELS_X86 1
unsigned char *qor_utf16_utf8_sse41(const unsigned char *units, const unsigned char *units_end,
                                    unsigned char *out);
unsigned char *qor_utf16_utf8_avx512(const unsigned char *units, const unsigned char *units_end,
                                     unsigned char *out);
#endif

#endif
