"""Crafted documents handed to decompress: records with huge counts, indents or field floods,
unbalanced record tags, dictionaries that refer to themselves, escapes that are not valid UTF-8.

Any text may reach decompress, and every plugin restores its own records in it. Each document
must give a clear ValueError or RuntimeError, or a text within the restore allowance (the joined
tokens plus a hundred times the document, at least 64 MiB), never a crash or a run-away."""
import json

import pytest

import vantrel

FLOOR = 64 << 20


def allowance(document):
    # The tokens joined (here: the document's text) plus what resolving may add beyond them.
    return len(document) + max(FLOOR, 100 * len(document)) + (1 << 20)


def document(text, **tables):
    """A document of one text token with the given dictionary tables ("macros", "paths", ...)."""
    doc = json.loads(vantrel.compress(""))
    doc["tokens"] = [{"Text": text}]
    for name, table in tables.items():
        doc["dictionary"][name] = table
    return json.dumps(doc)


def lines(line, count):
    return (line + "\n") * count


SELF = {"$M1": "$M1$M1$M1$M1 x", "$M2": "$M3 y", "$M3": "$M2 z"}
SELF_PATHS = {"$P1": "$P1/$P1/a", "$P2": "/usr/$D1/b"}
SELF_DIRS = {"$D1": "$D1/$D1"}

# Record lines of the plugins that restore records, each naming self-referential values in every
# field that may hold a reference.
RECORDS = {
    "java head": "$JEX|a|$M1|$M1",
    "java frame": "$JST|$M1|m|$M1",
    "java cause": "$JCB|$M1|$M1",
    "python header": "$PY|TB",
    "python exception": "$PY|EX|$M1|$M1",
    "python frame": "  $PY|FL|1|f|$P1",
    "node exception": "$ND|EX|$M1|$M1",
    "node frame": "$ND|FL|4|f|$P1|1|2",
    "xcode step": "$XC|C|x|CompileC|$P1|$P2|$M1",
    "xcode tool": "$XC|B|4|$P1|$M1",
    "xcode cd": "$XC|CD|4|$P1",
    "syslog": "$SYS|May  1 10:00:00|$M1|$M2|12|$M1",
    "postgres": "PG|x|y|$M1",
    "mysql": "!MY|x|y|$M1",
    "json": "$JSON|{\"a\": \"$M1\", \"b\": \"$P1\"}",
    "ndjson report": "PKG: $M1 $P1 $M2",
    "rust frame": "   2: $P1:12:5",
    "rust location": "  --> $P1:1:1",
    "infra tools": "$P1 $M1 $D1 $PK1",
    "web log access": "$W|A|$M1|15/Jan/2024:10:00:00 +0000|GET|$P1|200|512|-|$M1",
}


def hostile_documents():
    docs = {}
    # Self-referential dictionaries named by every record: each record used to be given the
    # dictionary's whole allowance of its own.
    for name, record in RECORDS.items():
        docs[f"self-referential {name}"] = document(lines(record, 300), macros=SELF, paths=SELF_PATHS,
                                                    directories=SELF_DIRS, packages={"$PK1": "$PK1$PK1"})
    docs["self-referential yaml records"] = document("$YAML|\n" + lines('key: "$M1"', 300), macros=SELF)
    docs["self-referential package in a code region"] = document(
        "$CODE|300\n" + lines("import $PK1", 300), packages={"$PK1": "$PK1 $PK1 $PK1"})
    docs["web log tokens of a megabyte"] = document(
        "$W|SUMMARY|records=1\n$W|DICT_IP|a=" + "v" * (1 << 20) + "\n" + lines("$W|" + "a" * 100, 1000))
    # A value whose expansion holds the records of plugins that restore later, each of which used
    # to get room in proportion to the text the one before it left.
    docs["records expanding into other records"] = document(
        lines("$JST|$M1|m|(A.java:1)", 500),
        macros={"$M1": "x\n" + lines("$XC|CD|4096|/a", 1000) + "$SYS|May  1 10:00:00|$M2|h|1|m",
                "$M2": "b" * (1 << 16)})
    # Huge counts and indents.
    docs["code region, count beyond the text"] = document("$CODE|999999999999999999\nx\n")
    docs["code region, count of 19 digits"] = document("$CODE|9999999999999999999\nx\n")
    docs["code region, nested counts"] = document(lines("$CODE|1000000", 5000))
    docs["code region, space runs"] = document("$CODE|1\n" + "$S|4096" * 20000 + "\n")
    docs["code region, space run beyond the bound"] = document("$CODE|1\n$S|99999999999999999999\n")
    docs["xcode indent beyond the bound"] = document(lines("$XC|B|99999999999999999999|cc|x", 10))
    docs["xcode indents at the bound"] = document(lines("$XC|CD|4096|/a", 20000))
    docs["node frame, huge indent field"] = document(lines("$ND|FL|" + "9" * 40 + "|f|a", 10))
    docs["python frame, huge line number"] = document(lines("$PY|FL|" + "9" * 40 + "|f|a", 10))
    # "|" floods: record tags followed by nothing but separators, long and many.
    for tag in ("$JEX|", "$JST|", "$PY|FL|", "$ND|FL|", "$XC|C|", "$SYS|", "PG|", "$CL|REC|", "CI|STEP|",
                "JUNIT|", "SARIF|", "$SR|"):
        docs[f"flood {tag}"] = document(tag + "|" * 200000 + "\n" + lines(tag + "||||||", 20000))
    docs["flood of bare separators"] = document("|" * 1000000)
    docs["flood of dollars"] = document("$" * 1000000)
    # Unbalanced tags: a record opener without its body, bodies without an opener.
    docs["yaml tag line alone"] = document("$YAML|\n")
    docs["toml tag line alone"] = document("$TOML|\n")
    docs["json tag without value"] = document("$JSON|\n$JSON|{\n$JSON|[[[[\n")
    docs["code region cut short"] = document("$CODE|5\nx\n")
    docs["code region tag at the end"] = document("text\n$CODE|")
    docs["python header alone"] = document("$PY|TB")
    docs["fuzzy marker alone"] = document("// [FUZZY_DUP]\n// [FUZZY_DUP] base=\n// [FUZZY_DUP] patch=0:a->b\n")
    docs["fuzzy patch beyond the words"] = document(
        "x // [FUZZY_DUP] base=$M1, patch=99999999999999999999:a->b,1:c->d\n", macros={"$M1": "a b"})
    docs["markup left open"] = document("<a><b><c>" * 10000 + "</a>" * 3)
    docs["brackets left open"] = document("{[" * 100000)
    return docs


