"""Database, system and container logs through the module: every error, fatal and panic line
stays readable in the compressed text, syslog records come back byte for byte, and the lines
around them stay where they were."""

import json
import re
from pathlib import Path


import pytest
import vantrel

# The log of a PostgreSQL 15 server (log_line_prefix '%m [%p] ', log_min_duration_statement = 200)
# during a deadlock between two sessions, a connection as a role that does not exist, two slow
# statements and a query on a missing table.
REAL_POSTGRES = (Path(__file__).parent / "fixtures" / "postgresql-15-server.log").read_text()

# A PostgreSQL 16 server log (log_line_prefix '%m [%p] ', log_min_duration_statement = 1000):
# a deadlock, a client asking for a role that does not exist, a slow statement and a panic.
POSTGRES = (
    "2024-05-14 08:12:01.114 UTC [41870] LOG:  checkpoint starting: time\n"
    "2024-05-14 08:12:03.481 UTC [41877] ERROR:  deadlock detected\n"
    "2024-05-14 08:12:03.481 UTC [41877] DETAIL:  Process 41877 waits for ShareLock on transaction 1093; "
    "blocked by process 41876.\n"
    "\tProcess 41876 waits for ShareLock on transaction 1094; blocked by process 41877.\n"
    "\tProcess 41877: UPDATE accounts SET balance = balance - 10 WHERE id = 2;\n"
    "\tProcess 41876: UPDATE accounts SET balance = balance + 10 WHERE id = 1;\n"
    "2024-05-14 08:12:03.481 UTC [41877] HINT:  See server log for query details.\n"
    "2024-05-14 08:12:03.481 UTC [41877] CONTEXT:  while updating tuple (0,2) in relation \"accounts\"\n"
    "2024-05-14 08:12:03.481 UTC [41877] STATEMENT:  UPDATE accounts SET balance = balance - 10 WHERE id = 2;\n"
    "2024-05-14 08:12:09.002 UTC [41901] FATAL:  role \"reporting\" does not exist\n"
    "2024-05-14 08:12:15.730 UTC [41880] LOG:  duration: 2531.447 ms  statement: SELECT o.id, o.total "
    "FROM orders o   WHERE o.created_at > now() - interval '30 days';\n"
    "2024-05-14 08:12:20.001 UTC [41870] PANIC:  could not write to file \"pg_wal/xlogtemp.41870\": "
    "No space left on device\n"
)

MYSQL_ERRORS = (
    "2024-05-14T08:00:00.412345Z 0 [System] [MY-010116] [Server] /usr/sbin/mysqld (mysqld 8.0.36) starting "
    "as process 1\n"
    "2024-05-14T08:03:12.774021Z 17 [ERROR] [MY-012574] [InnoDB] Unable to lock ./ibdata1 error: 11\n"
    "2024-05-14T08:03:13.000201Z 0 [Note] [MY-011953] [InnoDB] Page cleaner took 4372ms to flush 121 pages\n"
)

MYSQL_SLOW = (
    "/usr/sbin/mysqld, Version: 8.0.36 (MySQL Community Server - GPL). started with:\n"
    "Tcp port: 3306  Unix socket: /var/run/mysqld/mysqld.sock\n"
    "Time                 Id Command    Argument\n"
    "# Time: 2024-05-14T08:21:44.118230Z\n"
    "# User@Host: shop[shop] @ app-7.internal [10.0.3.17]  Id:   412\n"
    "# Query_time: 12.408113  Lock_time: 0.000217 Rows_sent: 25  Rows_examined: 4817733\n"
    "use shop;\n"
    "SET timestamp=1715674904;\n"
    "SELECT c.id, c.email, SUM(o.total) AS spent FROM customers c JOIN orders o ON o.customer_id = c.id "
    "GROUP BY c.id ORDER BY spent DESC LIMIT 25;\n"
    "# Time: 2024-05-14T08:22:03.540017Z\n"
    "# User@Host: shop[shop] @ app-7.internal [10.0.3.17]  Id:   415\n"
    "# Query_time: 3.002114  Lock_time: 0.000101 Rows_sent: 0  Rows_examined: 1204411\n"
    "SET timestamp=1715674923;\n"
    "DELETE FROM sessions WHERE expires_at < NOW();\n"
)

