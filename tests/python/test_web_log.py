"""Web access and error logs through the module: per-line access records come back byte for
byte with the ordinary lines around them in place, lines the record form cannot restore stay
as they were, and summaries of larger logs read back with their dictionary tokens resolved."""

import json
import pathlib
import re
import sys

import pytest

import vantrel
from line_references import expand_blocks, references

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))
import realtokens  # noqa: E402

FIREFOX = "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0"
CHROME = (
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36"
)


def compressed_text(doc: str) -> str:
    # The records of the per-line form, where lines that share a shape fold, written out again.
    return "".join(t["Text"] for t in expand_blocks(json.loads(doc))["tokens"] if "Text" in t)


def combined_log() -> str:
    """An nginx access log in the combined format: some requests by a logged-in user, HTTP/2
    requests, redirects, and two non-log lines."""
    lines = []
    for i in range(30):
        status = (200, 200, 304, 302, 404, 200)[i % 6]
        user = "alice" if i % 5 == 0 else "-"
        proto = "HTTP/2.0" if i % 7 == 0 else "HTTP/1.1"
        ua = FIREFOX if i % 2 else CHROME
        lines.append(
            f'203.0.113.{i % 5 + 1} - {user} [15/Jan/2024:10:{i:02d}:07 +0000] '
            f'"GET /api/v1/items/{1000 + i}?page={i % 4} {proto}" {status} {512 + 17 * i} '
            f'"https://shop.example.com/cart" "{ua}"'
        )
    return "deploy 42 started\n" + "\n".join(lines[:15]) + "\nworker 3 restarted\n" + "\n".join(lines[15:]) + "\n"


def test_combined_log_round_trips_with_records_and_ordinary_lines():
    text = combined_log()
    doc = vantrel.compress(text)
    out = compressed_text(doc)
    records = [l for l in out.splitlines() if l.startswith("$W|L|")]
    # Every access line, with a user or another protocol too, is a record.
    assert len(records) == 30
    assert any("|alice|" in r or r.endswith("|alice") for r in records)
    assert "deploy 42 started" in out and "worker 3 restarted" in out
    meta = json.loads(doc)["metadata"]
    assert meta["compressed_tokens"] < meta["original_tokens"]
    assert vantrel.decompress(doc) == text


def test_access_line_that_reports_a_failure_names_every_field():
    # Among records that leave out what equals the line before, the request for a failing script
    # reads alone: the reader of the failure sees its client, time, method and agent on its line.
    lines = combined_log().splitlines()
    failing = lines[3].replace("/api/v1/items/1002?page=2", "/cgi-bin/fail.cgi")
    text = "\n".join(lines[:3] + [failing] + lines[4:]) + "\n"
    doc = vantrel.compress(text)
    record = next(l for l in compressed_text(doc).splitlines() if "/cgi-bin/fail.cgi" in l)
    # No field is left to the line before (an address or agent may be a dictionary reference).
    fields = record.split("|")[2:]
    assert len(fields) == 10 and all(fields), record
    assert "|15/Jan/2024:10:02:07 +0000|" in record
    assert vantrel.decompress(doc) == text


