"""The recipe in docs/cluster.md, run as it stands: dask.bag's read_text and
dask.dataframe's read_csv decoding with the qor- codecs on every worker."""

import os
import re

import pytest

pytest.importorskip("distributed",
                    reason="python3-distributed is not installed: the recipe is skipped")
pytest.importorskip("dask.dataframe",
                    reason="python3-pandas is not installed: the recipe is skipped")

LINES = ["漢字の行 𠀋\n", "かなの行\n", "もう一つ漢字\n"]


def recipe():
    with open(os.environ["QOR_CLUSTER_DOC"], encoding="utf-8") as f:
        doc = f.read()
    blocks = re.findall(r"```python\n(.*?)```", doc, re.S)
    return next(b for b in blocks if "CodecsPlugin" in b)


def test_recipe_reads_on_the_workers(tmp_path, monkeypatch):
    archive = tmp_path / "archive"
    archive.mkdir()
    for i in range(3):
        # Shift_JIS-2004 text that only the qor- codec reads (U+2000B).
        (archive / f"{i}.txt").write_bytes("".join(LINES * (i + 1)).encode("shift_jis_2004"))
        (archive / f"{i}.csv").write_bytes(
            "name,count\n𠀋,1\n漢字,2\n𠀋,3\n".encode("euc_jis_2004"))
    monkeypatch.chdir(tmp_path)
    scope = {}
    exec(compile(recipe(), "docs/cluster.md", "exec"), scope)
    assert scope["kanji_lines"] == 2 * (1 + 2 + 3)
    assert scope["per_name"].to_dict() == {"𠀋": 12, "漢字": 6}