MONGO = (
    '{"t":{"$date":"2024-05-14T08:01:02.500+00:00"},"s":"I","c":"COMMAND","id":51803,"ctx":"conn12",'
    '"msg":"Slow query","attr":{"type":"command","ns":"app.users","command":{"find":"users",'
    '"filter":{"age":{"$gt":30}},"$db":"app"},"planSummary":"COLLSCAN","durationMillis":250}}\n'
    '{"t":{"$date":"2024-05-14T08:01:09.010+00:00"},"s":"E","c":"STORAGE","id":22435,"ctx":"conn14",'
    '"msg":"WiredTiger error message","attr":{"error":13,"message":"Permission denied"}}\n'
    '{"t":{"$date":"2024-05-14T08:01:09.020+00:00"},"s":"F","c":"STORAGE","id":23091,"ctx":"conn14",'
    '"msg":"Fatal assertion","attr":{"msgid":28559,"file":"src/mongo/db/storage/wiredtiger/wiredtiger_util.cpp",'
    '"line":502}}\n'
)

# /var/log/syslog in rsyslog's traditional (RFC 3164) file format.
RFC3164 = (
    "May 14 08:00:01 web01.prod.example.com CRON[21034]: (root) CMD (command -v debian-sa1 > /dev/null && "
    "debian-sa1 1 1)\n"
    "May 14 08:00:03 web01.prod.example.com kernel: [812345.123456] EXT4-fs error (device sda1): "
    "ext4_find_entry:1463: inode #2: comm nginx: reading directory lblock 0\n"
    "May 14 08:00:04 web01.prod.example.com systemd[1]: Started Session 4711 of user deploy.\n"
    "May 14 08:00:09 web01.prod.example.com sshd[21077]: error: PAM: Authentication failure for illegal "
    "user admin from 203.0.113.9\n"
    "May  4 08:00:11 web01.prod.example.com dockerd[812]: time=\"2024-05-14T08:00:11Z\" level=fatal "
    "msg=\"failed to start daemon\" | see journal\n"
    "May  4 08:00:12 web01.prod.example.com kernel: Kernel panic - not syncing: Fatal exception\n"
)

RFC5424 = (
    "<34>1 2024-05-14T08:00:01.003Z web01.example.com sshd 21077 - - error: PAM: Authentication failure "
    "for illegal user admin from 203.0.113.9\n"
    "<165>1 2024-05-14T08:00:02.117Z web01.example.com api 812 ID47 [exampleSDID@32473 iut=\"3\" "
    "eventSource=\"Application\"] request served in 18 ms\n"
    "<11>1 2024-05-14T08:00:03.500Z db01.example.com postgres 977 - - FATAL: the database system is "
    "shutting down\n"
    "<10>1 2024-05-14T08:00:04.001Z web01.example.com kernel - - - panic: kernel BUG at mm/slub.c:412\n"
)

# `kubectl logs` of a pod whose application writes one JSON object per line.
KUBECTL_JSON = (
    '{"time":"2024-05-14T08:00:01.120Z","level":"info","message":"listening on :8080"}\n'
    '{"time":"2024-05-14T08:00:07.431Z","level":"error","message":"upstream payments-api timed out after 5s"}\n'
    '{"time":"2024-05-14T08:00:08.002Z","level":"warn","message":"retrying request","attempt":2}\n'
    '{"time":"2024-05-14T08:00:09.950Z","level":"fatal","message":"giving up on order 8812"}\n'
    '{"time":"2024-05-14T08:00:10.001Z","level":"error","message":"panic: runtime error: index out of range"}\n'
)

# `docker logs --timestamps` of an nginx container.
DOCKER_TIMESTAMPS = (
    "2024-05-14T08:00:00.123456789Z Starting nginx 1.25.4\n"
    "2024-05-14T08:00:00.223456789Z 2024/05/14 08:00:00 [notice] 1#1: using the \"epoll\" event method\n"
    "2024-05-14T08:00:05.002000001Z 2024/05/14 08:00:05 [error] 29#29: *1 connect() failed (111: Connection "
    "refused) while connecting to upstream, client: 172.18.0.1, server: _, request: \"GET /api/orders "
    "HTTP/1.1\", upstream: \"http://172.18.0.5:8080/api/orders\"\n"
    "2024-05-14T08:00:05.102000001Z 172.18.0.1 - - [14/May/2024:08:00:05 +0000] \"GET /api/orders HTTP/1.1\" "
    "502 157 \"-\" \"curl/8.5.0\"\n"
)


def compress(text):
    return json.loads(vantrel.compress(text))


def readable(doc):
    """The compressed text as a reader sees it: the tokens with the references resolved."""
    text = "".join(next(iter(t.values())) for t in doc["tokens"])
    refs = {}
    for kind in ("paths", "packages", "macros"):
        refs.update(doc["dictionary"][kind])
    for ref in sorted(refs, key=len, reverse=True):
        text = text.replace(ref, refs[ref])
    return text