@pytest.mark.parametrize(
    "text",
    [
        # Apache common log format (no referrer or user agent), HTTP/1.0 clients.
        "".join(
            f'10.1.{i % 3}.{i % 7} - - [15/Jan/2024:10:{i:02d}:00 +0000] "GET /downloads/file-{i % 4}.tar.gz '
            f'HTTP/1.0" {(200, 302, 404)[i % 3]} {1000 * i}\n'
            for i in range(20)
        ),
        # nginx error log: real process, thread and connection numbers.
        '2024/01/15 10:00:01 [error] 3121#3121: *1841 connect() failed (111: Connection refused) while '
        'connecting to upstream, client: 203.0.113.7, server: shop.example.com, request: "GET /api/cart HTTP/1.1", '
        'upstream: "http://127.0.0.1:8080/api/cart", host: "shop.example.com"\n'
        "2024/01/15 10:00:02 [warn] 3121#3121: *1842 an upstream response is buffered to a temporary file "
        "/var/cache/nginx/proxy_temp/1/00/0000000001 while reading upstream, client: 198.51.100.4\n"
        "2024/01/15 10:00:03 [crit] 3122#3122: *1850 SSL_do_handshake() failed (SSL: error:0A00006C:SSL "
        "routines::bad key share) while SSL handshaking, client: 192.0.2.10, server: 0.0.0.0:443\n",
        # A log without a final line feed and with a bar in a path.
        "".join(
            f'198.51.100.{i % 4} - - [15/Jan/2024:10:{i:02d}:00 +0000] "GET /static/app.{i}.js HTTP/1.1" '
            f'{(200, 302)[i % 2]} {900 + i} "-" "{FIREFOX}"\n'
            for i in range(12)
        )
        + '198.51.100.9 - - [15/Jan/2024:10:59:00 +0000] "GET /a|b HTTP/1.1" 302 1 "-" "curl/8.4.0"',
    ],
    ids=["common", "nginx-error", "no-final-newline"],
)
def test_lines_without_an_exact_record_come_back_unchanged(text):
    doc = vantrel.compress(text)
    assert vantrel.decompress(doc) == text


def test_error_line_records_only_when_nothing_is_lost():
    """nginx error lines become records; as these report a failure, each record still holds all
    the words of its line, the context they share (client, host) written once in the dictionary
    and named by reference; a line with a bar stays whole; all come back exactly."""
    text = "".join(
        f"2024/01/15 10:00:{i // 2:02d} [error] 3121#3121: *{1840 + i} upstream timed out (110: Connection timed out) "
        f'while reading response header from upstream, client: 203.0.113.7, server: shop.example.com, '
        f'request: "GET /api/cart/{i} HTTP/1.1", upstream: "http://127.0.0.1:8080/api/cart/{i}", '
        f'host: "shop.example.com"\n'
        for i in range(6)
    ) + "2024/01/15 10:00:09 [error] 0#0: *0 upstream timed out (110) | attempt 7\n"
    doc = vantrel.compress(text)
    out = compressed_text(doc).splitlines()
    assert all(line.startswith("$W|N|") for line in out[:6])
    assert not any("shop.example.com" in line for line in out[:6])
    macros = json.loads(doc)["dictionary"]["macros"]
    def resolved(line):
        return re.sub(r"\$M\d+", lambda m: macros.get(m.group(0), m.group(0)), line)
    assert all("203.0.113.7" in resolved(line) and "shop.example.com" in resolved(line) for line in out[:6])
    assert out[6] == "2024/01/15 10:00:09 [error] 0#0: *0 upstream timed out (110) | attempt 7"
    assert vantrel.decompress(doc) == text


def forty_line_log() -> str:
    """28 successful product requests, ten 404 probes for /.env and /wp-login.php from every
    client, and two 503 answers of the checkout."""
    lines = []
    for i in range(40):
        if i < 28:
            status, path = 200, f"/api/products/{i % 4}"
        elif i < 38:
            status, path = 404, "/wp-login.php" if i % 2 else "/.env"
        else:
            status, path = 503, "/api/checkout"
        lines.append(
            f'192.0.2.{i % 6} - - [15/Jan/2024:10:{i:02d}:00 +0000] "GET {path} HTTP/1.1" {status} 512 "-" '
            f'"{FIREFOX}"'
        )
    return "\n".join(lines) + "\n"


