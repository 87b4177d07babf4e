"""Documents that were edited or cut short, and text that looks like the module's own references:
decompress must answer with a string or a clear error, never crash or run away."""
import json

import pytest

import vantrel

# What one restore may produce when the document's references keep expanding.
RESTORE_ALLOWANCE = (64 << 20) + (1 << 20)

LOG = "".join(
    f"src/module_{i % 7}.c:{i}:7: error: expected ';' before '}}' token\nmake[1]: *** [Makefile:{i}] Error 1\n"
    for i in range(60)
)


def test_truncated_documents_are_reader_errors():
    doc = vantrel.compress(LOG)
    for cut in range(0, len(doc) - 1, 13):
        with pytest.raises(ValueError) as info:
            vantrel.decompress(doc[:cut])
        assert str(info.value).startswith("Deserialize error: "), cut


def self_referential(tokens):
    doc = json.loads(vantrel.compress(""))
    doc["dictionary"]["macros"] = {"$M1": "$M1$M1$M1$M1$M1$M1$M1 x"}
    doc["tokens"] = tokens
    return json.dumps(doc)


@pytest.mark.parametrize(
    "document",
    [
        self_referential([{"DictRef": "$M1"}]),
        self_referential([{"DictRef": "$M1"}] * 300),
        self_referential([{"Text": "$M1 " * 300}]),
        vantrel.compress("ERROR reset by peer $M1 $M1 $M1 $M1 $M1 $M1 $M1 while reading /var/x\n" * 200),
    ],
    ids=["one reference", "many references", "references in text", "compressed log"],
)
def test_self_referential_values_stay_bounded(document):
    text = vantrel.decompress(document)
    assert "x" in text or "ERROR" in text
    assert len(text) <= RESTORE_ALLOWANCE


@pytest.mark.parametrize(
    "text",
    [
        "ERROR reset by peer $M1 $M1 $M1 while reading /var/x\n" * 200,
        "echo $P1 $M1 $C1 $D1 $PK1 literal words\n" * 50
        + "".join(f"/workspace/project/src/{d}/sub{i}/file.c: warning\n" for d in "ab" for i in range(12)),
        ("price $M2 and path /usr/local/share/lib/x.so\n" * 3 + "filler line number %d\n") * 300,
    ],
    ids=["repeated line holding a reference", "every kind literally", "large input"],
)
def test_literal_references_in_the_input_come_back_as_written(text):
    # References the input already holds are never handed out, so they cannot resolve.
    assert vantrel.decompress(vantrel.compress(text)) == text
