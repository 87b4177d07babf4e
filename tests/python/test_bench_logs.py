"""The real-log savings set of bench/logs/: its manifest lists every file, and a file that no
lossy form applies to comes back byte for byte. Savings are reported by bench/savings.py only."""
import re
import tomllib
from pathlib import Path

import vantrel

LOGS = Path(__file__).resolve().parents[2] / "bench" / "logs"
MANIFEST = tomllib.loads((LOGS / "manifest.toml").read_text(encoding="utf-8"))["file"]

# A line start that the plain-text fallback would tag: its clock-time rule, read loosely.
LEADING_TIME = re.compile(r"^(?:\d{4}-\d{2}-\d{2}[T ])?\d{1,2}:\d{2}:\d{2}", re.MULTILINE)


def fallback_may_change(text: str) -> bool:
    """Whether the plain-text fallback, given any part of the text, could write it otherwise:
    escapes, carriage returns, tabs, trailing blanks, blank-line runs, repeats, leading times."""
    if any(c in text for c in "\x1b\r\t") or LEADING_TIME.search(text):
        return True
    lines = text.split("\n")
    if text.endswith("\n"):
        lines.pop()
    for before, line in zip([None] + lines, lines):
        if line.endswith(" ") or line == before:
            return True
    return False


def test_manifest_lists_every_file_once():
    listed = [entry["file"] for entry in MANIFEST]
    assert len(listed) == len(set(listed))
    assert sorted(listed) == sorted(p.name for p in LOGS.glob("*.log"))
    for entry in MANIFEST:
        assert entry["made_by"] and entry["command"], entry["file"]


def test_files_without_a_lossy_form_restore_exactly():
    checked, differ = [], []
    for entry in MANIFEST:
        text = (LOGS / entry["file"]).read_text(encoding="utf-8")
        if "lossy" in entry or fallback_may_change(text):
            continue
        checked.append(entry["file"])
        if vantrel.decompress(vantrel.compress(text)) != text:
            differ.append(entry["file"])
    assert checked
    assert differ == []
