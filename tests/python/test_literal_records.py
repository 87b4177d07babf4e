"""Text of the user's that looks like the module's own records ("$W|E|...", "PG|...", "$JSON|...")
comes back as written: a restore rewrites only records its own run wrote. Documents written
without the list of such tags restore as they always did."""

import json
import random

import pytest

import vantrel

FILLER = "".join(f"release note {i}: moved the scheduler window by {i} minutes\n" for i in range(120))


def round_trip(text):
    return vantrel.decompress(vantrel.compress(text))


@pytest.mark.parametrize("filler", ["", FILLER], ids=["small", "streamed"])
@pytest.mark.parametrize("text", [
    "$W|E|2024/01/01 00:00:00|error|boom\n",
    "$CODE|1\ncost is $$5 and $S|3 spaces\n",
    "$JSON|\n$YAML|\n$TOML|\nplain\n",
    "$JSON|{\"a\":\"$M1\"}\n",
    "$W|DICT_IP|10.0.0.1\nplain\n",
    "PG|x\n!MY|a|b\n",
    "$SYS|a|b|c\n$JST|a|b|c\n$JEX|a|b|c\n$JCB|a|b\n",
    "$ND|EX|a|TypeError|boom\n$PY|TB\n    $PY|FL|1|f|main.py\n$XC|C|a|b|c|d|e\n",
    "$PL build started\nx = 1 // [FUZZY_DUP] base=$M1 patch=3\n",
])
def test_text_that_looks_like_records_comes_back(text, filler):
    whole = filler + text + filler
    assert round_trip(whole) == whole


def test_records_of_other_plugins_are_still_written_and_restored():
    # A literal web-log tag holds back only the web-log plugin: the JSON document beside it is
    # still rewritten, and both come back.
    document = json.dumps({"service": "billing", "replicas": 3, "labels": {"tier": "backend"}}, indent=2) + "\n"
    text = FILLER + "\n" + document + "\n$W|A|not a record\n" + FILLER
    doc = json.loads(vantrel.compress(text))
    assert doc["dictionary"]["custom"]["literal_tags"] == {"web_log": ""}
    assert any("$JSON|" in t.get("Text", "") for t in doc["tokens"])
    out = vantrel.decompress(json.dumps(doc))
    assert "\n$W|A|not a record\n" in out
    start = out.index("{\"labels\"")
    assert json.loads(out[start:out.index("\n", start)]) == json.loads(document)


def test_documents_without_the_list_restore_as_before():
    # The form every earlier document has: an empty custom table. Its records are restored.
    old = {
        "tokens": [{"Text": "PG|x\n$W|E|2024/01/01 00:00:00|error|boom\n"}],
        "dictionary": {"paths": {}, "packages": {}, "macros": {}, "files": {}, "directories": {}, "flags": {},
                       "custom": {}, "aliases": {}},
        "metadata": {"original_size": 0, "compressed_size": 0, "original_tokens": 0, "compressed_tokens": 0,
                     "token_savings": 0, "compression_ratio": 1.0, "token_ratio": 1.0, "slice_count": 1,
                     "processing_time_ms": 0, "order_info": None, "base_timestamp": None},
    }
    assert vantrel.decompress(json.dumps(old)) == "[PG] x : \n2024/01/01 00:00:00 [error] 0#0: *0 boom\n"
    old["dictionary"]["custom"] = {"literal_tags": {"db_log": ""}}
    assert vantrel.decompress(json.dumps(old)) == "PG|x\n2024/01/01 00:00:00 [error] 0#0: *0 boom\n"


TAGS = ["$JSON|", "$JK|1|", "$J|1\t", "$YAML|", "$TOML|", "$W|A|", "$W|E|", "$W|DICT_IP|", "$W|SUMMARY|", "$CODE|1", "$CODE|2", "PG|",
        "!PG|", "MY|", "!MY|", "$SYS|", "$JST|", "$JEX|", "$JCB|", "$ND|EX|", "$ND|FL|", "$PY|TB", "$PY|FL|",
        "$PY|EX|", "$XC|C|", "$XC|B|", "$XC|CD|", "$XC|RF|", "$PL", "// [FUZZY_DUP]"]
PIECES = ["$M1", "$P1", "$P2", "$M2_HOME", "$P1PORT", "$$5", "$S|3", "$D1", "$C1", "$PK1", "$IP1", "$", "error",
          "boom", "2024/01/01 00:00:00", "a", "x", "|", "com.example.Main", "main.py", "12", "{\"k\": 1}", "key: v"]
LINES = ["the deployment finished without trouble", "", "Traceback (most recent call last):",
         "  File \"/srv/app/main.py\", line 12, in run", "    run()", "ValueError: boom",
         "\tat com.example.Main.run(Main.java:12)",
         "127.0.0.1 - - [10/Oct/2024:13:55:36 +0000] \"GET /health HTTP/1.1\" 200 12 \"-\" \"curl/8.0\"",
         "2024/01/01 00:00:00 [error] 7#7: *1 open() failed, client: 10.0.0.1", "key: value", "name = \"x\""]


def random_text(rng):
    lines = []
    for _ in range(rng.randint(1, 40)):
        if rng.random() < 0.45:
            fields = ["".join(rng.choice(PIECES) for _ in range(rng.randint(0, 2))) for _ in range(rng.randint(0, 5))]
            lines.append(rng.choice(["", "", "", "  ", "x "]) + rng.choice(TAGS) + "|".join(fields))
        elif rng.random() < 0.3:
            lines.append(rng.choice(PIECES) + " " + rng.choice(PIECES))
        else:
            lines.append(rng.choice(LINES))
    if rng.random() < 0.2:
        lines = lines * rng.randint(2, 30)
    end = rng.choice(["\n", "\r\n"])
    return end.join(lines) + (end if rng.random() < 0.8 else "")


