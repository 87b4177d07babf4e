"""Secrets found by their published shape wherever they stand, the command-line and file forms
that carry a password, and the look-alikes that must come back as written.

Every value below is made up: random bodies of the right prefix, length and alphabet, drawn from
a fixed seed."""

import random
import re
from pathlib import Path

import pytest

import vantrel

FIXTURES = Path(__file__).parent / "fixtures" / "secrets"

_RNG = random.Random(20261213)
ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
URLSAFE = ALNUM + "-_"
HEX = "0123456789abcdef"


def body(n, alphabet=ALNUM):
    return "".join(_RNG.choice(alphabet) for _ in range(n))


# One made-up secret per kind.
KINDS = {
    "github": "ghp_" + body(36),
    "gitlab": "glpat-" + body(20, URLSAFE),
    "aws access key id": "AKIA" + body(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"),
    "json web token": "eyJhbGciOiJIUzI1NiJ9." + body(40, URLSAFE) + "." + body(43, URLSAFE),
    "slack bot": f"xoxb-{body(10, '0123456789')}-{body(13, '0123456789')}-{body(24)}",
    "slack user": f"xoxp-{body(10, '0123456789')}-{body(12, '0123456789')}-{body(13, '0123456789')}-{body(32, HEX)}",
    "slack webhook": f"https://hooks.slack.com/services/T{body(8, ALNUM[:26] + '0123456789')}"
    f"/B{body(10, ALNUM[:26] + '0123456789')}/{body(24)}",
    "stripe secret": "sk_live_51" + body(30),
    "stripe restricted": "rk_live_51" + body(30),
    "google api key": "AIza" + body(35, URLSAFE),
    "npm": "npm_" + body(36),
    "pypi": "pypi-AgEIcHlwaS5vcmc" + body(70, URLSAFE),
    "openai project": "sk-proj-" + body(74, URLSAFE) + "T3BlbkFJ" + body(74, URLSAFE),
    "openai": "sk-" + body(20) + "T3BlbkFJ" + body(20),
    "anthropic": "sk-ant-api03-" + body(93, URLSAFE) + "AA",
    "sendgrid": "SG." + body(22, URLSAFE) + "." + body(43, URLSAFE),
    "twilio key": "SK" + body(32, HEX),
    "twilio account": "AC" + body(32, HEX),
    "vault service": "hvs." + body(24),
    "vault batch": "hvb." + body(90, URLSAFE),
}

# Places a secret stands in machine output, with no key word naming it.
PLACEMENTS = {
    "ci log line": "2026-05-02T10:14:07.1234567Z ##[group]Run ./deploy.sh {s}\n",
    "command argument": "deploy-tool push --cred {s} --region eu-west-1\n",
    "name and value pair": '{{"env": [{{"name": "UPSTREAM_CRED", "value": "{s}"}}]}}\n',
    "java exception": "java.lang.IllegalStateException: rejected credential {s} for client billing-7\n"
    "\tat com.example.billing.Client.send(Client.java:88)\n",
    "url user": "remote: fetching https://{s}@git.example.com/team/app.git\n",
    "python traceback local": 'Traceback (most recent call last):\n  File "/srv/app/notify.py", line 41, in send\n'
    "    resp = client.post(url, headers=hdrs)\n    hdrs = {{'X-Client': 'notify', 'X-Cred': '{s}'}}\n"
    "ConnectionError: upstream refused\n",
    "har header list": '"headers": [\n  {{"name": "Accept", "value": "application/json"}},\n'
    '  {{"name": "X-Upstream", "value": "{s}"}}\n]\n',
    "yaml value": "upstream:\n  host: api.example.com\n  cred: {s}\n",
    "dotenv line": "UPSTREAM_1={s}\n",
    "docker env flag": "docker run --rm -e UPSTREAM_CRED={s} registry.example.com/app:1.4\n",
    "logfmt field": 'ts=2026-05-02T10:14:07Z level=info msg="client ready" cred={s} attempt=1\n',
    "xml element": "<client><name>billing</name><cred>{s}</cred></client>\n",
    "toml value": '[upstream]\nhost = "api.example.com"\ncred = "{s}"\n',
    "shell echo": "$ echo '{s}' | tool login --stdin\nLogin Succeeded\n",
    "markdown code": "Use the credential `{s}` for the staging upstream.\n",
}


def restored(text):
    document = vantrel.compress(text)
    return document, vantrel.decompress(document)


def tail(secret):
    # The part of a secret that no placeholder or kept prefix can hold.
    return secret[-16:]


@pytest.mark.parametrize("placement", sorted(PLACEMENTS))
def test_every_kind_is_redacted_in_every_placement(placement):
    leaks = []
    for kind, secret in KINDS.items():
        text = PLACEMENTS[placement].format(s=secret)
        document, back = restored(text)
        if tail(secret) in document or tail(secret) in back:
            leaks.append(f"{kind}: {back!r}")
    assert leaks == []


# The password forms of command lines and files, and what must be gone from each.
FORMS = [
    ("mysql glued", "$ mysql -u app -pW7xq2Lr9Vb shop < dump.sql\n", "W7xq2Lr9Vb"),
    ("mysql quoted", "mysqldump -h db -uroot -p'Kx8#vT2!qLm' --all-databases > all.sql\n", "Kx8#vT2!qLm"),
    ("mariadb", "mariadb --user=app -pZq4Wm8Rt2 -e 'select 1'\n", "Zq4Wm8Rt2"),
    ("sshpass", "sshpass -p 'N3vr!Gu3ss' ssh deploy@10.0.0.7 uptime\n", "N3vr!Gu3ss"),
    ("sshpass glued", "sshpass -pHx7Lq2Vz9 scp build.tar deploy@host:/tmp\n", "Hx7Lq2Vz9"),
    ("mysql password variable", "MYSQL_PWD=Rt5Yu8Io2Pq mysql -u app shop\n", "Rt5Yu8Io2Pq"),
    ("jdbc thin", "url=jdbc:oracle:thin:scott/T1ger9Xq@db.example.com:1521/ORCL\n", "T1ger9Xq"),
    ("netrc one line", "machine api.example.com login bob password Pq9Wx2Lm7Zr\n", "Pq9Wx2Lm7Zr"),
    ("netrc lines", "machine git.example.com\n  login ci\n  password Vb3Nm6Kl9Qw\n", "Vb3Nm6Kl9Qw"),
    ("authorization basic", "> Authorization: Basic Ym9iOlBxOVd4MkxtN1py\n", "Ym9iOlBxOVd4MkxtN1py"),
    ("authorization token", 'curl -H "Authorization: token 9f8e7d6c5b4a39281706f5e4d3c2b1a0ffeedd11" '
     "https://api.example.com/user\n", "9f8e7d6c5b4a39281706f5e4d3c2b1a0ffeedd11"),
    ("aws configure", "AWS Access Key ID [None]: AKIAZ7Q2LMN4PRS6TUV8\n"
     "AWS Secret Access Key [None]: q8Wd3Lk9Zx2Vb7Nm4Rt6Yu1Io5Pa0Sd8Fg3Hj6Kl\n"
     "Default region name [None]: eu-west-1\n", "q8Wd3Lk9Zx2Vb7Nm4Rt6Yu1Io5Pa0Sd8Fg3Hj6Kl"),
    ("password of digits", "password: 123456\n", "123456"),
    ("digits after a password key", "DB_PASSWORD=20240501\n", "20240501"),
    ("word after a fact's key", "password_last_changed: Hx7Lq2Vz9\n", "Hx7Lq2Vz9"),
    ("azure connection string", "DefaultEndpointsProtocol=https;AccountName=billing;AccountKey="
     + "Zm9v" * 21 + "Ym9==;EndpointSuffix=core.windows.net\n", "Zm9v" * 21),
    ("azure sas", "GET https://billing.blob.core.windows.net/c/a.csv?sv=2022-11-02&se=2026-06-01&sr=b&sp=r"
     "&sig=Lq7W%2Bx9Zk2Vb4Nm8Rt6Yu1Io5Pa0Sd3Fg7Hj2Kl%3D 200\n", "Lq7W%2Bx9Zk2Vb4Nm8Rt6Yu1Io5Pa0Sd3Fg7Hj2Kl"),
]


@pytest.mark.parametrize("name, text, secret", FORMS, ids=[f[0] for f in FORMS])
def test_password_forms_are_redacted(name, text, secret):
    document, back = restored(text)
    assert secret not in document and secret not in back, back


# Each credential file and how to find, in the file itself, the values that must be gone.
FILE_SECRETS = {
    "docker-config.json": r'"auth": "([^"]+)"',
    "kubeconfig.yaml": r"client-key-data: (\S+)",
    "secret-manifest.yaml": r"(?m)^  (?:password|tls\.key|username|endpoint-cred): (\S+)",
    "secret-list.yaml": r"(?m)^    api-key: (\S+)|^      (LS0\S+)",
    "pgp-private-key.asc": r"(?m)^([A-Za-z0-9+/]{20,})$",
    "har-headers.json": r'"(Bearer \S+|Hj5\S+)"',
    # openssl rsa -text: the first line of each private number's bytes.
    "openssl-rsa-text.txt": r"(?m)^(?:privateExponent|prime\d|exponent\d|coefficient):\n    ([0-9a-f:]{45})$",
    # A PostgreSQL server's log of CREATE/ALTER ROLE and USER (log_statement=all).
    "postgresql-role-passwords.log": r"PASSWORD '([^']{6,})'",
    # redis.conf as CONFIG REWRITE leaves it, and redis-cli run under "bash -x".
    "redis.conf": r'(?m)^(?:requirepass|masterauth) "([^"]+)"',
    "redis-cli-session.txt": r"(?:-a|--pass) (\S+)",
}


@pytest.mark.parametrize("name", sorted(FILE_SECRETS))
def test_credential_files_are_redacted(name):
    text = (FIXTURES / name).read_text()
    secrets = [tail("".join(v)) for v in re.findall(FILE_SECRETS[name], text)]
    assert secrets
    document, back = restored(text)
    assert [v for v in secrets if v in document or v in back] == [], back


# What must stay of those files around their secrets: openssl's text form keeps its field names,
# the modulus and the public exponent; the server log its statements but the passwords, the
# NULL password and the error; redis.conf its comments and the stand-ins of its sample lines;
# the session redis-cli's warning and answers.
KEPT_AROUND_SECRETS = {
    "openssl-rsa-text.txt": ["modulus:\n    00:be:d0:90:15:42:b9:7d:2f:1f:15:11:16:8c:e7:\n",
                             "publicExponent: 65537 (0x10001)\nprivateExponent:\n", "\ncoefficient:\n"],
    "postgresql-role-passwords.log": ["CREATE USER report ENCRYPTED PASSWORD '[SEC]' VALID UNTIL '2027-01-01';",
                                      "ALTER ROLE analyst PASSWORD NULL;", "conflicting or redundant options"],
    "redis.conf": ["# requirepass foobared\n", "# masterauth <master-password>\n",
                   'requirepass "[SEC]"\nmasterauth "[SEC]"\n'],
    "redis-cli-session.txt": ["+ redis-cli -p 6391 -a [SEC] ping\nWarning: Using a password with '-a' or '-u' option",
                              "--user default --pass [SEC] --no-auth-warning", "PONG\n"],
}


@pytest.mark.parametrize("name", sorted(KEPT_AROUND_SECRETS))
def test_credential_files_keep_the_rest(name):
    _, back = restored((FIXTURES / name).read_text())
    assert [kept for kept in KEPT_AROUND_SECRETS[name] if kept not in back] == [], back


PLACEHOLDER = re.compile(r"\[[A-Z]{2,8}\]")

# Texts that look like a secret or sit next to a secret word, and hold none.
LOOK_ALIKES = [
    ("sha256 digest", "pulled sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n"),
    ("uuid", "request_id=3f2b8c1e-7a4d-4e2b-9c1f-0a5b6c7d8e9f status=200\n"),
    ("git sha", "commit 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nAuthor: Dev <dev@example.com>\n"),
    ("token counts", "max_tokens: 4096\ntemperature: 0.2\n"),
    ("usage counts", '{"usage": {"prompt_tokens": 12, "completion_tokens": 28, "total_tokens": 40}}\n'),
    ("token type", '{"access_token": null, "token_type": "Bearer", "expires_in": 3600}\n'),
    ("endpoint urls", "token_endpoint: https://auth.example.com/oauth2/token\n"
     "password_reset_url: https://example.com/account/reset\n"),
    ("commit subject", "a1b2c3d token: refresh 5 minutes before expiry\n"),
    ("key ending its line", "volumes:\n  - name: certs\n    secret:\n      defaultMode: 420\n"),
    ("android record", "I/ActivityTaskManager( 1234): token=Token{a64f992 ActivityRecord{5d3e1 u0 com.example/.Main t42}}\n"),
    ("hadoop tokens", "2015-10-17 15:38:01,572 INFO [main] org.apache.hadoop.mapreduce.v2.app.MRAppMaster: "
     "Executing with tokens:\n2015-10-17 15:38:01,573 INFO [main] org.apache.hadoop.mapreduce.v2.app.MRAppMaster: "
     "Kind: YARN_AM_RM_TOKEN, Service: , Ident: (appAttemptId { application_id { id: 5 } attemptId: 1 })\n"),
    ("base64 image", '<img src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==">\n'),
    ("file location", "src/auth/token_store.cc:118:7: error: 'refresh' was not declared in this scope\n"),
    ("npm environment", "npm_config_cache=/home/dev/.npm npm_package_version=1.4.2\n"),
    ("mysql prompt", "$ mysql -h db.internal -P 3306 -u app -p shop\nEnter password:\n"),
    ("password variable", 'sshpass -p "$SSHPASS" ssh deploy@host uptime\nmysql -u app -p"$DB_PASS" shop\n'),
    ("prose after password", "password reset link sent to bob@example.com\n"),
    ("sdk names", "pip install sk-learn-extensions-for-pipelines==1.0\nACKNOWLEDGEMENTS_AND_THANKS_FOR_CONTRIB\n"),
    ("docker auth word", '{"auth": "none", "credsStore": "desktop"}\n'),
    ("header without value", "Access-Control-Allow-Headers: Authorization, Content-Type\n"),
    ("mysql account json", "INSERT INTO tmp_user_sys (Host,User,Priv) VALUES ('localhost','mariadb.sys',"
     "'{\"access\":0,\"account_locked\":true,\"password_last_changed\":0}');\n"),
    ("facts about a password", "password_expires_at: 2024-05-01T10:00:00Z\npassword_policy: 2\n"
     "passwordLastChanged: 2023-11-02 10:00:00\n"),
    ("facts about a token or key", '{"token_expires_in": "1h30m", "token_max_age": "PT12H", "secret_version": 4, '
     '"api_key_created_at": "2023-01-02"}\n'),
    ("code reading its secrets", "    api_key = settings.API_KEY\n        self.token = token\n"
     "    const token = await getToken();\n"),
    ("prose naming key words and flags", "Secrets: openssl's text form, and redis-cli passwords\n\n"
     "    the password redis-cli takes after -a or --pass, and redis-server's --requirepass and a SQL\n"
     "    - --requirepass takes its value; the MySQL clients' -p and sshpass -p, MYSQL_PWD,\n"
     "    leaves counts (max_tokens: 4096), and per reference token: the\n"
     "    a type (\"password: string;\", \"api_key: str\",\n"),
]


# A Python traceback quotes the code of each frame: a call computed into a variable is no value to
# mask (the carets under it would point at a placeholder).
TRACEBACK = ("Traceback (most recent call last):\n"
             "  File \"/tmp/lh2py/app/client.py\", line 14, in <module>\n"
             "    connect({\"api_key\": None})\n"
             "  File \"/tmp/lh2py/app/client.py\", line 10, in connect\n"
             "    token = fetch_token(settings)\n"
             "            ^^^^^^^^^^^^^^^^^^^^^\n"
             "  File \"/tmp/lh2py/app/client.py\", line 5, in fetch_token\n"
             "    return session[\"token\"]\n"
             "           ~~~~~~~^^^^^^^^^\n"
             "KeyError: 'token'\n")


def test_code_quoted_by_a_traceback_is_no_secret():
    document, back = restored(TRACEBACK)
    assert "[SEC]" not in document and back == TRACEBACK, back


# The plain-text fallback writes a leading date and clock time as "[T]" by design; nothing else of
# a look-alike may change.
LEADING_STAMP = re.compile(r"(?:\d{4}-\d\d-\d\d[ T])?\d\d:\d\d:\d\d(?:[.,]\d+)?")


def same_but_time_tags(back, text):
    back_lines, text_lines = back.split("\n"), text.split("\n")
    if len(back_lines) != len(text_lines):
        return False
    for b, t in zip(back_lines, text_lines):
        if b == t:
            continue
        stamp = LEADING_STAMP.match(t)
        if not (b.startswith("[T]") and stamp and t[stamp.end():] == b[3:]):
            return False
    return True


@pytest.mark.parametrize("name, text", LOOK_ALIKES, ids=[c[0] for c in LOOK_ALIKES])
def test_look_alikes_come_back_as_written(name, text):
    _, back = restored(text)
    assert PLACEHOLDER.findall(back) == [] and same_but_time_tags(back, text), back


# What the independent scanner may flag and leave: public halves of a key pair.
JUDGE_MAY_LEAVE = {
    "certificate-authority-data": "a cluster's CA certificate is public",
    "client-certificate-data": "a client certificate is public; its key is redacted",
}


def test_an_independent_scanner_finds_nothing_left(tmp_path):
    """detect-secrets (a scanner of its own, with its own rules) runs over every secret fixture;
    whatever it flags must be gone from the document, unless a line is named above."""
    from detect_secrets import SecretsCollection
    from detect_secrets.settings import default_settings

    texts = {f"{name.replace(' ', '_')}.txt": "".join(template.format(s=s) for s in KINDS.values())
             for name, template in PLACEMENTS.items()}
    texts["forms.txt"] = "".join(text for _, text, _ in FORMS)
    texts.update({name: (FIXTURES / name).read_text() for name in FILE_SECRETS})
    for name, text in texts.items():
        (tmp_path / name).write_text(text)
    with default_settings():
        found = SecretsCollection()
        for name in texts:
            found.scan_file(str(tmp_path / name))
    documents = {name: restored(text) for name, text in texts.items()}
    flagged = 0
    left = []
    for filename, secret in found:
        flagged += 1
        name = filename.rsplit("/", 1)[-1]
        line = texts[name].splitlines()[secret.line_number - 1]
        if any(word in line for word in JUDGE_MAY_LEAVE):
            continue
        document, back = documents[name]
        if secret.secret_value in document or secret.secret_value in back:
            left.append(f"{name}:{secret.line_number} {secret.type}: {line[:80]}")
    assert flagged > 0
    assert left == []


SLACK = KINDS["slack bot"]
OPTIONS = range(12)

# Documents that their format's plugin rewrites, each holding two secrets; the tag says the
# plugin took it.
DOCUMENTS = [
    ("yaml", "$YAML|", "service:\n    name:       checkout\n    bot_token:  " + SLACK + "\n"
     "    password:   hunter2hunter2\n" + "".join(f"    option_{i}:   value{i}\n" for i in OPTIONS)),
    ("json", "$JSON|", "{\n    \"service\": {\n        \"bot_token\": \"" + SLACK + "\",\n"
     "        \"password\": \"hunter2hunter2\",\n"
     + "".join(f"        \"option_{i}\": \"value{i}\",\n" for i in OPTIONS) + "        \"z\": 1\n    }\n}\n"),
    ("toml", "$TOML|", "[service]\nname    =   \"checkout\"\nbot_token   =   \"" + SLACK + "\"\n"
     "password   =   \"hunter2hunter2\"\n" + "".join(f"option_{i}   =   \"value{i}\"\n" for i in OPTIONS)),
    ("ini", None, "[service]\nname    =   checkout\nbot_token   =   " + SLACK + "\npassword   =   hunter2hunter2\n"
     + "".join(f"option_{i}   =   value{i}\n" for i in OPTIONS)),
    ("xml", None, "<?xml version=\"1.0\"?>\n<config>\n    <service>\n        <bot_token>" + SLACK + "</bot_token>\n"
     "        <password>hunter2hunter2</password>\n"
     + "".join(f"        <option_{i}>value{i}</option_{i}>\n" for i in OPTIONS) + "    </service>\n</config>\n"),
]


@pytest.mark.parametrize("name, tag, text", DOCUMENTS, ids=[d[0] for d in DOCUMENTS])
def test_placeholders_stay_values_in_parsed_documents(name, tag, text):
    document, back = restored(text)
    if tag is not None:
        assert tag in document
    assert re.search(r"bot_token\W{1,8}\[SLACK\]", back), back
    assert re.search(r"password\W{1,8}\[SEC\]", back), back
    assert "- SEC" not in back and "- SLACK" not in back


@pytest.mark.parametrize("name", ["secret_flood_line", "secret_flood_lines"])
def test_a_flood_of_secrets_leaves_none(name):
    # The hostile inputs' floods (many secrets on one line, one on every line), small: every
    # made-up body carries "Kq<digits>Zx".
    import importlib.util
    spec = importlib.util.spec_from_file_location("bench_pathological", Path(__file__).resolve().parents[2]
                                                  / "bench" / "pathological.py")
    pathological = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(pathological)
    text = pathological.build(name, 128 * 1024)
    document, back = restored(text)
    assert re.findall(r"Kq\d{5}Zx", document) == [] and re.findall(r"Kq\d{5}Zx", back) == []


def test_the_readme_that_names_every_form_is_no_secret():
    # The README describes what the masking takes and leaves, with an example of each form in
    # prose and code spans: counts, stand-ins, environment lookups, declarations, option
    # listings. None is a secret, so it comes back byte for byte, without a legend.
    readme = (Path(__file__).resolve().parents[2] / "README.md").read_text(encoding="utf-8")
    assert vantrel.decompress(vantrel.compress(readme)) == readme
