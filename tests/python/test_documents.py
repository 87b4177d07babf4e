"""Structured documents through the module: JSON, YAML and TOML records restore in place
among ordinary lines, and what the plugins cannot rewrite faithfully comes back as it was."""

import json
import tomllib

import routing_corpus
import vantrel


def compress(text):
    return json.loads(vantrel.compress(text))


def round_trip(text):
    return vantrel.decompress(vantrel.compress(text))


def record_texts(document):
    return "".join(t["Text"] for t in document["tokens"] if "Text" in t)


# Input under 2 KiB is one slice; these lines make each document a paragraph of its own.
BEFORE = "".join(f"entry {i:05d} " + "x" * 40 + "\n" for i in range(60))
AFTER = "deploy finished in 12 s\n"


def test_json_documents_restore_in_place_with_quotes_and_backslashes():
    first = {
        "a key with \"quotes\" and \\backslashes\\": "C:\\Users\\build\\AppData\\Local\\Temp\\" + "q" * 70 + "\\say \"hi\".txt",
        # The numbers, one a line in the text as it came, make the one-line form pay for the
        # dictionary entries of the long keys and values.
        "nested_configuration": {"inner \"quoted\" key": "\"" * 120,
                                 "n": [1, 2.5, -3, None, True] + list(range(100, 160))},
    }
    second = [{"second_document_key": "x" * 30, "ids": list(range(200, 240))}]
    text = (BEFORE + "\n" + json.dumps(first, indent=4) + "\n\n" + "middle line\n\n"
            + json.dumps(second, indent=4) + "\n\n" + AFTER)
    out = compress(text)
    assert record_texts(out).count("$JSON|") == 2
    restored = round_trip(text)
    paragraphs = restored.split("\n\n")
    assert paragraphs[0] + "\n" == BEFORE
    assert json.loads(paragraphs[1]) == first
    assert paragraphs[2] + "\n" == "middle line\n"
    assert json.loads(paragraphs[3]) == second
    assert paragraphs[4] == AFTER


def test_json_that_cannot_be_rewritten_faithfully_comes_back_exactly():
    ndjson = "".join(json.dumps({"ts": i, "level": "info", "msg": f"event {i}", "took": 1.5}) + "\n"
                     for i in range(40))
    cases = [
        ndjson,
        "request payload {\"id\": 7, \"user\": \"ann\"} accepted\n",
        '{\n    "version": 1.10,\n    "name": "numbers keep their spelling"\n}\n',
        '{\n    "id": 123456789012345678901234567890,\n    "name": "beyond 64 bits"\n}\n',
        "[" * 5000 + "]" * 5000 + "\n",
    ]
    for text in cases:
        assert round_trip(text) == text


def test_yaml_document_among_ordinary_lines():
    config = ("service:\n"
              "    name:       checkout\n"
              "    replicas:   0755\n"
              "    ratio:      1.10\n"
              "    enabled:    yes\n"
              "    description_with_long_key: 'say \"hi\" twice'\n")  # no path: the path plugin would claim it
    # Aligned options: the form's single spaces pay for its head line.
    options = "".join(f"    option_{i}:   value{i}\n" for i in range(12))
    text = BEFORE + "\n" + config + options + "\n" + AFTER
    assert "$YAML|" in record_texts(compress(text))
    assert round_trip(text) == (BEFORE + "\n"
                                + "service:\n    name: checkout\n    replicas: 0755\n    ratio: 1.10\n"
                                + "    enabled: yes\n"
                                + "    \"description_with_long_key\": \"say \\\"hi\\\" twice\"\n"
                                + "".join(f"    option_{i}: value{i}\n" for i in range(12))
                                + "\n" + AFTER)


def test_yaml_that_cannot_be_rewritten_faithfully_comes_back_exactly():
    cases = [
        "first:    1\nsecond:   2\n---\nthird:    3\nfourth:   4\n",  # two documents
        "base: &b\n  x:    1\ncopy: *b\nother:   2\nmore:    3\n",
        "key:     1\nother:   2\nkey:     3\nlast:    4\n",
    ]
    for text in cases:
        assert round_trip(text) == text


