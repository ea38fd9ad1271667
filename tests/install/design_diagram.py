"""Checks the picture of the parts in docs/design.md against the tree: every
top-level folder of the sources appears in the Mermaid diagram, and every
folder the diagram names (a node's label begins with its path) exists.

Run as: design_diagram.py SOURCE_DIR
"""

import os
import re
import subprocess
import sys

source = sys.argv[1]
with open(os.path.join(source, "docs", "design.md"), encoding="utf-8") as f:
    design = f.read()
# Not a part of the program: the documents themselves.
NOT_PARTS = {"docs"}

failures = []
diagrams = re.findall(r"```mermaid\n(.*?)```", design, re.S)
if len(diagrams) != 1:
    failures.append(f"docs/design.md holds {len(diagrams)} Mermaid diagrams, not one")
named = set(re.findall(r'\["([\w.-]+(?:/[\w.-]+)*)/', diagrams[0] if diagrams else ""))

# The tree's folders as git knows them; a build or a scratch folder in the
# worktree is not one of them.
listed = subprocess.run(["git", "-C", source, "ls-files"], capture_output=True, check=False)
if listed.returncode == 0 and listed.stdout:
    folders = {path.split("/")[0] for path in listed.stdout.decode().splitlines() if "/" in path}
else:
    folders = {name for name in os.listdir(source)
               if os.path.isdir(os.path.join(source, name)) and not name.startswith("build")}
folders = {name for name in folders if not name.startswith(".")} - NOT_PARTS

for folder in sorted(folders - named):
    failures.append(f"the diagram in docs/design.md leaves out the folder {folder}/")
for folder in sorted(named):
    if not os.path.isdir(os.path.join(source, folder)):
        failures.append(f"the diagram in docs/design.md names {folder}/, which does not exist")
for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