HOSTILE = hostile_documents()


@pytest.mark.parametrize("name", sorted(HOSTILE))
def test_hostile_document_gives_a_clear_error_or_a_bounded_text(name):
    doc = HOSTILE[name]
    try:
        text = vantrel.decompress(doc)
    except (ValueError, RuntimeError) as error:
        assert str(error).startswith(("Deserialize error: ", "Decompression error: ")), error
        return
    assert isinstance(text, str)
    assert len(text.encode("utf-8")) <= allowance(doc)


def with_raw_text(escaped):
    """A document whose only text token is `escaped`, a JSON string body written as it stands."""
    doc = document("PLACEHOLDER")
    return doc.replace('"PLACEHOLDER"', '"' + escaped + '"')


@pytest.mark.parametrize(
    "escaped",
    [
        r"\ud800",
        r"\udc00",
        r"a\ud800b",
        r"\ud83d\u0041",
        r"\ud83d",
        r"\u00",
        r"\u12G4",
        r"\x41",
        r"\q",
        "\\",
        "\u0001raw control",
    ],
    ids=["lone lead", "lone trail", "lead inside", "lead then letter", "lead at the end", "cut short",
         "not hex", "x escape", "unknown escape", "backslash at the end", "raw control byte"],
)
def test_invalid_escapes_are_reader_errors(escaped):
    with pytest.raises(ValueError) as info:
        vantrel.decompress(with_raw_text(escaped))
    assert str(info.value).startswith("Deserialize error: ")


@pytest.mark.parametrize("where", ["macro value", "path value", "dictionary key", "reference token"])
def test_invalid_escapes_in_the_dictionary_are_reader_errors(where):
    doc = json.loads(document("$M1 $P1"))
    if where == "macro value":
        doc["dictionary"]["macros"] = {"$M1": "PLACEHOLDER"}
    elif where == "path value":
        doc["dictionary"]["paths"] = {"$P1": "PLACEHOLDER"}
    elif where == "dictionary key":
        doc["dictionary"]["macros"] = {"PLACEHOLDER": "x"}
    else:
        doc["tokens"] = [{"DictRef": "PLACEHOLDER"}]
    raw = json.dumps(doc).replace('"PLACEHOLDER"', '"\\udc80"')
    with pytest.raises(ValueError) as info:
        vantrel.decompress(raw)
    assert str(info.value).startswith("Deserialize error: ")


def test_valid_records_still_restore_exactly():
    """The bounds leave ordinary records alone: a compressed trace restores as it was."""
    trace = "".join(
        f"Exception in thread \"main\" java.lang.IllegalStateException: boom {i}\n"
        "\tat com.example.shop.orders.OrderService.place(OrderService.java:42)\n"
        "\tat com.example.shop.orders.OrderController.post(OrderController.java:17)\n"
        for i in range(200)
    )
    assert vantrel.decompress(vantrel.compress(trace)) == trace

