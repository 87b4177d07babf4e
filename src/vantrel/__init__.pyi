"""Shrinks machine output (build logs, test runs, version-control, web, database and system logs,
stack traces, infrastructure tools, JSON/YAML/...) into a JSON document for a language model's
context, restores it, and renders it as the model reads it.

Every function takes its one argument by position or by name and raises TypeError, with the
interpreter's usual wording, when it is not given exactly one str.
"""

__all__ = ["compress", "decompress", "render"]

def compress(text: str) -> str:
    """Compresses `text` into a JSON document: its tokens, the dictionary the tokens refer to,
    and metadata (sizes, token counts, savings).

    Raises:
        TypeError: `text` is missing, not a str, or given twice.
        UnicodeEncodeError: `text` holds a lone surrogate, which has no UTF-8 form.
        MemoryError: the text could not be copied for the run.
        RuntimeError: the compression failed; the message starts with "Compression error: ".
        ValueError: the document could not be written; the message starts with
            "Serialize error: ".
    """

def decompress(output_json: str) -> str:
    """Restores the text from a document that `compress` wrote.

    Raises:
        TypeError: `output_json` is missing, not a str, or given twice.
        UnicodeEncodeError: `output_json` holds a lone surrogate, which has no UTF-8 form.
        MemoryError: the document could not be copied for the run.
        ValueError: `output_json` is not such a document (not JSON, or not of its form); the
            message starts with "Deserialize error: ".
        RuntimeError: the restore failed; the message starts with "Decompression error: ".
    """

def render(document: str) -> str:
    """The text a language model reads of a document that `compress` wrote: its tokens joined as
    written (a reference stays "$P3", a counted one "$M1×40", a marker is its value), then, where
    the tokens name any dictionary entry or fold lines by their shape, a line end if the text
    lacks one, an empty line, one line per template of the folded lines, "templates.3 value", by
    number, and one line per named entry, "$P3 value", ordered by kind (paths, packages, macros,
    directories, flags) and by number. An entry is named by a token, by a template or by the
    value of a named entry; a value that ends with a line end gets no second one. Other tables
    (notes for the restore) are left out.

    Raises what `decompress` raises for a bad argument or a text that is not a document
    (TypeError, UnicodeEncodeError, MemoryError, ValueError "Deserialize error: ..."), and
    RuntimeError "Render error: ..." where rendering fails.
    """