def test_forty_line_summary_reads_back_with_its_tokens_resolved():
    doc = vantrel.compress(forty_line_log())
    out = compressed_text(doc)
    assert out.startswith("$W|SUMMARY|records=40|")
    assert "$W|DICT_IP|" in out and "$IP_ATK" in out
    back = vantrel.decompress(doc)
    lines = back.splitlines()
    assert lines[0].startswith("$W|SUMMARY|records=40|window=15/Jan/2024:10:00:00..15/Jan/2024:10:39:00|")
    assert "|2xx=28|3xx=0|4xx=10|5xx=2|" in lines[0]
    assert "$W|DIAG|err_rate=30.0%|4xx=10|5xx=2" in lines
    top_ip = next(l for l in lines if l.startswith("$W|TOP_IP|"))
    assert top_ip.startswith("$W|TOP_IP|192.0.2.0:7,192.0.2.1:7,")
    scan = next(l for l in lines if l.startswith("!$W|SCAN|"))
    assert "hits=10|targets=2|sample=/.env,/wp-login.php" in scan
    # Dictionary lines are gone and no token is left standing.
    assert not any(l.startswith("$W|DICT_") for l in lines)
    assert "$IP" not in back and "$UA" not in back


def test_json_access_lines_are_summarised():
    text = "".join(
        json.dumps(
            {
                "time_local": f"15/Jan/2024:10:{i:02d}:00 +0000",
                "remote_addr": f"10.0.0.{i % 4}",
                "request_method": "GET",
                # Each failing request repeats: the summary names the path of every error answer.
                "request_uri": f"/api/items/{i % 3}",
                "status": (200, 404, 500)[i % 3],
                "body_bytes_sent": 100 + i,
                "http_user_agent": "curl/8.4.0",
                "request_time": f"0.0{i % 9}",
            },
            separators=(",", ":"),
        )
        + "\n"
        for i in range(30)
    )
    back = vantrel.decompress(vantrel.compress(text))
    assert back.startswith("$W|SUMMARY|records=30|window=15/Jan/2024:10:00:00..15/Jan/2024:10:29:00|")
    assert "|st=200:10,404:10,500:10|" in back and "|src=JSON_ACCESS:30" in back
    assert "$W|TOP_IP|10.0.0.0:8,10.0.0.1:8,10.0.0.2:7,10.0.0.3:7|$W|TOP_UA|curl/8.4.0:30" in back
    assert "$W|DIAG|err_rate=66.7%|4xx=10|5xx=10" in back


@pytest.mark.parametrize("fields", [
    # An application's records that name a request (bunyan, structlog JSON): no path field the
    # access formats write, no client address.
    lambda i: {"name": "api", "hostname": "web-1", "pid": 4242, "level": 30, "req_id": f"r-{i:04d}",
               "method": "GET", "url": f"/api/items/{i % 7}", "status": 200 if i % 9 else 404,
               "msg": "request done", "time": f"2026-12-13T10:00:{i:02d}.000Z", "v": 0},
    # A path but no client address.
    lambda i: {"event": "request", "method": "POST", "path": f"/jobs/{i % 3}", "status": 201,
               "job_id": f"j-{i}", "timestamp": f"2026-12-13T10:00:{i:02d}Z"},
], ids=["app_record_with_url", "path_without_client"])
def test_application_json_records_are_not_summarised(fields):
    text = "".join(json.dumps(fields(i), separators=(",", ":")) + "\n" for i in range(40))
    back = vantrel.decompress(vantrel.compress(text))
    assert "$W|SUMMARY" not in back
    assert back == text


