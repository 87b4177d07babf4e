"""The line references of a document as written, and its blocks of lines folded by their shape
written out, for the tests that read the document's lines."""

import json
import re

_REFERENCE = re.compile(r"\$M[1-9][0-9]*")


def references(doc):
    """Reference elements, and the references alone on their lines that a block of lines folded
    by their shape holds as text, in order."""
    refs = []
    for t in doc["tokens"]:
        if "DictRef" in t:
            refs.append(t["DictRef"])
        elif "Text" in t and "$M" in t["Text"]:
            refs += [line for line in t["Text"].split("\n") if _REFERENCE.fullmatch(line)]
    return refs


def expand_blocks(doc):
    """The document with its blocks written out by a reader of the form's own, and no templates."""
    table = doc["dictionary"].get("custom", {}).get("templates", {})
    before = []
    tokens = []
    for token in doc["tokens"]:
        if "Text" not in token or "$L|" not in token["Text"]:
            tokens.append(token)
            continue
        lines = token["Text"].split("\n")
        out, i = [], 0
        while i < len(lines):
            line = lines[i]
            if not line.startswith("$L|"):
                out.append(line)
                i += 1
                continue
            count = int(line[3:])
            i += 1
            while count:
                record = lines[i]
                i += 1
                # an empty line, a reference alone on its line or a record that does not fold
                if record == "" or record.startswith("$"):
                    out.append(record)
                    continue
                count -= 1
                number, *codes = record.split(" ")
                pieces = table[number].split("<*>")
                fields = []
                for k, code in enumerate(codes):
                    if code.startswith("="):
                        end = code[1:]
                        fields.append(before[k][:len(before[k]) - len(end)] + end)
                    else:
                        fields.append(code)
                before = fields
                out.append(pieces[0] + "".join(f + p for f, p in zip(fields, pieces[1:])))
        tokens.append({"Text": "\n".join(out)})
    doc = json.loads(json.dumps(doc))
    doc["tokens"] = tokens
    doc["dictionary"]["custom"].pop("templates", None)
    return doc
