"""Secret redaction and SQL through the module: no secret of a supported kind may reach the
output document, whatever road the text takes (slices, repeated lines that become dictionary
entries, paths, compiler flags, JSON, the parallel road)."""

import json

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