@pytest.mark.parametrize("fields,road", [
    # An application's log whose requests carry a method, a path and a status but no client: the
    # JSON lines' shared-keys form, not the access-log records.
    (lambda i: {"ts": f"2024-05-14T08:00:{i:02d}.029Z", "level": "info", "service": "search",
                "logger": "search.signal", "msg": "request completed", "request_id": f"{i:016x}",
                "method": "GET", "path": f"/api/v1/users/{i % 5}", "status": 200,
                "duration_ms": 13.5 + i, "bytes": 800 + i}
     if i % 3 else
     {"ts": f"2024-05-14T08:00:{i:02d}.075Z", "level": "debug", "service": "notifier",
      "logger": "notifier.cursor", "msg": "cache hit", "key": f"notifier:{i}", "ttl_s": 60},
     "$JK|"),
    # nginx's JSON access log: the request's path and the client's address.
    (lambda i: {"time": f"2026-12-13T16:24:{i:02d}+00:00", "remote_addr": f"10.0.0.{i % 3}",
                "request": f"GET /api/items/{i % 4} HTTP/1.1", "status": 200, "body_bytes_sent": 100 + i,
                "request_time": "0.001", "http_referer": "", "http_user_agent": "curl/8.4.0"},
     "$W|"),
], ids=["app_log_with_request_fields", "nginx_json_access"])
def test_json_lines_take_the_road_of_their_kind(fields, road):
    text = "".join(json.dumps(fields(i), separators=(",", ":")) + "\n" for i in range(12))
    doc = vantrel.compress(text)
    body = compressed_text(doc)
    assert body.startswith(road), body[:200]
    assert ("$W|" in body) == (road == "$W|")
    if road == "$JK|":  # a proven access log may come back as its summary
        assert vantrel.decompress(doc) == text


@pytest.mark.parametrize("kind", ["w3c", "csv"])
def test_exports_are_summarised(kind):
    if kind == "w3c":
        text = (
            "#Software: Microsoft Internet Information Services 10.0\n#Version: 1.0\n#Date: 2024-01-15 10:00:00\n"
            "#Fields: date time s-sitename s-ip cs-method cs-uri-stem cs-uri-query s-port cs-username c-ip "
            "cs(User-Agent) cs(Referer) sc-status sc-substatus sc-win32-status time-taken\n"
        ) + "".join(
            f"2024-01-15 10:00:{i:02d} W3SVC1 10.0.0.5 GET /shop/item.aspx id={i} 443 - 198.51.100.{i % 6} "
            f"Mozilla/5.0+(Windows+NT+10.0;+Win64;+x64) - {(200, 200, 404, 500)[i % 4]} 0 0 {15 + i}\n"
            for i in range(30)
        )
        expected = [
            "$W|SUMMARY|records=30|window=2024-01-15 10:00:00..2024-01-15 10:00:29|2xx=16|3xx=0|4xx=7|5xx=7|",
            "|src=IIS_W3C:30",
            "$W|TOP_UA|Mozilla/5.0 (Windows NT 10.0; Win64; x64):30",
            "$W|DIAG|err_rate=46.7%|4xx=7|5xx=7|noise=health:0,static:0,bot:0",
            "!$W|BURST|500 Internal Server Error|GET /shop/item.aspx|",
        ]
    else:
        text = "timestamp,client_ip,method,path,status,bytes,duration\n" + "".join(
            f"2024-01-15T10:00:{i:02d}Z,10.0.0.{i % 5},GET,/api/orders/{10000 + i},{(200, 201, 404, 503)[i % 4]},"
            f"{300 + i},0.{i % 10}{i % 7}\n"
            for i in range(30)
        )
        expected = [
            "$W|SUMMARY|records=30|window=2024-01-15 10:00:00..2024-01-15 10:00:29|",
            "|bytes=9435|st=200:8,201:8,404:7,503:7|m=GET:30|src=CSV_ACCESS:30",
            "$W|TOP_URL|GET /api/orders/:id:30",
            "!$W|ANOMALY|404 GET /api/orders/:id|hits=7|",
        ]
    back = vantrel.decompress(vantrel.compress(text))
    for piece in expected:
        assert piece in back, piece
    assert "$W|DICT_" not in back


@pytest.mark.parametrize(
    "text",
    [
        "Compiling foo v0.1.0\nwarning: unused variable `x` | see $W|A| in docs\n    Finished dev\n",
        # Lines that start with the record tags but were not written by the plugin.
        "notes on the format:\n$W|E|-|level|message\n$W|A|ip|time|get|/p|200|1|-|ua\nend\n",
    ],
    ids=["tag-inside-a-line", "tag-shaped-lines"],
)
def test_text_that_is_no_web_log_is_left_alone(text):
    doc = vantrel.compress(text)
    assert vantrel.decompress(doc) == text


