"""Lines that share a shape: each template once in the dictionary, each line its number and
fields, restored byte for byte; failure lines stay readable."""

import json
import pathlib

import pytest
import vantrel
from line_references import expand_blocks

LOGS = pathlib.Path(__file__).resolve().parents[2] / "bench" / "logs"


def compress(text):
    return json.loads(vantrel.compress(text))


def written(doc):
    return "".join(t.get("Text", t.get("DictRef", "")) for t in doc["tokens"])


def templates(doc):
    return doc["dictionary"].get("custom", {}).get("templates", {})


def app_log(n, message=lambda i: f"order {41000 + i} created in {100 + i * 7 % 90} ms", level=lambda i: "INFO",
            second=lambda i: i % 60):
    # Django's default format: no clock time opens the line, so no lossy step applies.
    return "".join(f"[13/Dec/2026 17:06:{second(i):02d}] {level(i)} [orders.api:{40 + i % 3}] {message(i)}\n"
                   for i in range(n))


# Logs of formats the real-log set lacks, written as the programs write them.
OTHER_LOGS = {
    "http.server": "".join(
        f'127.0.0.1 - - [13/Dec/2026 17:{i // 60:02d}:{i % 60:02d}] "GET /files/{i % 7}.txt HTTP/1.1" '
        f'{404 if i % 11 == 0 else 200} -\n' for i in range(200)),
    "invented logging format": "".join(
        f"<{i % 3}> pid={4000 + i % 5} [{'INFO' if i % 9 else 'WARNING'}] cache.sweeper | swept {i * 13} keys "
        f"in {i % 40}.{i % 10}s (rss {512 + i}MiB)\n" for i in range(300)),
    "dpkg.log": "".join(
        f"2026-12-13 17:{i // 60:02d}:{i % 60:02d} status {('unpacked', 'half-configured', 'installed')[i % 3]} "
        f"libfoo{i % 40}:amd64 1.{i % 5}.{i}-1\n" for i in range(240)),
    "journal text": "".join(
        f"Dec 13 17:{i // 60:02d}:{i % 60:02d} host systemd[1]: Started session-{i}.scope - Session {i} of User u{i % 4}.\n"
        + (f"Dec 13 17:{i // 60:02d}:{i % 60:02d} host sshd[{900 + i}]: error: kex_exchange_identification: "
           f"Connection closed by remote host\n" if i % 17 == 0 else "")
        for i in range(200)),
    "marks and codes in the text": "".join(
        f"step {i} matched <*> with ={i} and $M{i % 3} at 0x{i * 4099:08x} $L|{i} done\n" for i in range(60))
        + app_log(80),
    # a repeated line (a reference of the duplicate table) between the lines of a shape
    "java.util.logging": "".join(
        f"Dec 13, 2026 5:11:46 PM Jul lambda$main$0\nINFO: Reserving {i % 20} units of SKU-{i * 7919 % 90000} "
        f"for batch {700 + i}\n" for i in range(300)),
    "tabs, CRLF and no last line end": "".join(f"job\t{i}\tfinished in {i % 9} ms\r\n" for i in range(120))
        + "job\t120\tfinished",
}


# No lossy step of another plugin applies to any of them: each comes back byte for byte.
EXACT = set(OTHER_LOGS)


@pytest.mark.parametrize("name", sorted(OTHER_LOGS))
def test_other_logs_restore_as_their_lines_written_out(name):
    text = OTHER_LOGS[name]
    doc = compress(text)
    restored = vantrel.decompress(json.dumps(doc))
    if templates(doc):
        assert restored == vantrel.decompress(json.dumps(expand_blocks(doc)))
    if name in EXACT:
        assert restored == text


@pytest.mark.parametrize("path", sorted(LOGS.glob("*.log")), ids=lambda p: p.name)
def test_real_logs_keep_every_failure_line_readable(path):
    text = path.read_text(encoding="utf-8")
    doc = compress(text)
    # The block tag in the input keeps the run from folding: what that document shows as written
    # of the failure lines, the folded one shows too.
    unfolded = compress(text + "$L|\n")
    assert not templates(unfolded)
    failures = [line for line in text.splitlines() if any(
        w in line.lower() for w in ("error", "fail", "fatal", "exception", "panic", "refused", "denied"))]
    shown, shown_unfolded = set(written(doc).splitlines()), set(written(unfolded).splitlines())
    assert [line for line in failures if line in shown_unfolded and line not in shown] == []


