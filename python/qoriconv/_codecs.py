"""The codec search function, the codec classes and the qor-hex handler."""

import codecs
import sys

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


# What may still join the text that follows: a base letter that a mark may
# follow, and under qor-hex the start of a hex form, which the encoder turns
# into its byte only whole.
_PAIRS = frozenset(_native.composed_pairs())
_BASE_LETTERS = frozenset(pair[0] for pair in _PAIRS)
_HEX_FORMS = {"I": "IL--", "N": "NI--"}
_HEX_DIGITS = "0123456789ABCDEF"
_NOT_SAID = object()


def _starts_hex_form(tail):
    """Whether tail is a hex form without its last digit, or a start of one."""
    form = _HEX_FORMS.get(tail[0])
    return form is not None and tail[:4] == form[:len(tail[:4])] and \
        (len(tail) < 5 or tail[4] in _HEX_DIGITS)


def _held_back(text, errors):
    """How many code points at the end of text may still join what follows."""
    if text and text[-1] in _BASE_LETTERS:
        # Unless it ends a pair: the letters of the run it ends pair from
        # the run's start on, as the encoder reads them.
        at = len(text) - 1
        while at > 0 and text[at - 1] in _BASE_LETTERS:
            at -= 1
        while at < len(text) - 1:
            at += 2 if text[at:at + 2] in _PAIRS else 1
        if at == len(text) - 1:
            return 1
    if errors == "qor-hex":
        for size in range(min(5, len(text)), 0, -1):
            if _starts_hex_form(text[-size:]):
                return size
    return 0


def _made_by(code):
    """Whether the encoder being made is made by the function of that code
    (the caller of the caller of __init__)."""
    try:
        return sys._getframe(2).f_code is code
    except ValueError:
        return False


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
        """Encodes chunk by chunk. Where the caller says when the text ends
        (it passes final, or codecs.iterencode made the encoder), a base
        letter at the end of a chunk, and under qor-hex the start of a hex
        form, wait for the next chunk, so that the bytes are those of the
        whole text at once; final=True writes them, reset() drops them.
        io.TextIOWrapper (open()) never says so, not even at close(): for
        it nothing waits, and a mark that a later write() puts after a
        letter is encoded by itself (it has no code alone: the error
        policy's case). No output state is carried: the ISO-2022-JP-2004
        bytes of each chunk begin and end in ASCII."""

        def __init__(self, errors="strict"):
            super().__init__(errors)
            self._held = ""
            self._told = _made_by(codecs.iterencode.__code__)

        def encode(self, text, final=_NOT_SAID):
            if not encodes:
                raise _no_pair(UTF16, encoding)
            if final is _NOT_SAID:
                final = False
            else:
                self._told = True
            if self._held:
                text, self._held = self._held + text, ""
            if self._told and not final:
                size = _held_back(text, self.errors)
                if size:
                    text, self._held = text[:-size], text[-size:]
            return _native.encode(name, encoding, text, self.errors)[0]

        def reset(self):
            self._held = ""

        def getstate(self):
            if not self._held:
                return 0
            return int.from_bytes(b"\x01" + self._held.encode("utf-8", "surrogatepass"), "big")

        def setstate(self, state):
            held = state.to_bytes((state.bit_length() + 7) // 8, "big")[1:] if state else b""
            self._held = held.decode("utf-8", "surrogatepass")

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
        """Holds a base letter at the end of a write() back for the next
        one, and writes it at flush(), reset() and close(). Inside
        codecs.open(), whose close() closes the file without the writer,
        nothing waits."""

        def __init__(self, stream, errors="strict"):
            super().__init__(stream, errors)
            self._held = ""
            self._holds = not _made_by(codecs.StreamReaderWriter.__init__.__code__)

        def encode(self, text, errors="strict"):
            text, self._held = self._held + text, ""
            if self._holds:
                size = _held_back(text, errors)
                if size:
                    text, self._held = text[:-size], text[-size:]
            return encode(text, errors)

        def _write_held(self):
            if self._held:
                text, self._held = self._held, ""
                self.stream.write(encode(text, self.errors)[0])

        def reset(self):
            self._write_held()

        def flush(self):
            self._write_held()
            self.stream.flush()

        def close(self):
            try:
                self._write_held()
            finally:
                self.stream.close()

        def __exit__(self, type, value, tb):
            self.close()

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
