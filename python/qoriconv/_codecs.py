"""The codec search function, the codec classes and the qor-hex handler."""

import codecs

from . import _native

PREFIX = "qor-"
UTF16 = "UTF-16"


def _key(name):
    """A name reduced to what tells encodings apart: lower case, no
    separators, so that shift_jis_2004, Shift-JIS-2004 and shiftjis2004 are
    one name."""
    return "".join(c for c in name.lower() if c not in "-_. ")


def codec_name(encoding):
    """The codec name for an encoding name of the modules:
    Shift_JIS-2004 -> qor-shift_jis_2004."""
    return PREFIX + encoding.lower().replace("-", "_")


def encodings():
    """{encoding: (decodes, encodes)} for every encoding that a module
    converts to UTF-16 (decodes) or from UTF-16 (encodes)."""
    found = {}
    for source, target in _native.pairs():
        if target == UTF16 and source != UTF16:
            found.setdefault(source, [False, False])[0] = True
        elif source == UTF16 and target != UTF16:
            found.setdefault(target, [False, False])[1] = True
    return {name: tuple(ways) for name, ways in found.items()}


def _no_pair(source, target):
    return LookupError(
        f"no qor-iconv module converts {source} to {target} "
        f"(module directory: {_native.module_dir()})")


def _codec_info(encoding, decodes, encodes):
    name = codec_name(encoding)

    if decodes:
        def decode(data, errors="strict"):
            return _native.decode(name, encoding, data, errors, True)
    else:
        def decode(data, errors="strict"):
            raise _no_pair(encoding, UTF16)

    if encodes:
        def encode(text, errors="strict"):
            return _native.encode(name, encoding, text, errors)
    else:
        def encode(text, errors="strict"):
            raise _no_pair(UTF16, encoding)

    def decode_from(data, errors, final, state):
        if not decodes:
            raise _no_pair(encoding, UTF16)
        return _native.decode_stateful(name, encoding, data, errors, final, state)

    def check_state(state):
        if not decodes:
            raise _no_pair(encoding, UTF16)
        if not isinstance(state, int):
            raise TypeError(f"decoder state must be an int, not {type(state).__name__}")
        if not 0 <= state < 2 ** 31:
            raise ValueError(f"not a decoder state of {name}: {state}")
        _native.check_state(name, encoding, state)
        return state

    class IncrementalDecoder(codecs.BufferedIncrementalDecoder):
        """Decodes every chunk as it comes, going on in the state the last
        one left (for ISO-2022-JP-2004 the set in force and what the hex
        text of a byte after an escape sequence needs): a character or an
        escape sequence cut at the end waits for the next chunk, and the
        text is the text of the whole input decoded at once. getstate() is
        (bytes waiting, state number); (b"", 0) is the state of a reset."""

        def __init__(self, errors="strict"):
            super().__init__(errors)
            self._state = 0

        def _buffer_decode(self, data, errors, final):
            text, consumed, self._state = decode_from(data, errors, final, self._state)
            return text, consumed

        def reset(self):
            super().reset()
            self._state = 0

        def getstate(self):
            return self.buffer, self._state

        def setstate(self, state):
            buffer, number = state
            self._state = check_state(number)
            self.buffer = bytes(buffer)

    class IncrementalEncoder(codecs.IncrementalEncoder):
        """Writes all of every chunk: open() never tells an encoder that the
        text has ended, so nothing may wait for a next chunk. A letter and
        the mark that joins it, or a hex form, cut apart by two chunks are
        therefore written as two pieces (the letter's own code and the
        mark's; the form's text as it is). Nor is a state carried: the
        ISO-2022-JP-2004 bytes of each chunk begin and end in ASCII, so the
        chunks together are a valid text of what was written."""

        def encode(self, text, final=False):
            if not encodes:
                raise _no_pair(UTF16, encoding)
            return _native.encode(name, encoding, text, self.errors)[0]

    class StreamReader(codecs.StreamReader):
        """Goes on from read to read in the state the last one left, as the
        incremental decoder does."""

        _state = 0

        def decode(self, data, errors="strict"):
            text, consumed, self._state = decode_from(data, errors, False, self._state)
            return text, consumed

        def reset(self):
            super().reset()
            self._state = 0

    class StreamWriter(codecs.StreamWriter):
        def encode(self, text, errors="strict"):
            return encode(text, errors)

    return codecs.CodecInfo(
        name=name, encode=encode, decode=decode,
        incrementalencoder=IncrementalEncoder, incrementaldecoder=IncrementalDecoder,
        streamreader=StreamReader, streamwriter=StreamWriter)


def search(name):
    """Finds qor-<encoding> among the modules present now, by the name of
    their files or any alias the loader knows for it."""
    key = _key(name)
    if not key.startswith(_key(PREFIX)):
        return None
    key = key[len(_key(PREFIX)):]
    for encoding, (decodes, encodes) in encodings().items():
        names = [encoding, *_native.aliases(encoding)]
        if any(_key(n) == key for n in names):
            return _codec_info(encoding, decodes, encodes)
    return None


def qor_hex(exc):
    """Error handler for any codec: each byte of the bad input becomes
    IL--XX (decoding), each byte of the UTF-16LE form of each bad character
    NI--XX (encoding)."""
    if isinstance(exc, UnicodeDecodeError):
        bad = exc.object[exc.start:exc.end]
        return "".join(f"IL--{b:02X}" for b in bad), exc.end
    if isinstance(exc, UnicodeEncodeError):
        bad = exc.object[exc.start:exc.end].encode("utf-16-le", "surrogatepass")
        return "".join(f"NI--{b:02X}" for b in bad), exc.end
    raise TypeError(f"don't know how to handle {type(exc).__name__} in error callback")


_registered = False


def register():
    global _registered
    if not _registered:
        codecs.register(search)
        codecs.register_error("qor-hex", qor_hex)
        _registered = True
