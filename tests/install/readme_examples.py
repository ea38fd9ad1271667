"""Checks that the README's listings of the example programs are the files
in examples/: each file named in backquotes before a listing must follow,
character for character, in the next fenced block.

Run as: readme_examples.py SOURCE_DIR
"""

import os
import re
import sys

source = sys.argv[1]
with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
    readme = f.read()

failures = []
names = ("examples/convert_c.c", "examples/convert_cpp.cpp")
for name in names:
    match = re.search(r"`" + re.escape(name) + r"`:\n\n```[a-z]*\n(.*?)```\n", readme, re.S)
    with open(os.path.join(source, name), encoding="utf-8") as f:
        program = f.read()
    if match is None:
        failures.append(f"README.md lists no {name}")
    elif match.group(1) != program:
        failures.append(f"README.md's listing of {name} differs from the file")
for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
