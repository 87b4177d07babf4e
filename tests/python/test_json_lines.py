"""JSON lines that share their keys: the keys written once, every line restored byte for byte."""

import json
import pathlib

import pytest
import vantrel

ROUTING = pathlib.Path(__file__).resolve().parents[1] / "data" / "routing"
SAMPLES = sorted(ROUTING.glob("applogs/*json*.txt")) + sorted(ROUTING.glob("servers/*json*.txt"))
LINE = ('{"ts":"2026-12-13T16:23:03.%03dZ","level":"info","service":"checkout","logger":"app.http",'
        '"msg":"request done","request_id":"r-%d","duration_ms":%d}')


def written(doc):
    return "".join(t.get("Text", "") for t in json.loads(doc)["tokens"])


@pytest.mark.parametrize("path", SAMPLES, ids=lambda p: p.name)
def test_real_json_logs_come_back_byte_for_byte(path):
    text = path.read_text(encoding="utf-8")
    doc = vantrel.compress(text)
    assert vantrel.decompress(doc) == text
    again = json.loads(vantrel.compress(text))
    assert (again["tokens"], again["dictionary"]) == (json.loads(doc)["tokens"], json.loads(doc)["dictionary"])


@pytest.mark.parametrize("text", [
    # the user's own text that reads as the form's lines: the form is not used, nothing is rewritten
    "".join(LINE % (i, i, i) + "\n" for i in range(30)) + "$JK|1|{\"a\":}\n$J|1\t2\n",
    "".join(LINE % (i, i, i) + "\n" for i in range(30)).replace("request done", "$J|1\tx"),
    # CRLF (a text short enough to be read whole), no final line end, a line that is not JSON,
    # a failure line
    "\r\n".join(LINE % (i, i, i) for i in range(12)),
    "".join(LINE % (i, i, i) + "\n" + ("{oops}\n" if i == 7 else "") for i in range(30)),
    "".join((LINE % (i, i, i)).replace("request done", "request failed" if i == 5 else "request done") + "\n"
            for i in range(30)),
])
def test_streams_round_trip(text):
    doc = vantrel.compress(text)
    assert vantrel.decompress(doc) == text


@pytest.mark.parametrize("text", [
    # long enough to be cut into many slices, each with key lines of its own
    "".join(LINE % (i % 1000, i, i) + "\n" for i in range(5000)),
    # identical lines that repeat
    "".join(LINE % (i % 3, i % 3, 1) + "\n" for i in range(300)),
    # two skeletons taking turns, a lone carriage return inside one line
    "".join(LINE % (i, i, i) + "\n" + '{"level": "info", "msg": "tick %d", "service": "cron"}\n' % i
            for i in range(400)).replace(', "msg": "tick 7"', ',\r"msg": "tick 7"'),
])
def test_long_streams_round_trip(text):
    doc = vantrel.compress(text)
    assert vantrel.decompress(doc) == text


def test_form_used_on_a_logger_stream():
    text = "".join(LINE % (i, i, i) + "\n" for i in range(30))
    out = written(vantrel.compress(text))
    assert out.count("$JK|") == 1 and out.count("\n$J|1\t") == 30
