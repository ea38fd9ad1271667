// A second decoder of Shift_JIS-2004 with the whole error policy, written
// apart from the conversion loop: it walks the input once with unlimited
// output room and records, besides the output, where every character begins
// and where the policy wrote hex text. The fuzz targets judge the module by
// it. Only the table contents and the code structure (byte ranges and row
// pairs, from the generated sjis_code_structure.h) are shared with the
// module; rows, cells and the lookups in the side tables are computed here
// on their own.
#ifndef QOR_FUZZ_REFERENCE_DECODER_H
#define QOR_FUZZ_REFERENCE_DECODER_H

#include <qor/icv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "sjis_code_structure.h"
#include "x0213_tables.h"

namespace qor_fuzz {

// One character as the loop sees it: the bytes it consumes as one unit.
struct unit {
    size_t start;
    size_t length;
    // A lead byte given up by the illegal policy: its trail byte starts the
    // next unit.
    bool lone_lead;
    // A hex form turned back into its byte.
    bool restored;
};

struct decoded {
    std::vector<unsigned char> out;
    std::vector<unit> units;
    std::vector<size_t> hex_texts;  // output offsets of 12-byte hex texts
    std::vector<size_t> restored;   // output offsets of restored bytes
    uint64_t count = 0;             // non-identical conversions
    int error = 0;                  // 0, EILSEQ or EINVAL
    size_t error_at = 0;            // input offset of the failing character
    bool bom_pending = true;        // after the last character
};

using qor_sjis::is_lead;
using qor_sjis::is_trail;

// JIS X 0213 row and cell of a valid byte pair.
struct position {
    int plane;
    unsigned row;
    unsigned cell;
};
inline position locate(unsigned lead, unsigned trail) {
    const bool even = trail >= qor_sjis::TRAIL_EVEN_ROW_FIRST;
    const unsigned cell = even ? trail - 0x9E : trail < 0x7F ? trail - 0x3F : trail - 0x40;
    const unsigned pair_index = 2 * (lead <= qor_sjis::PLANE1_LEAD_LOW_LAST    ? lead - 0x81
                                     : lead <= qor_sjis::PLANE1_LEAD_HIGH_LAST ? lead - 0xE0
                                                                               : lead - 0xF0) +
                                (even ? 1 : 0);
    if (lead <= qor_sjis::PLANE1_LEAD_LOW_LAST) {
        return {1, qor_sjis::ROWS_PLANE1_LOW[pair_index], cell};
    }
    if (lead <= qor_sjis::PLANE1_LEAD_HIGH_LAST) {
        return {1, qor_sjis::ROWS_PLANE1_HIGH[pair_index], cell};
    }
    return {2, qor_sjis::ROWS_PLANE2[pair_index], cell};
}

class reference_decoder {
  public:
    reference_decoder(int flags, bool bom_pending, uint32_t replacement, bool big_endian)
        : flags_(flags), replacement_(replacement), big_endian_(big_endian) {
        d_.bom_pending = bom_pending;
    }

    decoded run(const unsigned char *in, size_t n) {
        size_t pos = 0;
        while (pos < n) {
            const size_t start = pos;
            const unsigned b = in[pos];
            if (b <= 0x7F) {
                if ((flags_ & ICV_RESTORE_HEX_MASK) != 0 && n - pos >= 6 && restorable(in + pos)) {
                    d_.restored.push_back(d_.out.size());
                    d_.out.push_back(
                        static_cast<unsigned char>(digit(in[pos + 4]) * 16 + digit(in[pos + 5])));
                    d_.units.push_back({start, 6, false, true});
                    pos += 6;
                    continue;
                }
                put(b);  // the Roman table of this module is ASCII
                d_.units.push_back({start, 1, false, false});
                pos += 1;
            } else if (b >= 0xA1 && b <= 0xDF) {
                put(0xFF61 + (b - 0xA1));
                d_.units.push_back({start, 1, false, false});
                pos += 1;
            } else if (!is_lead(b)) {
                if (!illegal(in, start, 1)) {
                    return fail(EILSEQ, start);
                }
                d_.units.push_back({start, 1, false, false});
                pos += 1;
            } else if (pos + 1 == n) {
                if ((flags_ & ICV_FLAG_REPLACE_INVALID) == 0) {
                    return fail(EINVAL, start);
                }
                invalid(b);
                d_.units.push_back({start, 1, false, false});
                pos += 1;
            } else if (!is_trail(in[pos + 1])) {
                if (!illegal(in, start, 2)) {
                    return fail(EILSEQ, start);
                }
                d_.units.push_back({start, 1, true, false});
                pos += 1;
            } else {
                if (!character(in + pos)) {
                    return fail(EILSEQ, start);
                }
                d_.units.push_back({start, 2, false, false});
                pos += 2;
            }
        }
        return d_;
    }