def test_toml_document_among_ordinary_lines():
    config = ("[client]\n"
              "    retries   =   3\n\n\n"
              "[server]\n"
              "    port      =   8080        # http\n"
              "    host      =   \"example.internal\"\n")
    text = BEFORE + "\n" + config + "\n" + AFTER
    assert "$TOML|" in record_texts(compress(text))
    restored = round_trip(text)
    assert restored.startswith(BEFORE + "\n")
    assert restored.endswith("\n" + AFTER)
    middle = restored[len(BEFORE) + 1:-len(AFTER) - 1]
    assert "$TOML|" not in restored
    assert tomllib.loads(middle) == tomllib.loads(config)


def test_markup_loses_white_space_between_tags():
    text = "<div class=\"summary\">\n    <p>all green</p>\n</div>\n"
    assert round_trip(text) == "<div class=\"summary\"><p>all green</p></div>\n"


def test_markup_quoted_by_a_log_stays_as_written():
    # A tool's line before the markup makes the text a log that quotes a page, not a page: the
    # squeeze would join the quoted lines, which the restore cannot part again.
    page = "<div class=\"summary\">\n    <p>all green</p>\n</div>\n"
    texts = ["Compiling assets for the landing page\n" + page,
             BEFORE + "\n" + page + "\n" + AFTER,
             "[DEBUG] Configuration: <?xml version=\"1.0\"?>\n"
             "<configuration>\n  <skip>true</skip>\n</configuration>\n"]
    for text in texts:
        assert round_trip(text) == text



def test_documents_longer_than_the_short_road_go_whole_to_their_plugin(route_probe, tmp_path):
    # Cut into paragraphs, a source file's functions no longer show their format and went to
    # the plain-text plugin one by one.
    functions = "\n\n".join(f"def handler_{i}(request):\n    value = request.args.get('item_{i}')\n"
                            f"    return render(value, width={i})\n" for i in range(40))
    source = "import os\nimport sys\n\n\n" + functions
    # A build log quotes code too, but its opening lines are a build log's: it is sliced.
    build = "".join(f"src/handler_{i}.cpp:{i + 3}:7: error: 'value' was not declared in this scope\n"
                    f"    {i + 3} |   const int width = value + {i};\n      |                     ^~~~~\n\n"
                    for i in range(40))
    cases = [(source, {"smart_code": 1}), (build, None)]
    paths = []
    for n, (text, _) in enumerate(cases):
        assert len(text) > 2048
        paths.append(tmp_path / f"doc{n}.txt")
        paths[-1].write_text(text)
    records = routing_corpus.probe_records(route_probe, paths)
    for (text, slices), record in zip(cases, records):
        if slices is None:
            assert sum(record["slices"].values()) > 1, record
        else:
            assert record["slices"] == slices, record
    assert round_trip(source) == source


def test_makefile_assignments_under_a_comment_come_back_as_written():
    # An excerpt of CPython's installed Makefile (config-3.11-x86_64-linux-gnu/Makefile): its
    # "DIRMODE=<TAB>755" lines under a comment parse as TOML, but a Makefile is no TOML file, and
    # its comments and the bytes of its assignments come back as written.
    text = (routing_corpus.ROOT / "tests/python/fixtures/cpython_config_makefile_excerpt.mk").read_text(encoding="utf-8")
    assert "$TOML|" not in record_texts(compress(text))
    assert round_trip(text) == text
    # A shell script's settings under a comment, among ordinary lines, likewise.
    script = "#!/bin/sh\n# defaults for the staging host\nPORT=8080\nHOST=\"localhost\"\nDEBUG=true\n"
    text = BEFORE + "\n" + script + "\n" + AFTER
    assert "$TOML|" not in record_texts(compress(text))
    assert round_trip(text) == text
