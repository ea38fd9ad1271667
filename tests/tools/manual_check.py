"""Checks the manual page against the program:
- every option that `qoriconv --help` names has an entry in the page's
  OPTIONS, and every entry there is an option --help names;
- every encoding that `qoriconv -l` lists is named in the page;
- every command of the page's EXAMPLES runs, in order, in one scratch folder
  holding the files they name, and exits with 0.

Run as: manual_check.py QORICONV MANUAL BUILD_DIR
"""

import os
import re
import subprocess
import sys
import tempfile

qoriconv, manual, build = sys.argv[1:4]
build = os.path.abspath(build)
with open(manual, encoding="utf-8") as f:
    page = f.read()
failures = []


def plain(troff):
    """The text of troff source without font requests and escapes."""
    text = re.sub(r"\\f[BIRP]", "", troff).replace("\\-", "-").replace("\\(lq", '"')
    text = text.replace("\\(rq", '"')
    return re.sub(r'^\.(?:B|I|BI|IB|BR|RB|IR|RI)\s+', "", text, flags=re.M).replace('"', "")


def section(name):
    match = re.search(r"^\.SH " + re.escape(name) + r"\n(.*?)(?=^\.SH |\Z)", page, re.S | re.M)
    return match.group(1) if match else ""


env = {k: v for k, v in os.environ.items() if k != "QOR_ICONV_PATH"}
helped = subprocess.run([qoriconv, "--help"], capture_output=True, check=True, env=env).stdout.decode()
option_lines = [line for line in helped.splitlines() if re.match(r"\s+-", line)]
in_help = set()
for line in option_lines:
    names = re.split(r"\s{2,}", line.strip())[0]
    in_help |= set(re.findall(r"(?<![\w-])(--?[\w?][\w-]*)", names))
# An entry of OPTIONS is the line after .TP: the options it documents.
entries = re.findall(r"^\.TP\n(.*)$", section("OPTIONS"), re.M)
in_page = set()
for entry in entries:
    in_page |= set(re.findall(r"(?<![\w-])(--?[\w?][\w-]*)", plain(entry)))
for option in sorted(in_help - in_page):
    failures.append(f"--help names {option}, the manual page's OPTIONS has no entry for it")
for option in sorted(in_page - in_help):
    failures.append(f"the manual page documents {option}, which --help does not name")
if len(in_help) < 20:
    failures.append(f"only {sorted(in_help)} found in --help: was its layout changed?")

listed = subprocess.run([qoriconv, "-l"], capture_output=True, check=True, env=env).stdout.decode()
text = plain(page)
for name in sorted({n for line in listed.splitlines() for n in line.split(" (")[0].split(" -> ")}):
    if name not in text:
        failures.append(f"qoriconv -l lists {name}, the manual page never names it")

# The examples, run on files made from the sample.
examples = section("EXAMPLES")
commands = [plain(line) for block in re.findall(r"^\.nf\n(.*?)^\.fi", examples, re.S | re.M)
            for line in block.splitlines() if line.strip()]
if len(commands) < 5:
    failures.append(f"the manual page's EXAMPLES shows {len(commands)} commands")
sample_path = os.path.join(os.path.dirname(manual), "..", "examples", "sample.sjis")
with open(sample_path, "rb") as f:
    sample = f.read()
text_of_sample = sample.decode("shift_jis_2004")
mail = "お世話になっております。会議の資料を添付いたします。ご確認ください。\n"
files = {
    "notes.sjis": sample,
    "mail.euc": mail.encode("euc_jis_2004"),
    "memo.sjis": sample,
    "old/a.sjis": sample,
    "old/sub/b.sjis": sample,
    "broken.sjis": sample + b"A\x80B\x82 C\x85\x40D\n\x82",
}
env["PATH"] = os.path.join(build, "bin") + os.pathsep + env.get("PATH", "")
expected_skipped = set()
with tempfile.TemporaryDirectory() as scratch:
    for name, data in files.items():
        path = os.path.join(scratch, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    # A sanitizer build's bridge cannot be loaded into glibc's own iconv(1)
    # (QOR_TEST_NO_BRIDGE, set by the test's CMake line there).
    no_bridge = os.environ.get("QOR_TEST_NO_BRIDGE") == "1"
    for command in commands:
        if no_bridge and "GCONV_PATH=" in command:
            expected_skipped.update(re.findall(r"-o (\S+)", command))
            continue
        command = command.replace("/opt/qor-iconv/lib/", os.path.join(build, "lib") + "/")
        result = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=scratch, env=env,
                                capture_output=True, check=False, timeout=120)
        if result.returncode != 0:
            failures.append(f"the manual page's example failed with {result.returncode}: {command}\n"
                            f"{result.stderr.decode(errors='replace')}")
    expected = {"notes.txt": text_of_sample.encode("utf-8"), "mail.txt": mail.encode("utf-8"),
                "memo.sjis": text_of_sample.encode("utf-8"),
                "converted/old/sub/b.sjis": text_of_sample.encode("utf-8"),
                "notes.utf32": text_of_sample.encode("utf-32")}
    for name, data in expected.items():
        if name in expected_skipped:
            continue
        path = os.path.join(scratch, name)
        if not os.path.exists(path):
            failures.append(f"the examples wrote no {name}")
            continue
        with open(path, "rb") as f:
            got = f.read()
        if got != data:
            failures.append(f"the examples wrote {name} other than the page says")
    jis = os.path.join(scratch, "mail.jis")
    if not os.path.exists(jis):
        failures.append("the examples wrote no mail.jis")
    else:
        with open(jis, "rb") as f:
            if f.read().decode("iso2022_jp_2004") != mail:
                failures.append("mail.jis is not the mail in ISO-2022-JP-2004")

for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