  private:
    static int digit(unsigned c) {
        return c >= '0' && c <= '9'   ? static_cast<int>(c - '0')
               : c >= 'A' && c <= 'F' ? static_cast<int>(c - 'A' + 10)
                                      : -1;
    }
    bool restorable(const unsigned char *p) const {
        const bool il = (flags_ & ICV_FLAG_ILLEGAL_RESTORE_HEX) != 0 && p[0] == 'I' &&
                        p[1] == 'L' && p[2] == '-' && p[3] == '-';
        const bool ni = (flags_ & ICV_FLAG_NON_IDENTICAL_RESTORE_HEX) != 0 && p[0] == 'N' &&
                        p[1] == 'I' && p[2] == '-' && p[3] == '-';
        return (il || ni) && digit(p[4]) >= 0 && digit(p[5]) >= 0;
    }

    void unit16(uint32_t u) {
        d_.out.push_back(static_cast<unsigned char>(big_endian_ ? u >> 8 : u & 0xFF));
        d_.out.push_back(static_cast<unsigned char>(big_endian_ ? u & 0xFF : u >> 8));
    }
    void put(uint32_t cp) {
        if (d_.bom_pending) {
            unit16(0xFEFF);
            d_.bom_pending = false;
        }
        if (cp >= 0x10000) {
            unit16(0xD800 | ((cp - 0x10000) >> 10));
            unit16(0xDC00 | ((cp - 0x10000) & 0x3FF));
        } else {
            unit16(cp);
        }
        if (cp == 0xFFFD) {
            d_.count++;
        }
    }
    void hex(bool non_identical, unsigned byte) {
        static const char digits[] = "0123456789ABCDEF";
        const char text[6] = {non_identical ? 'N' : 'I', non_identical ? 'I' : 'L', '-', '-',
                              digits[byte >> 4],         digits[byte & 0xF]};
        // The mark, when pending, goes out with the first letter.
        put(static_cast<unsigned char>(text[0]));
        d_.hex_texts.push_back(d_.out.size() - 2);
        for (int i = 1; i < 6; ++i) {
            put(static_cast<unsigned char>(text[i]));
        }
    }
    void non_identical(const unsigned char *bytes, size_t n) {
        d_.count++;
        if ((flags_ & ICV_FLAG_NON_IDENTICAL_DISCARD) != 0) {
            return;
        }
        if ((flags_ & ICV_FLAG_NON_IDENTICAL_REPLACE_HEX) != 0) {
            for (size_t i = 0; i < n; ++i) {
                hex(true, bytes[i]);
            }
        }
    }
    // The replacement character, or, when that is U+FFFD, the non-identical
    // policy for the byte just consumed.
    void invalid(unsigned char last_consumed) {
        if (replacement_ == 0xFFFD && (flags_ & ICV_NON_IDENTICAL_POLICY_MASK) != 0) {
            non_identical(&last_consumed, 1);
        } else {
            put(replacement_);
        }
    }
    bool illegal(const unsigned char *in, size_t start, size_t n) {
        if ((flags_ & ICV_FLAG_ILLEGAL_DISCARD) != 0) {
            return true;
        }
        if ((flags_ & ICV_FLAG_ILLEGAL_REPLACE_HEX) != 0) {
            hex(false, in[start]);
            return true;
        }
        if ((flags_ & ICV_FLAG_REPLACE_INVALID) != 0) {
            // The byte replaced is the one the policy consumes, the first:
            // for a bad pair the lead byte, whose trail byte is read again.
            (void)n;
            invalid(in[start]);
            return true;
        }
        return false;
    }
    // A code point of the tables; U+FFFD: a position without a character,
    // which goes to the non-identical policy, or fails the call under the
    // non-identical fail flag alone (false), or becomes the replacement
    // character.
    bool emit(uint32_t cp, const unsigned char *bytes) {
        if (cp != 0xFFFD) {
            put(cp);
        } else if ((flags_ & ICV_NON_IDENTICAL_POLICY_MASK) != 0) {
            non_identical(bytes, 2);
        } else if ((flags_ & ICV_FLAG_NON_IDENTICAL_FAIL) != 0) {
            return false;
        } else {
            put(replacement_);
        }
        return true;
    }
    bool character(const unsigned char *p) {
        const position at = locate(p[0], p[1]);
        const unsigned index = (at.row - 1) * 94 + (at.cell - 1);
        const uint16_t e16 =
            static_cast<uint16_t>((at.row + 0xA0) << 8 | (at.cell + (at.plane == 1 ? 0xA0 : 0x20)));
        const uint16_t v =
            at.plane == 1 ? _qor_tbl_jisx0208_to_ucs2[index] : _qor_tbl_jisx0213p2_to_ucs2[index];
        if (v >= 0xD800 && v <= 0xDBFF) {
            for (const x0213_nonbmp_entry *e = _qor_x0213_nonbmp_tbl; e->e16 != 0; ++e) {
                if (e->e16 == e16 && e->high_surrogate == v) {
                    return emit(e->ucs4, p);
                }
            }
            __builtin_trap();  // a marker without its entry
        }
        if (at.plane == 1 && v == 0xFFFF) {
            for (const x0213_compose_entry *e = _qor_x0213_compose_tbl; e->e16 != 0; ++e) {
                if (e->e16 == e16) {
                    emit(e->first, p);
                    return emit(e->second, p);
                }
            }
            __builtin_trap();
        }
        return emit(v, p);
    }
    decoded fail(int error, size_t at) {
        d_.error = error;
        d_.error_at = at;
        return d_;
    }

