"""Shrinks machine output (build logs, test runs, version-control, web, database and system logs,
stack traces, infrastructure tools, JSON/YAML/...) into a JSON document for a language model's
context, and restores it.

Every function takes its one argument by position or by name and raises TypeError, with the
interpreter's usual wording, when it is not given exactly one str.
"""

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
