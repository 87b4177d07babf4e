"""vantrel.render: the text a model reads of a document, the tokens joined as written and the
legend of the dictionary entries they name (README, "Using it")."""

import json
from pathlib import Path

import pytest

import vantrel

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = sorted((ROOT / "examples").glob("*.txt"))


def test_definition():
    assert vantrel.render.__text_signature__ == "(document)"
    assert "render" in vantrel.__all__


@pytest.mark.parametrize("call, message", [
    (lambda: vantrel.render(), r"^render\(\) missing required argument 'document' \(pos 1\)$"),
    (lambda: vantrel.render(None), r"^render\(\) argument 'document' must be str, not NoneType$"),
    (lambda: vantrel.render(b"{}"), r"^render\(\) argument 'document' must be str, not bytes$"),
    (lambda: vantrel.render("a", "b"), r"^render\(\) takes at most 1 argument \(2 given\)$"),
    (lambda: vantrel.render(text="{}"), r"^render\(\) got an unexpected keyword argument 'text'$"),
])
def test_argument_errors_are_type_errors(call, message):
    with pytest.raises(TypeError, match=message):
        call()


@pytest.mark.parametrize("document", [
    "", "not json", "{}", "[]", '{"tokens":[]}', '{"tokens":[{"Bad":"x"}]}',
    # Named: a document's processing time may differ between the processes that collect the tests.
    pytest.param(vantrel.compress("abc") + "x", id="a byte after the document"),
    pytest.param(vantrel.compress("abc").replace('"Text"', '"DictRef":5,"x"'), id="a reference with a member too many"),
])
def test_a_malformed_document_raises_as_decompress_does(document):
    with pytest.raises(ValueError) as restored:
        vantrel.decompress(document)
    with pytest.raises(ValueError) as rendered:
        vantrel.render(document)
    assert str(rendered.value) == str(restored.value)
    assert str(rendered.value).startswith("Deserialize error: ")


def test_lone_surrogate_raises():
    with pytest.raises(UnicodeEncodeError):
        vantrel.render("\ud800")


def test_keyword_argument():
    assert vantrel.render(document=vantrel.compress("abc")) == "abc"


def joined(doc):
    return "".join(t.get("Text", t.get("DictRef", t.get("Marker", {}).get("value", ""))) for t in doc["tokens"])


@pytest.mark.parametrize("path", EXAMPLES, ids=lambda p: p.stem)
def test_compress_output_renders_as_its_tokens_then_one_line_per_entry(path):
    # compress keeps only the entries its tokens name, so every entry of its dictionary is in
    # the legend, once, after the joined tokens and an empty line; so is every template of the
    # lines it folded, which a model could not read the blocks without.
    packed = vantrel.compress(path.read_text(encoding="utf-8"))
    doc = json.loads(packed)
    text = joined(doc)
    rendered = vantrel.render(packed)
    entries = {ref: value for kind in ("paths", "packages", "macros", "directories", "flags")
               for ref, value in doc["dictionary"][kind].items()}
    # The templates of lines folded by their shape are read like entries.
    templates = doc["dictionary"].get("custom", {}).get("templates", {})
    entries.update({f"templates.{number}": value for number, value in templates.items()})
    if not entries:
        assert rendered == text
        return
    head = text if text.endswith("\n") else text + "\n"
    assert rendered.startswith(head + "\n")
    legend = rendered[len(head) + 1:]
    expected = "".join(f"{ref} {value}" + ("" if value.endswith("\n") else "\n") for ref, value in entries.items())
    assert sorted(legend.splitlines(keepends=True)) == sorted(expected.splitlines(keepends=True))

