"""Secret redaction and SQL through the module: no secret of a supported kind may reach the
output document, whatever road the text takes (slices, repeated lines that become dictionary
entries, paths, compiler flags, JSON, the parallel road)."""

import json
import re
from pathlib import Path

import pytest

import vantrel

SECRETS = {
    "aws id": "AKIAIOSFODNN7EXAMPLE",
    "aws secret": "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
    "github": "ghp_ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
    "bearer": "abcdef1234567890",
    "jwt": "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NSJ9.c2lnbmF0dXJl",
    "db": "dbuser:s3cr3tpw",
    "llm": "sk-proj-abc123def456",
    "generic": "hunter2hunter2",
    "flag": "flagvalue77",
    "pem": "MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun",
    "user option": "Zq7!vR2mLw9#kT4p",
    "url": "glpat-Hn3Kd8WqPz5Lm2Vx7RtY",
    "github fine-grained": "github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ",
    "gitlab": "glpat-Qw9Er8Ty7Ui6Op5As4Df",
}

PEM = (
    "-----BEGIN RSA PRIVATE KEY-----\n"
    + SECRETS["pem"]
    + "\nVTLw7onLRnrq0/IzW7yWR7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxK\n"
    "-----END RSA PRIVATE KEY-----\n"
)

SECRET_LINES = [
    f"aws_access_key_id = {SECRETS['aws id']}\n",
    f"aws_secret_access_key = {SECRETS['aws secret']}\n",
    f"git push https://{SECRETS['github']}@github.com/org/repo.git main\n",
    f"curl -H 'Authorization: Bearer {SECRETS['bearer']}' https://api.example.com/v1/items\n",
    f"Set-Cookie: session={SECRETS['jwt']}; HttpOnly\n",
    f"DATABASE_URL=postgres://{SECRETS['db']}@db.internal:5432/app\n",
    f"OPENAI_API_KEY={SECRETS['llm']}\n",
    f"db password: {SECRETS['generic']}\n",
    f"./deploy --token {SECRETS['flag']} --region eu-west-1\n",
    f"curl -sS -u admin:{SECRETS['user option']} https://registry.example.com/v2/_catalog\n",
    f"git push https://oauth2:{SECRETS['url']}@gitlab.example.com/team/web.git main\n",
    "env:\n"
    "  - name: GH_PAT\n"
    f"    value: {SECRETS['github fine-grained']}\n"
    "  - name: GL_PAT\n"
    f"    value: {SECRETS['gitlab']}\n",
]


def ordinary(count, tag="build"):
    return "".join(f"[{i % 100:3d}%] {tag} step {i}: compiling src/module_{i}/unit_{i}.cpp\n" for i in range(count))


def leaked(document):
    return [name for name, secret in SECRETS.items() if secret in document]


@pytest.mark.parametrize(
    "name, text",
    [
        ("small, one slice", "".join(SECRET_LINES)),
        ("each line alone", None),
        ("repeated lines", ordinary(40) + "".join(SECRET_LINES) * 3 + ordinary(40, "link")),
        ("key block twice", ordinary(40) + PEM + ordinary(10, "link") + PEM + ordinary(40, "test")),
        ("inside paths", ordinary(30) + f"error: cannot open /home/dev/.cache/{SECRETS['aws id']}/creds.json\n"
         f"  --> /srv/app/token={SECRETS['generic']}/src/main.rs:3:4\n" + ordinary(30)),
        ("compiler flags", ordinary(30) + f"g++ -DAPI_KEY={SECRETS['generic']} -c main.cpp -o main.o\n" * 2
         + ordinary(30)),
        ("json", "".join(json.dumps({"i": i, "msg": "request done", "path": f"/api/v1/items/{i}"}) + "\n"
                         for i in range(60))
         + json.dumps({"user": "bob", "password": SECRETS["generic"], "auth": {"api_key": SECRETS["llm"],
                                                                                "jwt": SECRETS["jwt"]}}) + "\n"
         + "".join(json.dumps({"i": i, "msg": "request done"}) + "\n" for i in range(60))),
        ("parallel road", (ordinary(9000) + "".join(SECRET_LINES) + PEM) * 2),
    ],
)
def test_no_secret_survives_compress(name, text):
    texts = [text] if text is not None else SECRET_LINES + [PEM]
    for t in texts:
        document = vantrel.compress(t)
        assert leaked(document) == [], name
        restored = vantrel.decompress(document)
        assert leaked(restored) == [], name


def test_redacted_slice_comes_back_in_place():
    text = ordinary(60) + "export GITHUB_TOKEN=" + SECRETS["github"] + "\n" + ordinary(60, "link")
    restored = vantrel.decompress(vantrel.compress(text))
    assert "export GITHUB_TOKEN=[GHTOK]\n" in restored
    assert restored.startswith("[  0%] build step 0: compiling src/module_0/unit_0.cpp\n")
    assert restored.endswith("[ 59%] link step 59: compiling src/module_59/unit_59.cpp\n")