# For each log, the text of each of its error, fatal and panic lines that a reader needs.
ERROR_LINES = [
    (POSTGRES, ["ERROR|deadlock detected", 'FATAL|role "reporting" does not exist',
                'PANIC|could not write to file "pg_wal/xlogtemp.41870": No space left on device']),
    (MYSQL_ERRORS, ["ERROR|[MY-012574] [InnoDB] Unable to lock ./ibdata1 error: 11"]),
    (MONGO, ["|E|WiredTiger error message", "|F|Fatal assertion"]),
    (RFC3164, ["EXT4-fs error (device sda1): ext4_find_entry:1463: inode #2",
               "error: PAM: Authentication failure for illegal user admin from 203.0.113.9",
               'level=fatal msg="failed to start daemon"', "Kernel panic - not syncing: Fatal exception"]),
    (RFC5424, ["sshd|21077|-|-|error: PAM: Authentication failure",
               "postgres|977|-|-|FATAL: the database system is shutting down",
               "panic: kernel BUG at mm/slub.c:412"]),
    (KUBECTL_JSON, ['"level":"error","message":"upstream payments-api timed out after 5s"',
                    '"level":"fatal","message":"giving up on order 8812"',
                    "panic: runtime error: index out of range"]),
    (DOCKER_TIMESTAMPS, ["[error] 29#29: *1 connect() failed (111: Connection refused)"]),
]


def test_error_lines_stay_readable_in_every_log():
    for text, needed in ERROR_LINES:
        seen = readable(compress(text))
        for fragment in needed:
            assert fragment in seen, (fragment, seen)


def test_database_rows_mark_errors_and_restore_readably():
    doc = compress(POSTGRES + MYSQL_ERRORS + MONGO)
    seen = readable(doc)
    for row in ("!PG|pid=41877|ERROR|deadlock detected\n",
                '!PG|pid=41901|FATAL|role "reporting" does not exist\n',
                "PG|pid=41880|SLOW|2531.447ms|SELECT o.id, o.total FROM orders o WHERE o.created_at > now() "
                "- interval '30 days';\n",
                "!MY|tid=17|ERROR|[MY-012574] [InnoDB] Unable to lock ./ibdata1 error: 11\n",
                "MONGO|ctx=conn12|COMMAND|I|Slow query|ns=app.users|find=users|dur=250ms\n",
                "!MONGO|ctx=conn14|STORAGE|E|WiredTiger error message\n",
                "!MONGO|ctx=conn14|STORAGE|F|Fatal assertion\n"):
        assert row in seen, row
    back = vantrel.decompress(json.dumps(doc))
    assert "[!PG] pid=41877 ERROR: deadlock detected\n" in back
    assert '[!PG] pid=41901 FATAL: role "reporting" does not exist\n' in back
    assert "[!PG] pid=41870 PANIC: could not write to file" in back
    assert "[!MY] tid=17 ERROR: [MY-012574] [InnoDB] Unable to lock ./ibdata1 error: 11\n" in back
    # The continuation lines of the deadlock come back in place.
    assert ("[PG] pid=41877 DETAIL: Process 41877 waits for ShareLock on transaction 1093; blocked by process "
            "41876.\n\tProcess 41876 waits") in back


def test_logs_without_database_rows_come_back_exactly():
    for text in (RFC5424, DOCKER_TIMESTAMPS):
        assert vantrel.decompress(vantrel.compress(text)) == text


def test_mysql_slow_query_log_keeps_its_statements():
    # No line of the slow-query log is a database row; its statements stay readable.
    seen = readable(compress(MYSQL_SLOW))
    assert "|tid=" not in seen
    assert "SELECT c.id, c.email, SUM(o.total) AS spent FROM customers c JOIN orders o" in seen
    assert "DELETE FROM sessions WHERE expires_at < NOW();" in seen


def test_syslog_records_restore_byte_for_byte_among_other_lines():
    text = ("Collected from web01 at 08:05\n"
            + RFC3164
            + "-- cut: 120 lines omitted --\n"
            + RFC3164.replace("May 14", "May 15")
            + "end of excerpt")
    doc = compress(text)
    joined = "".join(next(iter(t.values())) for t in doc["tokens"])
    # Each run of records opens with a whole time; the next ones on that date give the clock.
    assert "$SYS|May 14 08:00:01|web01.prod.example.com|" in joined
    # The second excerpt's records stand where they cost the reader fewer tokens than its lines.
    second = RFC3164.replace("May 14", "May 15")
    assert ("$SYS|May 15 08:00:01|" in joined and "\n$SYS|08:00:04|" in joined) or second in joined
    assert len(joined) < len(text)
    assert vantrel.decompress(json.dumps(doc)) == text


