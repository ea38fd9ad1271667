"""python -m qoriconv: the qoriconv program itself, with its options,
messages and exit statuses."""

import sys

from . import _native

sys.stdout.flush()
sys.stderr.flush()
sys.exit(_native.main(sys.argv[1:]))
