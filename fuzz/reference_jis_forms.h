// A second decoder of EUC-JIS-2004 and ISO-2022-JP-2004 with the error
// policy, written apart from the decoder cores: it reads the whole input at
// once, with unlimited output room, into UTF-16LE with the mark, and finds the
// escape-sequence prefix of a hex text by looking back in the input itself.
// Only the table contents and the generated code structure are shared with
// the modules. Restore flags are not modelled (the fuzz targets leave them
// out).
#ifndef QOR_FUZZ_REFERENCE_JIS_FORMS_H
#define QOR_FUZZ_REFERENCE_JIS_FORMS_H

#include <qor/icv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "euc_iso2022jp_structure.h"
#include "x0213_tables.h"

namespace qor_fuzz {

struct jis_decoded {
    std::vector<unsigned char> out;
    int error = 0;        // EILSEQ or EINVAL where the input cannot go on, else 0
    size_t consumed = 0;  // where it failed, or the whole input
    uint64_t count = 0;
};

class jis_reference {
  public:
    jis_reference(const unsigned char *in, size_t n, int flags, bool iso)
        : in_(in), n_(n), flags_(flags), iso_(iso) {}

    jis_decoded run() {
        while (i_ < n_ && r_.error == 0) {
            iso_ ? iso_step() : euc_step();
        }
        r_.consumed = r_.error != 0 ? fail_at_ : n_;
        return r_;
    }

  private:
    const unsigned char *in_;
    size_t n_;
    int flags_;
    bool iso_;
    size_t i_ = 0;
    size_t fail_at_ = 0;
    uint32_t set_ = qor_iso2022jp::SET_ASCII;
    bool mark_ = false;
    jis_decoded r_;