def test_access_variants_round_trip_as_records():
    """nginx's default format (the combined one and a quoted forwarded-for address), users,
    protocols and a day change: every access line becomes a record, ordinary lines stay, and the
    whole comes back byte for byte; repeated fields and times are not written again."""
    lines = []
    for i in range(24):
        day = 15 if i < 18 else 16
        xff = '"-"' if i % 3 else f'"10.0.0.{i % 4}"'
        user = "bob" if i % 4 == 0 else "-"
        proto = "HTTP/2.0" if i % 5 == 0 else "HTTP/1.1"
        lines.append(
            f'203.0.113.{i % 3} - {user} [{day}/Jan/2024:23:59:{i:02d} +0100] "GET /api/v1/items/{i % 5} {proto}" '
            f'{(200, 404)[i % 7 == 0]} {300 + i} "https://shop.example.com/cart" "{FIREFOX}" {xff}'
        )
        if i == 9:
            lines.append("upstream reloaded")
    text = "\n".join(lines) + "\n"
    doc = vantrel.compress(text)
    out = compressed_text(doc)
    records = [l for l in out.splitlines() if l.startswith(("$W|L|", "$W|M|"))]
    assert len(records) == 24
    # A forwarded-for address equal to the record before's is left out with the other fields.
    assert sum(l.startswith("$W|M|") for l in records) == 8
    assert "upstream reloaded" in out.splitlines()
    assert out.count("Jan/2024") == 2  # one whole time per day
    assert vantrel.decompress(doc) == text


WEB_LOGS = pathlib.Path(__file__).resolve().parents[1] / "data" / "routing" / "web_logs"


@pytest.mark.parametrize(
    "name",
    [
        "lighttpd_access_log.txt",
        "nginx_kv_access_log.txt",
        "haproxy_http_log.txt",
        "haproxy_tcp_log.txt",
        "squid_access_log.txt",
        "caddy_access_log.txt",
    ],
)
def test_server_logs_read_strictly_come_back_whole(name):
    """Access logs of lighttpd (microseconds after each line), nginx key=value, HAProxy, Squid and
    Caddy, as the servers wrote them: each is compressed without a summary that would guess, and
    restores byte for byte."""
    text = (WEB_LOGS / name).read_text()
    doc = vantrel.compress(text)
    out = compressed_text(doc)
    meta = json.loads(doc)["metadata"]
    assert meta["compressed_tokens"] < meta["original_tokens"]
    assert "$W|SUMMARY|" not in out and "$IP_ATK" not in out
    assert vantrel.decompress(doc) == text


def test_caddy_header_maps_in_any_order_cost_no_more_tokens():
    """Caddy writes the request's and the response's header maps in any order, so nearly every
    line has keys of its own: the form costs fewer real tokens than the log, and gives it back."""
    pytest.importorskip("bpe_openai")
    text = (pathlib.Path(__file__).resolve().parents[1] / "data" / "web_log"
            / "caddy_access_reordered_headers.log").read_text()
    doc = vantrel.compress(text)
    assert "$W|J|" in compressed_text(doc)
    assert realtokens.document_cost(doc) < realtokens.real_tokens(text)
    assert vantrel.decompress(doc) == text


