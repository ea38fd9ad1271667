"""Python codecs for the qor-iconv conversion modules.

Importing the package registers the codecs ``qor-<encoding>`` for every
encoding that a module converts to or from UTF-16 (``qor-shift_jis_2004``)
and the error handler ``qor-hex``::

    import qoriconv
    text = data.decode("qor-shift_jis_2004", errors="qor-hex")
"""

from . import _native
from ._codecs import codec_name, encodings, register

__all__ = ["codec_name", "encodings", "module_dir", "pairs"]

pairs = _native.pairs
module_dir = _native.module_dir

register()
