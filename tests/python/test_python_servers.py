"""Logs of Python web servers (http.server, gunicorn, Flask's development server): every request
comes from the loopback address, so the web-log records keep each line exactly; the lines that
share a shape fold, and every failure line stays readable where it stands."""

import json
import pathlib
import sys

import pytest
import vantrel
from failure_lines import lost_failure_lines

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))
import realtokens  # noqa: E402

LOGS = pathlib.Path(__file__).resolve().parent / "fixtures" / "python_servers"


@pytest.mark.parametrize("path", sorted(LOGS.glob("*.log")), ids=lambda p: p.name)
def test_server_logs_restore_exactly_and_keep_their_failure_lines(path):
    text = path.read_text(encoding="utf-8")
    doc = vantrel.compress(text)
    assert vantrel.decompress(doc) == text
    _, lost = lost_failure_lines(text, realtokens.resolved_text(json.loads(doc)))
    assert lost == []
    # the lines of a shape fold: the reader sees templates, not the lines over and over
    assert json.loads(doc)["dictionary"].get("custom", {}).get("templates")


def test_log_lines_around_a_traceback_fold():
    # One paragraph of gunicorn's and Flask's lines with a traceback in it: the traceback's
    # plugin takes it, and the log lines it leaves as written fold by their shape as they would
    # on their own.
    path = pathlib.Path(__file__).resolve().parents[2] / "tests/data/routing/servers/gunicorn_access_and_errors.txt"
    text = path.read_text(encoding="utf-8")
    doc = json.loads(vantrel.compress(text))
    assert vantrel.decompress(json.dumps(doc)) == text
    shown = realtokens.joined_text(doc)
    assert "$PY|FL|" in shown, "the traceback's frames are its plugin's records"
    blocks = [line for line in shown.splitlines() if line.startswith("$L|")]
    assert sum(int(b[3:]) for b in blocks) >= 15, blocks
    assert any("ValueError" in line and "invalid literal for int() with base 10: 'lots'" in line
               for line in shown.splitlines())