def test_legend_heads_a_slice_with_three_placeholders():
    text = "".join(SECRET_LINES[:3])
    out = vantrel.decompress(vantrel.compress(text))
    assert out.startswith(
        "[legend] [AWSKEY]=aws-secret-key-redaction [AWSID]=aws-access-key-id-redaction "
        "[GHTOK]=github-token-redaction (irreversible)\n"
    )


def test_user_patterns_and_allow_list_are_read_on_every_call(tmp_path):
    text = "ticket TICKET-1 and TICKET-22 are open\n"
    assert vantrel.decompress(vantrel.compress(text)) == text
    (tmp_path / ".vantrel-redact.toml").write_text(
        "# our ticket ids\nTICKET-\\d+\n(unclosed\n(?<=x)y\n(a+)+$\n", encoding="utf-8"
    )
    (tmp_path / ".vantrel-redact-allowlist").write_text("TICKET-1\n", encoding="utf-8")
    assert vantrel.decompress(vantrel.compress(text)) == "ticket TICKET-1 and [UR] are open\n"
    # Linear time: a long run that would make a backtracking engine explode.
    long_text = "a" * 200_000 + "!\n"
    assert vantrel.decompress(vantrel.compress(long_text)).endswith("!\n")
    (tmp_path / ".vantrel-redact.toml").unlink()
    assert vantrel.decompress(vantrel.compress(text)) == text


def test_sql_is_masked_and_ordinary_lines_stay():
    stmt = "SELECT id, name FROM users WHERE email = 'bob@example.com' AND age > 30 ORDER BY id"
    text = "query log:\n\n" + stmt + "\n\nall good\n"
    out = vantrel.decompress(vantrel.compress(text))
    assert out == "query log:\n\nSELECT id, name FROM users WHERE email = '?' AND age > ? ORDER BY id\n\nall good\n"
    migration = (
        "DELETE FROM events WHERE id IN (1, 2);\n"
        "INSERT INTO events VALUES " + ", ".join(f"({i}, 'e{i}')" for i in range(40)) + ";\n"
    )
    out = vantrel.decompress(vantrel.compress(migration))
    assert out == "DELETE FROM events WHERE id IN (?, ?);\nINSERT INTO events VALUES (... ? bytes truncated ...);\n"
    # One statement word in a long text is too thin a claim: the list stays.
    insert = "INSERT INTO events VALUES " + ", ".join(f"({i}, 'e{i}')" for i in range(40))
    assert vantrel.decompress(vantrel.compress(insert)) == insert


ROUTING = Path(__file__).resolve().parents[2] / "tests" / "data" / "routing"
LEADING_TIME = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} ")
FIXTURES = Path(__file__).parent / "fixtures"


@pytest.mark.parametrize("path, kept", [
    # pg_dump --schema-only of a table with a serial column: nextval('...'::regclass) names a
    # sequence (the values of the dump may be masked).
    (FIXTURES / "pg_dump_schema_serial.sql", "nextval("),
    # SHOW ENGINE INNODB STATUS: thread, query, transaction and record ids around the statements.
    (ROUTING / "db" / "innodb_deadlock_report.txt", ""),
], ids=["pg_dump", "deadlock report"])
def test_names_and_server_reports_around_statements_come_back_as_written(path, kept):
    text = path.read_text()
    out = vantrel.decompress(vantrel.compress(text)).splitlines()
    lines = [line for line in text.splitlines() if kept in line]
    assert lines
    # A report's heading "2026-12-13 16:24:51 0x7fb7041596c0" may reach the plain-text fallback,
    # which puts its time tag in place of the leading clock time; the thread id stays.
    assert [line for line in lines if line not in out and LEADING_TIME.sub("[T] ", line) not in out] == []


DUMP_HEADS = {
    # The dump's own first lines, in place of sqlite3's.
    "sqlite3": "",
    "pg_dump": "--\n-- PostgreSQL database dump\n--\n\nSET statement_timeout = 0;\n",
    "mysqldump": "-- MySQL dump 10.13  Distrib 8.0.36, for Linux (x86_64)\n--\n",
}


@pytest.mark.parametrize("tool", DUMP_HEADS)
def test_a_dump_keeps_its_values_in_every_slice(tool):
    """A dump is told by its first lines, which only the first slice of a long one holds: every
    later slice of it keeps its rows as written too, on the sliced road (175 KB, real sqlite3
    output) and on the parallel road (5 MB)."""
    dump = (FIXTURES / "sqlite3_dump_shop.sql").read_text()
    if DUMP_HEADS[tool]:
        dump = DUMP_HEADS[tool] + dump.split("\n", 2)[2]
    rows = "".join(line + "\n" for line in dump.splitlines() if line.startswith("INSERT"))
    large = dump.replace("COMMIT;\n", "") + rows * 30 + "COMMIT;\n"
    for text in (dump, large):
        assert vantrel.decompress(vantrel.compress(text)) == text
    # Without its header the same rows are statements like any others, their literals masked.
    headless = rows * 2
    assert "VALUES(?,'?'" in vantrel.decompress(vantrel.compress(headless))