def logback_log(n):
    # Logback's default layout: a clock time opens each line, the same one for the lines logged
    # within one millisecond.
    return "".join(f"17:06:{i // 30:02d}.{(i // 3) * 7 % 1000:03d} [worker-{i % 4}] {'WARN ' if i % 23 == 0 else 'INFO '} "
                   f"c.e.orders.OrderService - reserved {i % 9 + 1} units of SKU-{i * 7919 % 90000} for cart {5000 + i}\n"
                   for i in range(n))


def test_a_log_of_no_known_format_folds_with_its_clock_times_as_written():
    # The fallback takes the log and references none of its leading clock times, however often
    # one repeats: a line that opened with a reference would no longer fold, and the times are
    # the fields its shape writes.
    text = logback_log(400)
    doc = compress(text)
    assert templates(doc)
    assert vantrel.decompress(json.dumps(doc)) == text
    assert [v for v in doc["dictionary"]["macros"].values() if v[:2].isdigit() and ":" in v[:3]] == []


def test_shapes_fold_across_the_slices_of_a_run():
    text = app_log(300, message=lambda i: f"order {41000 + i} created in {100 + i * 7 % 90} ms for session "
                                          f"7f3a9c{i * 7919 % 100000:05d}", second=lambda i: i // 20)
    doc = compress(text)
    assert vantrel.decompress(json.dumps(doc)) == text
    table = templates(doc)
    assert table, "a log of one shape folds"
    assert any("<*>" in t and "created in" in t for t in table.values())
    assert written(doc).startswith("$L|")
    # a time that stays is written as "=", an id whose start stays as the end that changed, and
    # what every value of a field starts with stays in the template
    records = written(doc).splitlines()[1:]
    assert any(" = " in r for r in records) and any(" =" in r and not r.endswith(" =") for r in records)
    assert any("7f3a9c<*>" in t for t in table.values())


@pytest.mark.parametrize("text", [
    # failure lines: every line reports one
    app_log(40, message=lambda i: f"payment {i} failed", level=lambda i: "ERROR"),
    # nginx error lines, whose records leave out what equals the record before (the words of the
    # failure among them): the records of failure lines stay as the access-log plugin wrote them
    "".join(f"2024/01/15 10:00:{i // 2:02d} [error] 3121#3121: *{1840 + i} upstream timed out (110: Connection "
            f"timed out) while reading response header from upstream, client: 203.0.113.7, server: shop.example.com, "
            f'request: "GET /api/cart/{i} HTTP/1.1", upstream: "http://127.0.0.1:8080/api/cart/{i}", '
            f'host: "shop.example.com"\n' for i in range(12)),
    # the form's own mark in each line
    "".join(f"row {i} holds <*> as text\n" for i in range(60)),
    # two lines of a shape: the template costs more than it saves
    "the cache swept 12 keys\nthe cache swept 13 keys\n" + "plain words here and there\n" * 3,
    # the input holds the block tag: the run writes no block
    app_log(100) + "$L|2\n1 = 4\n1 = 5\n",
])
def test_lines_that_must_not_fold(text):
    doc = compress(text)
    assert vantrel.decompress(json.dumps(doc)) == text
    if "$L|" in text:
        assert not templates(doc)
        return
    assert not templates(doc)
    assert "$L|" not in written(doc)


def test_failure_lines_among_folded_lines_stay_as_written():
    lines = app_log(200).splitlines()
    lines[50] = "[13/Dec/2026 17:06:50] ERROR [orders.api:42] order 41050 failed: card declined"
    lines[120] = "[13/Dec/2026 17:07:00] INFO [orders.api:40] order 41120 timed out after 30 s"
    text = "\n".join(lines) + "\n"
    doc = compress(text)
    assert templates(doc)
    # written as the plain-text road writes them (its word references aside), not as records
    shown = written(doc).splitlines()
    assert any(line.endswith(" order 41050 failed: card declined") and "ERROR" in line for line in shown)
    assert any(line.endswith(" order 41120 timed out after 30 s") for line in shown)
    assert vantrel.decompress(json.dumps(doc)) == text


def test_failure_records_stand_inside_the_blocks_around_them():
    # A syslog whose failure lines come between lines of a few shapes, one or two at a time: the
    # failure lines' records stand as written where they were, inside the blocks of the lines
    # around them, which fold across them (each failure line ended the block before, and the
    # lines between two of them, alone in their block, stayed as written).
    lines = []
    for i in range(60):
        lines.append(f"Dec 13 17:07:{i % 60:02d} vm backup: snapshot {i} of volume data{i % 3} done: "
                     f"{1000 + i * 37} files, {i * 13} MiB")
        if i % 3 == 0:
            lines.append(f"Dec 13 17:07:{i % 60:02d} vm CRON[{4000 + i}]: (root) CMD (/usr/local/bin/rotate "
                         f"--keep {i % 7} /var/log/app)")
        if i % 2:
            lines.append(f"Dec 13 17:07:{i % 60:02d} vm sshd[{7000 + i}]: Failed password for invalid user admin "
                         f"from 192.168.0.{i} port {40000 + i} ssh2")
    text = "\n".join(lines) + "\n"
    doc = compress(text)
    assert vantrel.decompress(json.dumps(doc)) == text
    assert vantrel.decompress(json.dumps(expand_blocks(doc))) == text
    shown = written(doc).splitlines()
    failures = [line for line in lines if "Failed password" in line]
    messages = [line[line.index("Failed"):] for line in failures]
    records = [line for line in shown if line.startswith("$SYS|") and "Failed password" in line]
    assert [r[r.index("Failed"):] for r in records] == messages
    # one block holds most of the log, its failure records among its lines
    headers = [line for line in shown if line.startswith("$L|")]
    assert 0 < len(headers) < len(failures) // 4, headers
    first = shown.index(headers[0])
    assert any(line.startswith("$SYS|") and "Failed" in line for line in shown[first:first + 6])


@pytest.mark.parametrize("tokens, table, expected", [
    # a block whose record names a template the table lacks stays as written
    ("$L|1\n9 a1\n", {"1": "x <*>"}, "$L|1\n9 a1\n"),
    # a field count that does not match the template
    ("$L|1\n1 a1 b2\n", {"1": "x <*>"}, "$L|1\n1 a1 b2\n"),
    # "=" with no line before it to take the field from
    ("$L|1\n1 =\n", {"1": "x <*>"}, "$L|1\n1 =\n"),
    # a header that is no count, a block that runs past the text
    ("$L|x\n1 a1\n", {"1": "x <*>"}, "$L|x\n1 a1\n"),
    ("$L|3\n1 a1\n", {"1": "x <*>"}, "x a1\n"),
    # the codes: same field, its end replaced
    ("$L|3\n1 17:06 a1\n1 = b2\n1 =9 =3\n", {"1": "at <*> saw <*>"}, "at 17:06 saw a1\nat 17:06 saw b2\nat 17:09 saw b3\n"),
    # lines opening with "$" between the records stand as written, outside the count
    ("$L|2\n1 a1\n$SYS-like line kept\n$M9\n1 b2\nafter\n", {"1": "x <*>"}, "x a1\n$SYS-like line kept\n$M9\nx b2\nafter\n"),
])
def test_blocks_restore_or_stay_as_written(tokens, table, expected):
    doc = json.loads(vantrel.compress("x"))
    doc["tokens"] = [{"Text": tokens}]
    doc["dictionary"]["custom"] = {"templates": table}
    assert vantrel.decompress(json.dumps(doc)) == expected


def test_a_huge_template_does_not_blow_up_the_restore():
    doc = json.loads(vantrel.compress("x"))
    doc["tokens"] = [{"Text": "$L|200000\n" + "1\n" * 200000}]
    doc["dictionary"]["custom"] = {"templates": {"1": "y" * 100000}}
    restored = vantrel.decompress(json.dumps(doc))
    assert len(restored) < 200 << 20


def redis_log(n, start=0):
    # Redis's own format: the db log's form leaves out the pid and the time, and keeps the rest
    # of each long line, which its shape would fold far shorter.
    return "".join(
        f"26226:M 13 Dec 2026 17:07:{i // 10:02d}.{i * 37 % 1000:03d} - Client closed connection id={i + 3} "
        f"addr=127.0.0.1:{41170 + i * 14} laddr=127.0.0.1:27182 fd={7 + i % 5} name= age=0 idle=0 flags=N db=0 "
        f"qbuf=0 qbuf-free=20474 argv-mem=0 tot-mem=37632 events=r cmd=set user=default redir=-1 resp=2\n"
        if i % 2 else f"26226:M 13 Dec 2026 17:07:{i // 10:02d}.{i * 37 % 1000:03d} - Accepted 127.0.0.1:{41170 + i * 14}\n"
        for i in range(start, start + n))


# A plugin's form that saves less than the slice's lines folded by their shape gives way to them,
# and the lines come back byte for byte, the last one with or without its line end.
@pytest.mark.parametrize("text", [
    redis_log(120),
    redis_log(120).rstrip("\n"),
    redis_log(60) + "\n" + redis_log(60, start=60),
], ids=["redis", "redis without a last line end", "two paragraphs"])
def test_a_form_that_saves_less_gives_way_to_the_fold(text):
    doc = compress(text)
    assert templates(doc)
    assert vantrel.decompress(json.dumps(doc)) == text