    void unit(uint32_t u) {
        if (!mark_) {
            r_.out.push_back(0xFF);
            r_.out.push_back(0xFE);
            mark_ = true;
        }
        r_.out.push_back(static_cast<unsigned char>(u & 0xFF));
        r_.out.push_back(static_cast<unsigned char>(u >> 8));
    }
    void cp(uint32_t c) {
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    void text(const char *letters, unsigned b) {
        static const char digits[] = "0123456789ABCDEF";
        for (const char *p = letters; *p != 0; ++p) {
            unit(static_cast<unsigned char>(*p));
        }
        unit(static_cast<unsigned char>(digits[b >> 4]));
        unit(static_cast<unsigned char>(digits[b & 15]));
    }
    // Hex text of the byte at `at`, after that of the listed sequence that
    // ends right before `unit` (ISO-2022-JP only), the start of the unit
    // that the byte ends.
    void hex(const char *letters, size_t at, size_t unit) {
        static const struct {
            const char *bytes;
            size_t length;
        } list[] = {{"\x1b(B", 3},        {"\x1b(I", 3},  {"\x1b(J", 3},  {"\x1b$@", 3},
                    {"\x1b$B", 3},        {"\x1b$(B", 4}, {"\x1b$(D", 4}, {"\x1b&@\x1b$B", 6},
                    {"\x1b&@\x1b$(B", 7}, {"\x1b$(O", 4}, {"\x1b$(P", 4}, {"\x1b$(Q", 4}};
        if (iso_) {
            for (const auto &s : list) {
                if (unit >= s.length &&
                    std::memcmp(in_ + unit - s.length, s.bytes, s.length) == 0) {
                    for (size_t k = 0; k < s.length; ++k) {
                        text(letters, static_cast<unsigned char>(s.bytes[k]));
                    }
                    break;
                }
            }
        }
        text(letters, in_[at]);
    }
    void non_identical(size_t at, size_t length, size_t unit) {
        r_.count++;
        if ((flags_ & ICV_FLAG_NON_IDENTICAL_DISCARD) != 0) {
            return;
        }
        if ((flags_ & ICV_FLAG_NON_IDENTICAL_REPLACE_HEX) != 0) {
            hex("NI--", at, unit);
            for (size_t k = 1; k < length; ++k) {
                text("NI--", in_[at + k]);
            }
        }
    }
    // U+FFFD in place of the unit at `unit` that ends with the byte `last`.
    void replacement(size_t last, size_t unit) {
        if ((flags_ & ICV_NON_IDENTICAL_POLICY_MASK) != 0) {
            non_identical(last, 1, unit);
            return;
        }
        r_.count++;
        cp(0xFFFD);
    }
    // length bytes at i_ that are no character, the first of them in error.
    void illegal(size_t length) {
        if ((flags_ & ICV_ILLEGAL_POLICY_MASK) == 0) {
            r_.error = EILSEQ;
            fail_at_ = i_;
            return;
        }
        if ((flags_ & ICV_FLAG_ILLEGAL_DISCARD) == 0) {
            if ((flags_ & ICV_FLAG_ILLEGAL_REPLACE_HEX) != 0) {
                hex("IL--", i_, i_);
                for (size_t k = 1; k < length; ++k) {
                    text("IL--", in_[i_ + k]);
                }
            } else {
                replacement(i_ + length - 1, i_);  // the unit consumed whole, then replaced
            }
        }
        i_ += length;
    }
    void cut() {
        if ((flags_ & ICV_FLAG_REPLACE_INVALID) == 0) {
            r_.error = EINVAL;
            fail_at_ = i_;
            return;
        }
        replacement(n_ - 1, n_ - 1);
        i_ = n_;
    }
    // A position of plane 1 or 2 (row, cell 1-94) as `length` bytes at i_.
    void position(int plane, unsigned row, unsigned cell, size_t length) {
        const unsigned index = (row - 1) * 94 + (cell - 1);
        const uint16_t v =
            plane == 1 ? _qor_tbl_jisx0208_to_ucs2[index] : _qor_tbl_jisx0213p2_to_ucs2[index];
        const auto e16 =
            static_cast<uint16_t>(((row + 0xA0) << 8) | (cell + (plane == 1 ? 0xA0 : 0x20)));
        if (v == X0213_NO_CHARACTER) {
            if ((flags_ & ICV_NON_IDENTICAL_POLICY_MASK) != 0) {
                non_identical(i_, length, i_);
            } else if ((flags_ & ICV_FLAG_NON_IDENTICAL_FAIL) != 0) {
                r_.error = EILSEQ;  // the fail flag alone: the call stops before it
                fail_at_ = i_;
                return;
            } else {
                r_.count++;
                cp(0xFFFD);
            }
        } else if (v == X0213_COMPOSED) {
            for (const x0213_compose_entry *e = _qor_x0213_compose_tbl; e->e16 != 0; ++e) {
                if (e->e16 == e16) {
                    cp(e->first);
                    cp(e->second);
                }
            }
        } else if (v >= 0xD800 && v <= 0xDBFF) {
            for (const x0213_nonbmp_entry *e = _qor_x0213_nonbmp_tbl; e->e16 != 0; ++e) {
                if (e->e16 == e16 && e->high_surrogate == v) {
                    cp(e->ucs4);
                }
            }
        } else {
            cp(v);
        }
        i_ += length;
    }
    static bool high(unsigned b) { return b >= 0xA1 && b <= 0xFE; }
    static bool plane2_row(unsigned r) {
        static const unsigned rows[] = {1, 3, 4, 5, 8, 12, 13, 14, 15};
        for (unsigned x : rows) {
            if (x == r) {
                return true;
            }
        }
        return r >= 78 && r <= 94;
    }

    void euc_step() {
        const unsigned b = in_[i_];
        const size_t left = n_ - i_;
        if (b < 0x80) {
            cp(b);
            ++i_;
        } else if (b == 0x8E) {
            if (left < 2) {
                cut();
            } else if (in_[i_ + 1] >= 0xA1 && in_[i_ + 1] <= 0xDF) {
                cp(0xFF61 + in_[i_ + 1] - 0xA1);
                i_ += 2;
            } else {
                illegal(1);
            }
        } else if (b == 0x8F) {
            if (left < 2 || (left < 3 && high(in_[i_ + 1]))) {
                cut();
            } else if (!high(in_[i_ + 1]) || !high(in_[i_ + 2])) {
                illegal(1);
            } else if (!plane2_row(in_[i_ + 1] - 0xA0u)) {
                illegal(3);
            } else {
                position(2, in_[i_ + 1] - 0xA0u, in_[i_ + 2] - 0xA0u, 3);
            }
        } else if (high(b)) {
            if (left < 2) {
                cut();
            } else if (!high(in_[i_ + 1])) {
                illegal(1);
            } else {
                position(1, b - 0xA0u, in_[i_ + 1] - 0xA0u, 2);
            }
        } else {
            illegal(1);
        }
    }

    void iso_step() {
        using namespace qor_iso2022jp;
        const unsigned b = in_[i_];
        const size_t left = n_ - i_;
        if (b == 0x1B) {
            static const struct {
                const char *bytes;
                uint32_t set;
            } designations[] = {{"(B", SET_ASCII},    {"(J", SET_ROMAN},   {"$@", SET_JISX0208},
                                {"$B", SET_JISX0208}, {"$(O", SET_PLANE1}, {"$(Q", SET_PLANE1},
                                {"$(P", SET_PLANE2}};
            for (const auto &d : designations) {
                const size_t len = std::strlen(d.bytes);
                const size_t have = left - 1 < len ? left - 1 : len;
                if (std::memcmp(in_ + i_ + 1, d.bytes, have) != 0) {
                    continue;
                }
                if (have < len) {
                    cut();
                } else {
                    set_ = d.set;
                    i_ += 1 + len;
                }
                return;
            }
            illegal(1);
            return;
        }
        if (set_ == SET_ASCII || set_ == SET_ROMAN) {
            if (b >= 0x80) {
                illegal(1);
            } else {
                cp(set_ == SET_ROMAN && b == 0x5C   ? 0xA5
                   : set_ == SET_ROMAN && b == 0x7E ? 0x203E
                                                    : b);
                ++i_;
            }
            return;
        }
        if (b == '\r' || b == '\n') {
            cp(b);
            ++i_;
            return;
        }
        auto pair_byte = [](unsigned x) { return x >= 0x21 && x <= 0x7E; };
        if (!pair_byte(b)) {
            illegal(1);
        } else if (left < 2) {
            cut();
        } else if (!pair_byte(in_[i_ + 1])) {
            illegal(1);
        } else {
            const unsigned row = b - 0x20, cell = in_[i_ + 1] - 0x20u;
            if ((set_ == SET_PLANE2 && !plane2_row(row)) ||
                (set_ == SET_JISX0208 && !qor_jis::jisx0208_has(row, cell))) {
                illegal(2);
            } else {
                position(set_ == SET_PLANE2 ? 2 : 1, row, cell, 2);
            }
        }
    }
};

}  // namespace qor_fuzz

#endif