def test_slow_query_log_keeps_its_entry_heads():
    """The "# Time:", "# Query_time: ... Rows_examined: N" heads of a MySQL slow query log and its
    "SET timestamp=" lines are no statements: each comes back as written, in place."""
    text = (ROUTING / "db" / "mariadb_slow_log.txt").read_text()
    out = vantrel.decompress(vantrel.compress(text)).splitlines()
    heads = [line for line in text.splitlines() if line.startswith(("# ", "SET timestamp="))]
    assert len(heads) > 20
    missing = [line for line in heads if line not in out]
    assert missing == []
    kept = [line for line in out if line in set(heads)]
    assert kept == heads


@pytest.mark.parametrize("path", [
    ROUTING / "db" / "mariadb_slow_log.txt",
    # With the plans of log_slow_verbosity=explain: cut into slices, some hold a lone statement.
    ROUTING / "servers" / "mariadb_slow_log_explain.txt",
], ids=["slow log", "slow log with plans"])
def test_slow_query_log_statements_come_back_as_written(path):
    """A slow query log reports what the server ran: no slice of it is SQL to mask, however it is
    cut, so each statement keeps its literals."""
    text = path.read_text()
    out = set(vantrel.decompress(vantrel.compress(text)).splitlines())
    statements = [line for line in text.splitlines() if line and not line.startswith("#") and "timestamp=" not in line]
    assert len(statements) > 5
    assert [line for line in statements if line not in out and LEADING_TIME.sub("[T] ", line) not in out] == []


# An encrypted key as ssh-keygen and openssl write it: headers, a blank line, then 50 lines.
ENCRYPTED_KEY_BODY = [f"{i:02d}Kx7Qm2VbN9pL4tR8sW1yZ5cF3hJ6gD0aE{i:02d}uIoP7qWeRtYyUiOpAsDfGhJkLzXcVbNm" for i in range(50)]
ENCRYPTED_KEY = (
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "Proc-Type: 4,ENCRYPTED\n"
    "DEK-Info: AES-128-CBC,2F6A1C9E8B7D4A3F5E0C1B2A3D4E5F60\n"
    "\n" + "".join(line + "\n" for line in ENCRYPTED_KEY_BODY) + "-----END RSA PRIVATE KEY-----\n"
)


