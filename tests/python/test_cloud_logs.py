"""Cloud provider exports through the module: envelopes are seen through, summaries stay."""
import json
from pathlib import Path

import pytest

import vantrel

ROUTING = Path(__file__).resolve().parents[2] / "tests" / "data" / "routing"


def _round(text):
    out = vantrel.compress(text)
    return json.loads(out), vantrel.decompress(out)


def test_cloudwatch_json_export_is_unwrapped_to_its_messages():
    lines = [
        json.dumps({"timestamp": 1714557600000 + i, "message": f"order {i} created for customer {i * 7}",
                    "logStream": "2024/05/01/[$LATEST]0f1e2d3c", "logGroup": "/aws/lambda/orders"})
        for i in range(6)
    ]
    _, back = _round("\n".join(lines) + "\n")
    for i in range(6):
        assert f"order {i} created for customer {i * 7}" in back
    assert "logStream" not in back  # the envelope is gone, the messages stay


def test_pipe_table_row_naming_message_is_not_lost():
    text = (
        "| TimeGenerated | Level | LogMessage |\n"
        "|---|---|---|\n"
        "| 2024-05-01T10:00:00Z | INFO | worker started |\n"
        "| 2024-05-01T10:00:01Z | ERROR | failed to send message to queue orders |\n"
    )
    _, back = _round(text)
    assert "worker started" in back
    assert "failed to send message to queue orders" in back


def test_access_export_keeps_unparsed_error_lines():
    rows = [
        json.dumps({"httpRequest": {"requestMethod": "GET", "requestUrl": "https://api.example.com/health",
                                    "status": 200, "remoteIp": f"10.0.0.{i}"},
                    "timestamp": f"2024-05-01T10:00:0{i}Z", "logName": "projects/shop/logs/requests"})
        for i in range(5)
    ]
    text = "\n".join(rows) + "\nupstream connect error or disconnect/reset before headers\n"
    _, back = _round(text)
    assert "upstream connect error or disconnect/reset before headers" in back
    assert "/health" in back


def test_csv_export_with_header():
    text = "timestamp,level,message,requestId\n" + "".join(
        f"2024-05-01T10:00:0{i}Z,INFO,\"payment {i} settled, receipt sent\",req-{i}\n" for i in range(5))
    _, back = _round(text)
    for i in range(5):
        assert f"payment {i} settled, receipt sent" in back


ECS_LOG = "".join(
    json.dumps({"@timestamp": f"2026-12-13T10:00:0{i}.120Z", "log.level": "info", "message": f"order {118270 + i} shipped",
                "ecs.version": "1.6.0", "host": {"name": "web-1"}, "service": {"name": "shop"}}) + "\n"
    for i in range(5))


# A shipper that merged an application's JSON line into its record: level, message and the
# request's fields stand beside the pod's metadata, and are the reader's.
MERGED_SHIPPER_LOG = "".join(
    json.dumps({"log": json.dumps({"level": "info", "msg": f"request {i}", "status": 200}) + "\n",
                "stream": "stdout", "time": f"2026-12-13T10:00:{i:02d}.120Z", "level": "info",
                "msg": f"request {i}", "status": 200,
                "kubernetes": {"pod_name": "api-7d4b9c8f6d-x2kq9", "namespace_name": "shop"}}) + "\n"
    for i in range(40))


README_TABLE = (ROUTING / "documents" / "logform_readme_table.md").read_text()
# Past the size below which a document is peeled whole, the text is unwrapped before slicing.
LONG_README = README_TABLE + "".join(
    f"\nFormat {i} may add its own properties to the info object; see its section for the options.\n"
    for i in range(40))


@pytest.mark.parametrize("text", [
    # Python's logging with a JSON formatter: timestamp, level, logger, message, module, line.
    (ROUTING / "system" / "python_logging_json.txt").read_text(),
    # An ECS-style application log: the host and service fields are the reader's.
    ECS_LOG,
    MERGED_SHIPPER_LOG,
    # A README whose table names timestamp and message: the table stays in place, header first.
    README_TABLE,
    LONG_README,
], ids=["python logging", "ecs", "merged shipper record", "readme table", "long readme"])
def test_text_that_is_no_provider_export_comes_back_as_written(text):
    _, back = _round(text)
    assert back == text