def local_load(count: int, run_at: int | None = None) -> tuple[str, str]:
    """An access log of a load script against a local server: a few requests over and over, many
    the same to the byte within one second, none twice in a row; with `run_at`, one request
    six times in a row there. Also the request of the run."""
    agents = ["curl/7.88.1", "python-requests/2.31.0", FIREFOX, CHROME]
    paths = ["/", "/index.html", "/static/app.js", "/api/items?page=3", "/.env", "/favicon.ico", "/about"]
    lines = []
    for i in range(count):
        path, agent = paths[i % 7], agents[(i // 7) % 4]
        status = "502 157" if path.startswith("/api") else "403 153"
        second = 21 + i // 2000
        request = f'"GET {path} HTTP/1.1" {status}'
        lines.append(f'127.0.0.1 - - [13/Dec/2026:17:07:{second} +0000] {request} "-" "{agent}"')
    run = lines[3]
    if run_at is not None:
        lines[run_at:run_at] = [run] * 6
    return "\n".join(lines) + "\n", run


@pytest.mark.parametrize("count", [700, 9000])  # one road, and the parallel road's chunks
def test_requests_repeated_apart_stay_records(count):
    """A request that came before, though not just before, costs its record: the fields that
    differ from the request before it. A reference to the whole line would cost the line's
    tokens once more and cut the run of records, the record after it written whole. A run of the
    same request is one reference that counts its lines."""
    text, run = local_load(count, run_at=count // 2)
    doc = vantrel.compress(text)
    assert vantrel.decompress(doc) == text
    macros = json.loads(doc)["dictionary"]["macros"].values()
    lines = set(text.splitlines())
    assert [v.rstrip("\n") for v in macros if v.rstrip("\n") in lines] == [run]
    out = compressed_text(doc)
    assert len([l for l in out.splitlines() if l.startswith("$W|")]) >= count - 60
    # Nothing of the log is summed up: each request made on the machine itself is read.
    assert "$W|SUMMARY|" not in out


def test_failure_lines_repeated_twice_stay_records():
    """An nginx error line that reports a failure is written nearly whole as its record: a line
    that comes back once or twice costs its records, where a reference would cost its entry and
    cut the run. From its third repeat on, the reference's entry has paid."""
    def failure(path: str) -> str:
        return (
            f'2026/12/13 17:07:21 [error] 25929#25929: *1 open() "/srv/www{path}" failed '
            f'(13: Permission denied), client: 127.0.0.1, server: , request: "GET {path} HTTP/1.1", '
            'host: "127.0.0.1:27181"'
        )

    paths = [f"/page{i}.html" for i in range(12)]
    often = failure("/often.html")
    lines = []
    for turn in range(3):
        for i, path in enumerate(paths):
            if turn < 2 or i % 2:
                lines.append(failure(path))
            lines.append(f"2026/12/13 17:07:21 [notice] 25929#25929: worker {turn}.{i} ready")
            if i == 5 or (turn == 2 and i in (9, 11)):
                lines.append(often)
    text = "\n".join(lines) + "\n"
    assert text.count(often) == 5
    doc = vantrel.compress(text)
    assert vantrel.decompress(doc) == text
    parsed = json.loads(doc)
    values = [v.rstrip("\n") for v in parsed["dictionary"]["macros"].values()]
    assert [v for v in values if v in lines] == [often]
    reference = next(k for k, v in parsed["dictionary"]["macros"].items() if v.rstrip("\n") == often)
    assert references(parsed).count(reference) == 2


def test_upstream_comes_back_in_every_slice():
    """A proxy's failures name the upstream after the request; lines without one follow them,
    also at the start of a slice that a repeated line began, and come back without one."""
    def failure(i: int, upstream: bool) -> str:
        tail = f', upstream: "http://127.0.0.1:27189/api/items/{i}"' if upstream else ""
        return (
            f"2026/12/13 17:07:21 [error] 25929#25929: *{i} connect() failed (111: Connection refused) while "
            f'connecting to upstream, client: 127.0.0.1, server: , request: "GET /api/items/{i} HTTP/1.1"'
            f'{tail}, host: "127.0.0.1:27181"'
        )

    lines = []
    for block in range(4):
        lines += [failure(10 * block + k, upstream=k >= 2) for k in range(6)]
        lines.append("--- rotating the upstream pool now ---")
    text = "\n".join(lines) + "\n"
    doc = vantrel.compress(text)
    assert vantrel.decompress(doc) == text
    assert "27189/api/items/1" not in compressed_text(doc)