def test_lines_the_run_passed_through_come_back_unchanged():
    # Randomized texts of record tags, references and lines of real formats. Plugins may still
    # summarise what they claim; but every line that holds a tag and stands in the document as
    # it was written (no plugin rewrote it) must come back as it was.
    for seed in range(300):
        text = random_text(random.Random(seed))
        doc = vantrel.compress(text)
        written = "".join(t.get("Text", "") for t in json.loads(doc)["tokens"]).splitlines()
        restored = set(vantrel.decompress(doc).splitlines())
        for line in set(text.splitlines()) & set(written):
            if any(tag in line for tag in TAGS):
                assert line in restored, (seed, line)


def _config(extra):
    # Enough long strings and long keys that the run hands out $P1.. $P6 and $M1.. $M6.
    doc = {f"service_setting_number_{i}": f"/opt/tools/release-{i}/" + "z" * 100 for i in range(6)}
    doc.update(extra)
    return doc


@pytest.mark.parametrize("extra", [
    {"port": "$P1PORT", "s": "y" * 101},
    {"p4port": "$P4PORT", "p4client": "$P4CLIENT", "maven": "$M2_HOME/bin"},
    {"notes": "see $M2x and $P3_y; cost $$5"},
])
def test_json_strings_that_look_like_references_come_back(extra):
    # Four copies on one line: the references pay for their entries, so the JSON form stands.
    document = [_config(extra)] * 4
    text = json.dumps(document) + "\n"
    doc = json.loads(vantrel.compress(text))
    assert doc["tokens"][0]["Text"].startswith("$JSON|") and "$P4" in doc["dictionary"]["paths"]
    assert json.loads(vantrel.decompress(json.dumps(doc))) == document


def test_yaml_record_ends_before_the_text_after_it():
    # Values that repeat: the references pay for their entries, so the YAML form stands.
    config = "".join(f"service_setting_number_{i}: {'the value of this setting ' * 5}{i % 2}\n" for i in range(6))
    prose = "".join(f"Then the operator wrote \"$M1x\" and \"$M2\" into runbook page {i}.\n" for i in range(40))
    text = config + "\n" + prose
    doc = json.loads(vantrel.compress(text))
    assert doc["tokens"][0]["Text"].startswith("$YAML|\n") and "$M1" in doc["dictionary"]["macros"]
    out = vantrel.decompress(json.dumps(doc))
    assert out.endswith("\n\n" + prose)


SIGN = "\u00d7"
# lua5.4 running a script whose recursion fails: the traceback repeats its frame line in two runs.
LUA_TRACEBACK = ("start\nprocessing item 1\nprocessing item 2\nprocessing item 3\n"
                 "lua5.4: e.lua:1: attempt to index a nil value (local 't')\nstack traceback:\n"
                 + "\te.lua:1: in upvalue 'lvl'\n" * 10 + "\t...\t(skipping 6 levels)\n"
                 + "\te.lua:1: in upvalue 'lvl'\n" * 8
                 + "\te.lua:1: in local 'lvl'\n\te.lua:4: in main chunk\n\t[C]: in ?\n")
UPTIME_TWICE = " 10:38:27 up 22:32,  0 user,  load average: 1.32, 2.13, 3.66\n" * 2


@pytest.mark.parametrize("filler", ["", FILLER], ids=["small", "streamed"])
@pytest.mark.parametrize("text", [
    "start\n" + "foo.py:1: in x\n" * 12 + "end\n",
    f"start\nfoo.py:1: in x {SIGN}12\nend\n",
    LUA_TRACEBACK,
    UPTIME_TWICE,
    UPTIME_TWICE.rstrip("\n"),
    f"{LUA_TRACEBACK}the build took 3 {SIGN}2 longer\n",
], ids=["run", "line like a fold", "lua traceback", "uptime twice", "no final line end", "sign in prose"])
def test_folded_runs_and_lines_like_a_fold_come_back(text, filler):
    # The plain-text fallback writes a run of equal lines as the line and its count; the restore
    # writes the lines out again. Where the input holds the count's form itself, the fallback is
    # not asked, and nothing is taken for a fold.
    whole = filler + text + filler
    assert round_trip(whole) == whole


def test_a_fold_reads_as_the_line_and_its_count():
    run = json.loads(vantrel.compress("start\n" + "foo.py:1: in x\n" * 12 + "end\n"))
    literal = json.loads(vantrel.compress(f"start\nfoo.py:1: in x {SIGN}12\nend\n"))
    # The reader sees the same text for both; only the second names the fallback as passed over.
    assert vantrel.render(json.dumps(run)) == vantrel.render(json.dumps(literal)) == f"start\nfoo.py:1: in x {SIGN}12\nend\n"
    assert "literal_tags" not in run["dictionary"]["custom"]
    assert literal["dictionary"]["custom"]["literal_tags"] == {"generic_text": ""}
    # Among ordinary lines and a document left as written, the folds stand in the text the reader
    # sees and the lines come back in place.
    document = json.dumps({"service": "billing", "replicas": 3, "labels": {"tier": "backend"}}, indent=2) + "\n"
    text = "deploy of billing started\n\n" + document + "\n" + LUA_TRACEBACK + "\ndeploy of billing finished\n"
    doc = vantrel.compress(text)
    assert f"\te.lua:1: in upvalue 'lvl' {SIGN}10\n\t...\t(skipping 6 levels)\n" in vantrel.render(doc)
    assert vantrel.decompress(doc) == text
