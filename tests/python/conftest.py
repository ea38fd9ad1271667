"""Shared pieces of the Python package's tests: the C interface of
libqoriconv through ctypes (an oracle reached without the package), the
module's facts the tests rely on, and the hypothesis settings."""

import codecs
import ctypes
import errno
import os
import pathlib
import sys

import hypothesis
import pytest

import qoriconv

# The generated facts of the mapping (jisx0213/x0213_facts.py), found from here up.
sys.path.insert(0, next(str(p / "jisx0213") for p in pathlib.Path(__file__).resolve().parents
                        if (p / "jisx0213" / "x0213_facts.py").is_file()))
import x0213_facts  # noqa: E402

# No deadline: the examples' speed is measured by the benchmark, not here.
# QOR_HYPOTHESIS_EXAMPLES=N runs N examples per test for a deeper search.
hypothesis.settings.register_profile(
    "qor", deadline=None, print_blob=True,
    max_examples=int(os.environ.get("QOR_HYPOTHESIS_EXAMPLES", "150")))
hypothesis.settings.load_profile("qor")

CODEC = "qor-shift_jis_2004"
SJIS = "Shift_JIS-2004"

# Byte pairs where the module's mapping is not Python's shift_jis_2004 (the
# README's "Mapping facts"): the module's code points.
DEVIATIONS = {code: chr(ours) for code, ours, _ in x0213_facts.DEVIATIONS}
# The single bytes that are ASCII here and other characters in Python's codec.
ASCII_HERE = {bytes([b]): chr(b) for b in x0213_facts.ASCII_HERE}


def _mapped_codes():
    """Every character Python's codec and the module agree on, as bytes."""
    codes = [bytes([b]) for b in range(0x80) if bytes([b]) not in ASCII_HERE]
    codes += [bytes([b]) for b in range(0xA1, 0xE0)]
    for lead in x0213_facts.LEADS:
        for trail in x0213_facts.TRAILS:
            pair = bytes([lead, trail])
            if pair in DEVIATIONS:
                continue
            try:
                pair.decode("shift_jis_2004")
            except UnicodeDecodeError:
                continue
            codes.append(pair)
    return codes


MAPPED_CODES = _mapped_codes()


class CApi:
    """qor_iconv_open_flags / qor_iconv / qor_iconv_close called directly."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path, use_errno=True)
        self.lib.qor_iconv_open_flags.restype = ctypes.c_void_p
        self.lib.qor_iconv_open_flags.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.qor_iconv.restype = ctypes.c_size_t
        self.lib.qor_iconv.argtypes = [
            ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
            ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
        self.lib.qor_iconv_close.argtypes = [ctypes.c_void_p]
        self.open = {}

    def has(self, to, fro):
        cd = self.lib.qor_iconv_open_flags(to.encode(), fro.encode(), 0)
        if cd in (None, 2 ** 64 - 1):
            return False
        self.lib.qor_iconv_close(cd)
        return True

    def convert(self, to, fro, data, flags=0):
        """One call on a conversion as it is after open, with room for
        everything: (output, bytes consumed, errno or 0, non-identical
        count). Conversions are kept open per pair and flag word and reset
        before each call: opening one checks the module file, which costs
        more than the call."""
        key = (to, fro, flags)
        cd = self.open.get(key)
        if cd is None:
            cd = self.lib.qor_iconv_open_flags(to.encode(), fro.encode(), flags)
            assert cd not in (None, 2 ** 64 - 1)
            self.open[key] = cd
        # A reset without output: whatever the last call left is dropped.
        assert self.lib.qor_iconv(cd, None, None, None, None) != 2 ** 64 - 1
        src = ctypes.create_string_buffer(data, len(data))
        room = 16 * len(data) + 64
        dst = ctypes.create_string_buffer(room)
        ip, il = ctypes.c_char_p(ctypes.addressof(src)), ctypes.c_size_t(len(data))
        op, ol = ctypes.c_char_p(ctypes.addressof(dst)), ctypes.c_size_t(room)
        result = self.lib.qor_iconv(cd, ctypes.byref(ip), ctypes.byref(il),
                                    ctypes.byref(op), ctypes.byref(ol))
        error = ctypes.get_errno() if result == 2 ** 64 - 1 else 0
        if not error:
            # Whatever the module still holds for more input.
            more = self.lib.qor_iconv(cd, None, None, ctypes.byref(op), ctypes.byref(ol))
            assert more != 2 ** 64 - 1
        return dst.raw[:room - ol.value], len(data) - il.value, error, (0 if error else result)

    def decode(self, data, flags=0):
        """As convert, Shift_JIS-2004 to text without the mark."""
        out, consumed, error, count = self.convert("UTF-16", SJIS, data, flags)
        return out.decode("utf-16"), consumed, error, count


@pytest.fixture(scope="session")
def capi():
    return CApi(os.environ["QOR_LIBQORICONV"])


def has_encoder():
    return qoriconv.encodings().get(SJIS, (False, False))[1]


needs_encoder = pytest.mark.skipif(
    not has_encoder(), reason="no module UTF-16 -> Shift_JIS-2004 in the module directory")

EILSEQ, EINVAL = errno.EILSEQ, errno.EINVAL

# The three byte forms: our codec and Python's codec of the same form.
FORMS = [("qor-shift_jis_2004", "shift_jis_2004"), ("qor-euc_jis_2004", "euc_jis_2004"),
         ("qor-iso2022_jp_2004", "iso2022_jp_2004")]

# The interpreter's own error handlers, which the codec applies itself, and
# each of them registered again as "qor-test-wrapped-NAME" behind a Python
# function, which the codec can only call through the handler protocol.
BUILTIN_HANDLERS = ["strict", "ignore", "replace", "backslashreplace", "surrogateescape",
                    "surrogatepass", "xmlcharrefreplace", "namereplace"]
for _name in BUILTIN_HANDLERS:
    codecs.register_error("qor-test-wrapped-" + _name,
                          lambda e, handler=codecs.lookup_error(_name): handler(e))


def outcome(call, reasons=True):
    """What call gives: its result, or the exception's kind and span (and
    reason, unless the other side is Python's codec, whose reasons differ)."""
    try:
        return call()
    except UnicodeError as e:
        return (type(e), e.start, e.end) + ((e.reason,) if reasons else ())
    except TypeError as e:
        return (TypeError, str(e) if reasons else None)
