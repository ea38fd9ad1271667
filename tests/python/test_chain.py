"""The package's byte-to-byte conversions between the family's forms, which
the loader chains through UTF-8: against CPython's codecs, whole and in
pieces of every size."""

import pytest

from qoriconv import _native

TEXT = "吾輩は猫である。か゚ㇷ゚と𠀋、ABC ½\n" * 4
PY = {"Shift_JIS-2004": "shift_jis_2004", "EUC-JIS-2004": "euc_jis_2004"}


@pytest.mark.parametrize("source,target", [("Shift_JIS-2004", "EUC-JIS-2004"),
                                           ("EUC-JIS-2004", "Shift_JIS-2004")])
def test_convert_between_byte_forms(source, target):
    data = TEXT.encode(PY[source])
    out, consumed, error = _native.convert(target, source, data, 0)
    assert (out, consumed, error) == (TEXT.encode(PY[target]), len(data), 0)


def test_stream_in_pieces():
    data = TEXT.encode("shift_jis_2004")
    expected = TEXT.encode("euc_jis_2004")
    for size in (1, 2, 3, 7, 64):
        conv = _native.Converter("EUC-JIS-2004", "Shift_JIS-2004", 0)
        out, held = b"", b""
        for i in range(0, len(data), size):
            piece = held + data[i:i + size]
            written, consumed, error, _ = conv.convert(piece)
            assert error in (0, 22)  # EINVAL: a character cut by the piece
            out += written
            held = piece[consumed:]
        out += conv.flush()
        assert (out, held) == (expected, b"")


def test_fault_in_the_second_half_is_placed_in_the_input():
    # Halfwidth katakana has no code in ISO-2022-JP-2004.
    data = "あ".encode("shift_jis_2004") + b"\xb1"
    out, consumed, error = _native.convert("ISO-2022-JP-2004", "Shift_JIS-2004", data,
                                           0x8000)
    assert (consumed, error) == (2, 84)  # EILSEQ at the kana