def test_container_output_keeps_its_error_lines_and_names():
    text = ("NAMESPACE     NAME                                   READY   STATUS             RESTARTS   AGE\n"
            "payments      payments/api-7d4b9c8f6d-x2x7k          0/1     CrashLoopBackOff   7          12m\n"
            "kube-system   kube-system/coredns-5d78c9869d-7xk2p   1/1     Running            0          3d\n"
            + KUBECTL_JSON)
    doc = compress(text)
    seen = readable(doc)
    assert "payments/api-7d4b9c8f6d-x2x7k" in seen
    assert '"level":"error","message":"upstream payments-api timed out after 5s"' in seen
    assert '"level":"fatal","message":"giving up on order 8812"' in seen
    assert "panic: runtime error: index out of range" in seen


def test_real_postgres_server_log():
    doc = compress(REAL_POSTGRES)
    seen = readable(doc)
    back = vantrel.decompress(json.dumps(doc))
    line_re = re.compile(r"^\S+ \S+ UTC \[(\d+)\] (ERROR|FATAL|PANIC|LOG):  (.*)$")
    checked = 0
    for line in REAL_POSTGRES.splitlines():
        m = line_re.match(line)
        if not m:
            continue
        pid, level, msg = m.groups()
        if level != "LOG":
            assert f"!PG|pid={pid}|{level}|{msg}\n" in seen
            assert f"[!PG] pid={pid} {level}: {msg}\n" in back
            checked += 1
        elif msg.startswith("duration: "):
            duration = msg.split()[1]
            assert f"PG|pid={pid}|SLOW|{duration}ms|" in seen
            checked += 1
    assert checked == 5  # the deadlock, the missing role, the missing table and two slow statements
    # The lines of the deadlock report that carry no prefix stay where they were.
    assert "\tProcess 10624 waits for ShareLock on transaction 726; blocked by process 10605.\n" in back


def test_short_syslog_document_is_peeled_in_order():
    text = ("== /var/log/auth.log (web01) ==\n"
            + "".join(f"May 14 08:00:0{i} web01.prod.example.com sshd[2107{i}]: Accepted publickey for "
                      f"user{i} from 10.0.0.{i} port 5221{i} ssh2\n" for i in range(5))
            + "  (continued)\n"
            + "May 14 08:00:09 web01.prod.example.com cron[1]: done\n")
    assert len(text) < 2048
    doc = compress(text)
    joined = "".join(next(iter(t.values())) for t in doc["tokens"])
    assert joined.startswith("== /var/log/auth.log (web01) ==\n$SYS|May 14 08:00:00|")
    # The line after the first other line keeps its place.
    assert joined.index("  (continued)\n") < joined.index("done")
    assert vantrel.decompress(json.dumps(doc)) == text


# rsyslogd 8.2302 writing what logger(1) sent it in three of its own templates:
# RSYSLOG_TraditionalFileFormat, RSYSLOG_FileFormat (ISO time) and RSYSLOG_SyslogProtocol23Format
# (RFC 5424).
RSYSLOG_TEMPLATES = ["rsyslog_traditional.log", "rsyslog_fileformat.log", "rsyslog_protocol23.log"]
SYSLOG_HEAD = re.compile(r"^(?:<\d+>1 \S+ \S+ \S+ \S+ - - |\S+(?: \d+ \S+)? \S+ [\w.-]+(?:\[\d+\])?: )")


@pytest.mark.parametrize("name", RSYSLOG_TEMPLATES)
def test_syslog_failure_lines_stay_readable_as_records(name):
    # Each failure line is a record where it stood: what the model reads holds its message after
    # the head (time, host, process, pid) as written, at the end of a line of its own, in order,
    # and no longer the whole line as it came (the sshd and worker lines stayed so before).
    text = (Path(__file__).parent / "fixtures" / name).read_text()
    doc = vantrel.compress(text)
    assert vantrel.decompress(doc) == text
    shown = vantrel.render(doc).splitlines()
    failures = [line for line in text.splitlines() if re.search(r"error|fail", line, re.IGNORECASE)]
    assert len(failures) >= 5
    at = 0
    for line in failures:
        message = line[SYSLOG_HEAD.match(line).end():]
        assert line not in shown
        holding = [i for i, out in enumerate(shown) if i >= at and out.startswith("$SY") and out.endswith(message)]
        assert holding, (message, shown)
        at = holding[0] + 1