@pytest.mark.parametrize("cut_short", [False, True], ids=["whole", "without end marker"])
@pytest.mark.parametrize("offset_kib", [1, 100, 2000])
def test_key_block_is_redacted_wherever_the_text_is_cut(offset_kib, cut_short):
    # Beyond 2 KiB the slicer cuts at the blank line inside the block, and beyond 1 MiB the
    # parallel road cuts the text into chunks.
    head = "step 1 done\n" * (offset_kib * 1024 // 12)
    tail = "".join(f"step {i} done\n" for i in range(2, 3000))
    key = ENCRYPTED_KEY.removesuffix("-----END RSA PRIVATE KEY-----\n") if cut_short else ENCRYPTED_KEY
    text = head + key + tail
    document = vantrel.compress(text)
    restored = vantrel.decompress(document)
    assert [line for line in ENCRYPTED_KEY_BODY if line in document] == []
    assert "DEK-Info" not in document
    assert head + "[PK]\n" + tail == restored


@pytest.mark.parametrize(
    "url, redacted",
    [
        ("https://oauth2:tok3n-Value@gitlab.example.com/team/web.git", "https://oauth2:[SEC]@gitlab.example.com/team/web.git"),
        ("git://deploy:pa55-w0rd@git.example.com/repo", "git://deploy:[SEC]@git.example.com/repo"),
        ("amqp://guest:gu3st-pw@rabbit.internal:5672/vhost", "amqp://guest:[SEC]@rabbit.internal:5672/vhost"),
        ("ftp://anon:ftp%40pw@files.example.com/pub", "ftp://anon:[SEC]@files.example.com/pub"),
        ("redis://:r3dis-pw@cache.internal:6379/0", "redis://[DBCRED]@cache.internal:6379/0"),
        ("mongodb://svc:m0ngo@p@db1.internal:27017/app", "mongodb://[DBCRED]@db1.internal:27017/app"),
        ("postgres://app:pg-s3cret@db.internal:5432/shop", "postgres://[DBCRED]@db.internal:5432/shop"),
    ],
)
def test_url_credentials_of_any_scheme(url, redacted):
    text = f"connecting to {url} (attempt 1)\n"
    assert vantrel.decompress(vantrel.compress(text)) == f"connecting to {redacted} (attempt 1)\n"


@pytest.mark.parametrize(
    "text",
    [
        # A user name without a password is no credential.
        'url = "postgres://indexer@db.internal:5432/search"\npool_size = 16\n',
        "git clone ssh://git@git.example.com:2222/team/web.git\n",
        "listening on http://127.0.0.1:8080/health\n",
        # File names and locations: the line and column stay.
        "src/auth/token.cpp:12:3: error: 'jwt' was not declared in this scope\n",
        "src/auth/token.cpp: In function 'int parse()':\n",
        "java.lang.IllegalStateException: expired\n\tat com.example.auth.TokenService.check(TokenService.java:42)\n",
        "  File \"/srv/app/secrets.py\", line 4\nsecrets.py:4: DeprecationWarning: old api\n",
        # Prose after a secret word.
        "@@ -3,4 +3,5 @@\n def pick(tokens):\n+    # token: take the first\n     return tokens[0]\n",
        "error: invalid token: unexpected end of input\n",
        "[Warning] Access denied for user 'ghost'@'localhost' (using password: YES)\n",
        # A user and group id, not a password.
        "docker run --rm -u 1000:1000 -v $PWD:/src builder make\n",
    ],
)
def test_names_and_prose_are_not_secrets(text):
    # The version-control plugin heads the git command line it takes with a "$VCS git" line.
    assert vantrel.decompress(vantrel.compress(text)).removeprefix("$VCS git\n") == text


LEGEND_SEC = "[legend] [SEC]=secret-redaction (irreversible)\n"


def test_one_legend_heads_a_document_of_many_slices():
    """rsyslogd's traditional file format with a password in every eighth line: the log is cut
    into several slices, and more than one shows placeholders. One legend heads the document,
    before its first line, in the restored text and in what the model reads; no line is added
    between the lines of the log."""
    text = (FIXTURES / "rsyslog_traditional_passwords.log").read_text(encoding="utf-8")
    document = vantrel.compress(text)
    redacted = re.sub(r"password=hunter\d+", "password=[SEC]", text)
    assert redacted != text
    assert vantrel.decompress(document) == LEGEND_SEC + redacted
    rendered = vantrel.render(document)
    assert rendered.startswith(LEGEND_SEC)
    assert rendered.count("[legend]") == 1


def test_legend_counts_the_placeholders_of_the_whole_document():
    """Three secrets in paragraphs of their own, each a slice that shows one placeholder: the
    document shows three, and its one legend explains them."""
    text = (ordinary(20) + f"\ndb password: {SECRETS['generic']}\n\n" + ordinary(20, "link")
            + f"\nexport GITHUB_TOKEN={SECRETS['github']}\n\n" + ordinary(20, "test")
            + f"\n./deploy --token {SECRETS['flag']} --region eu-west-1\n\n" + ordinary(20, "pack"))
    restored = vantrel.decompress(vantrel.compress(text))
    assert restored.startswith("[legend] [SEC]=secret-redaction [GHTOK]=github-token-redaction (irreversible)\n"
                               "[  0%] build step 0: compiling")
    assert restored.count("[legend]") == 1
    assert leaked(restored) == []


def test_masks_keep_a_json_document_whole():
    """Code quoted in a string of JSON (a rule's documentation in ruff's SARIF output): an
    environment lookup is no secret and stays as written; a password there is masked without the
    backslash of the escaped quote after it, nor the quote that closes a command line, so the
    restored document still parses."""
    lookup = '{"text": "## Example\\n```python\\nimport os\\n\\nSECRET_KEY = os.environ[\\"SECRET_KEY\\"]\\n```\\n"}\n'
    assert vantrel.decompress(vantrel.compress(lookup)) == lookup
    literal = json.dumps({"text": f'run --password={SECRETS["generic"]}" && echo done',
                          "args": [f"deploy --token {SECRETS['flag']}", "-v"]}) + "\n"
    restored = vantrel.decompress(vantrel.compress(literal))
    assert leaked(restored) == []
    assert json.loads(restored) == {"text": 'run --password=[SEC]" && echo done', "args": ["deploy --token [SEC]", "-v"]}


def test_user_password_of_a_general_query_log():
    """MariaDB's general query log records "CREATE USER ... IDENTIFIED BY '...'" as the client sent
    it: the password goes, its quotes and every other line and literal stay."""
    text = (FIXTURES / "mariadb_general_identified_by.log").read_text(encoding="utf-8")
    assert "'AppPassw0rd!'" in text
    assert vantrel.decompress(vantrel.compress(text)) == text.replace("'AppPassw0rd!'", "'[SEC]'")
