"""Checks the README against what the build does:
- each example program named in backquotes before a listing follows,
  character for character, in the next fenced block;
- every link to a file or heading leads somewhere;
- with --build, every command of the cookbook runs, in order, in one scratch
  folder that holds the input files the cookbook names, and exits with 0
  (a command that may exit with 1 says so itself, with `|| echo`); the
  commands of "Python" and "glibc's iconv" that need no root run from the
  source folder with build/ standing for the build folder.

Run as: readme_examples.py SOURCE_DIR [--build BUILD_DIR]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

parser = argparse.ArgumentParser()
parser.add_argument("source")
parser.add_argument("--build")
args = parser.parse_args()
source = args.source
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


def anchors(markdown):
    """The anchors a renderer gives the headings of a Markdown text."""
    heads = re.findall(r"^#{1,6} (.+)$", re.sub(r"```.*?```", "", markdown, flags=re.S), re.M)
    return {re.sub(r"[^\w\- ]", "", h.strip().lower()).replace(" ", "-") for h in heads}


# Every link of the README to a file of the tree, or to a heading, leads somewhere.
for target in re.findall(r"\]\(([^)\s]+)\)", readme):
    if re.match(r"[a-z]+:", target):
        continue
    path, _, anchor = target.partition("#")
    full = os.path.join(source, path) if path else os.path.join(source, "README.md")
    if not os.path.exists(full):
        failures.append(f"README.md links to {path}, which does not exist")
    elif anchor and full.endswith(".md"):
        with open(full, encoding="utf-8") as f:
            if anchor not in anchors(f.read()):
                failures.append(f"README.md links to {target}, a heading that is not there")


def section(title):
    """The text of the README's section TITLE (## level), up to the next one."""
    match = re.search(r"\n## " + re.escape(title) + r"\n(.*?)(?=\n## |\Z)", readme, re.S)
    if match is None:
        failures.append(f"README.md has no section '## {title}'")
        return ""
    return match.group(1)


def commands(text):
    """The command lines of the text's ```sh blocks, continuation lines joined."""
    lines = []
    for block in re.findall(r"```sh\n(.*?)```", text, re.S):
        block = block.replace("\\\n", " ")
        lines += [line for line in block.splitlines() if line.strip() and not line.startswith("#")]
    return lines


# A sanitizer build's bridge cannot be loaded into glibc's own iconv(1), which
# has no sanitizer runtime: its CMake line sets QOR_TEST_NO_BRIDGE there, and
# the commands through the bridge are left out.
NO_BRIDGE = os.environ.get("QOR_TEST_NO_BRIDGE") == "1"


def run(command, cwd, env):
    if NO_BRIDGE and "GCONV_PATH=" in command:
        return None
    result = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=cwd, env=env,
                            capture_output=True, check=False, timeout=120)
    if result.returncode != 0:
        failures.append(f"README command failed with {result.returncode}: {command}\n"
                        f"{result.stderr.decode(errors='replace')}")
    return result


def fixtures(folder):
    """The input files the cookbook's commands name, made from the sample."""
    with open(os.path.join(source, "examples", "sample.sjis"), "rb") as f:
        sample = f.read()
    text = sample.decode("shift_jis_2004")
    files = {
        "notes.sjis": sample,
        "notes.euc": text.encode("euc_jis_2004"),
        "old/a.sjis": sample,
        "old/sub/b.sjis": sample,
        "memo.sjis": sample,
        "archive/one.sjis": sample,
        "archive/two/two.sjis": sample,
        "dos.sjis": text.replace("\n", "\r\n").encode("shift_jis_2004"),
        # an illegal byte, a lead byte before a space, a code without a
        # character, a lead byte cut by the end
        "broken.sjis": sample + b"A\x80B\x82 C\x85\x40D\n\x82",
        "emoji.txt": "smile \U0001f600, tea \u2615\n".encode("utf-8"),
        # CP932's IBM extension row and NEC's circled digit
        "windows.txt": b"\xfa\x40\x87\x40\r\n",
    }
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


if args.build:
    build = os.path.abspath(args.build)
    env = dict(os.environ)
    env.pop("QOR_ICONV_PATH", None)
    env["PATH"] = os.path.join(build, "bin") + os.pathsep + env.get("PATH", "")
    with tempfile.TemporaryDirectory() as scratch:
        fixtures(scratch)
        cookbook = commands(section("Cookbook"))
        if len(cookbook) < 10:
            failures.append(f"the cookbook shows {len(cookbook)} commands: were its blocks lost?")
        for command in cookbook:
            run(command, scratch, env)
        # What the cookbook says the commands do.
        if os.path.exists(os.path.join(scratch, "unix.txt")):
            with open(os.path.join(scratch, "unix.txt"), "rb") as f:
                if b"\r" in f.read():
                    failures.append("unix.txt still holds CR")
        for name in ("converted/old/a.sjis", "converted/old/sub/b.sjis"):
            if not os.path.exists(os.path.join(scratch, name)):
                failures.append(f"the folder recipe wrote no {name}")
        with open(os.path.join(source, "examples", "sample.sjis"), "rb") as f:
            text = f.read().decode("shift_jis_2004")
        for name, data in (("windows.sjis", text.replace("\n", "\r\n").encode("shift_jis_2004")),
                           ("with-mark.txt", b"\xef\xbb\xbf" + text.encode("utf-8")),
                           ("notes.utf16be", text.encode("utf-16-be"))):
            with open(os.path.join(scratch, name), "rb") as f:
                if f.read() != data:
                    failures.append(f"{name} is not what the cookbook says")
        with open(os.path.join(scratch, "memo.sjis.bak"), "rb") as f:
            if f.read() != text.encode("shift_jis_2004"):
                failures.append("memo.sjis.bak is not the old file")
        for name in ("memo.sjis", "archive/two/two.sjis"):
            with open(os.path.join(scratch, name), "rb") as f:
                if f.read() != text.encode("utf-8"):
                    failures.append(f"{name} was not converted in place")
        # What the guesses say, line by line, as the cookbook tells.
        for command, expected in (("--guess notes.sjis notes.euc", ("Shift_JIS-2004", "EUC-JIS-2004")),
                                  ("--guess windows.txt", ("CP932",))):
            if not any(c.startswith("qoriconv " + command) for c in cookbook):
                failures.append(f"the cookbook no longer shows qoriconv {command}")
            said = subprocess.run(["bash", "-c", "qoriconv " + command], cwd=scratch, env=env,
                                  capture_output=True, check=False).stdout.decode().splitlines()
            named = [line.split(": ")[1].split(" (")[0] for line in said]
            if named != list(expected):
                failures.append(f"qoriconv {command} names {named}, the cookbook tells {expected}")

    python_dir = os.path.join(build, "python", "qoriconv")
    for command in commands(section("Python")) + commands(section("glibc's iconv")):
        if "sudo" in command or "/opt/" in command:
            continue
        if "PYTHONPATH" in command and not os.path.isdir(python_dir):
            continue
        command = re.sub(r"(\$PWD/)?\bbuild/", build + "/", command)
        run(command, source, env)

for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