    int flags_;
    uint32_t replacement_;
    bool big_endian_;
    decoded d_;
};

inline decoded reference_decode(const unsigned char *in, size_t n, int flags,
                                bool bom_pending = true, uint32_t replacement = 0xFFFD,
                                bool big_endian = false) {
    return reference_decoder(flags, bom_pending, replacement, big_endian).run(in, n);
}

// Every hex text the policy wrote is "IL--" or "NI--" and two upper-case hex
// digits, as UTF-16LE (the reference output of a little-endian state).
inline bool hex_texts_well_formed(const std::vector<unsigned char> &out,
                                  const std::vector<size_t> &at) {
    for (size_t offset : at) {
        if (offset + 12 > out.size()) {
            return false;
        }
        char c[6];
        for (int i = 0; i < 6; ++i) {
            if (out[offset + 2 * i + 1] != 0) {
                return false;
            }
            c[i] = static_cast<char>(out[offset + 2 * i]);
        }
        const bool prefix = (c[0] == 'I' && c[1] == 'L') || (c[0] == 'N' && c[1] == 'I');
        auto upper_hex = [](char x) { return (x >= '0' && x <= '9') || (x >= 'A' && x <= 'F'); };
        if (!prefix || c[2] != '-' || c[3] != '-' || !upper_hex(c[4]) || !upper_hex(c[5])) {
            return false;
        }
    }
    return true;
}

}  // namespace qor_fuzz

#endif
