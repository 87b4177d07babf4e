"""Round trips through the module for the Markdown, PHP/Ruby error-page, protocol-compiler and
file-listing plugins, mixed with ordinary lines."""

import json

import vantrel


def _protoc_errors(count):
    # Four errors in each file: the summary's path references pay for their dictionary entries,
    # so the summary stands (with one error a file the text as it came costs fewer tokens).
    lines = ["$ protoc -I proto --go_out=gen proto/svc/api.proto"]
    for i in range(count):
        for j in range(4):
            lines.append(
                f'services/team{i}/internal/proto/v{i}/api.proto:{i + 3 + j}:1: error: "Type{i}x{j}" is not defined.'
            )
    return "\n".join(lines) + "\n"


FILLER = "".join(f"step {i}: copying assets for the landing page, nothing to report\n" for i in range(40))


def _listing(path):
    rows = "".join(f"2024-03-0{i + 1} 12:00:0{i}      {1000 + i} {path.format(i=i)}\n" for i in range(6))
    return "$ aws s3 ls s3://reports/ --recursive\n" + rows


def test_literal_references_in_other_text_come_back_as_written():
    # The protocol-compiler summary hands out path references up to $P15; the listing holds
    # "$P12a" and "$X9" literally. Both plugins resolve references over the whole document, and
    # neither may read "$P12a" as "$P12" followed by "a".
    text = _protoc_errors(15) + "\n" + FILLER + "\n" + _listing("reports/$P12a/q{i}-$X9.csv")
    out = vantrel.compress(text)
    doc = json.loads(out)
    assert "$P12" in doc["dictionary"]["paths"]
    back = vantrel.decompress(out)
    assert _listing("reports/$P12a/q{i}-$X9.csv") in back
    assert 'error services/team11/internal/proto/v11/api.proto:14: "Type11x0" is not defined.\n' in back
    assert FILLER in back


def test_protocol_compiler_error_line_keeps_its_literal_reference():
    text = _protoc_errors(15) + "protoc-gen-go: error budget for $P12a and $X9 exceeded\n"
    back = vantrel.decompress(vantrel.compress(text))
    assert back.startswith("$ protoc -I proto --go_out=gen proto/svc/api.proto\nPROTOC: 60 errors, 0 warnings\n")
    assert back.endswith("\nprotoc-gen-go: error budget for $P12a and $X9 exceeded\n")


def test_listing_rows_between_ordinary_lines():
    # The listing's form (a count line and single-spaced rows) costs the reader more tokens than
    # the rows as they came, which therefore stay, between the ordinary lines.
    text = FILLER + "\n" + _listing("releases/v1.{i}.0/app-linux-amd64.tar.gz") + "\n" + FILLER
    out = vantrel.compress(text)
    back = vantrel.decompress(out)
    assert back.startswith(FILLER)
    assert back.endswith(FILLER)
    assert "\n" + _listing("releases/v1.{i}.0/app-linux-amd64.tar.gz") + "\n" in back
    assert "[LS]" not in back


def test_markdown_loses_one_line_comments_only():
    text = (
        "# Release notes\n\n<!-- internal: do not publish -->\n"
        "The build now ships [docs](https://example.com/docs?ref=nav).\n\n"
        "- faster start-up\n- smaller images <!-- measured on amd64 -->\n1. upgrade\n"
        "<!-- a comment\nover two lines -->\n"
    )
    back = vantrel.decompress(vantrel.compress(text))
    assert back == (
        "# Release notes\n\n\n"
        "The build now ships [docs](https://example.com/docs?ref=nav).\n\n"
        "- faster start-up\n- smaller images \n1. upgrade\n"
        "<!-- a comment\nover two lines -->\n"
    )


def test_framework_error_page_keeps_its_text():
    page = (
        "<!DOCTYPE html>\n<html>\n<head><title>Whoops! There was an error.</title></head>\n<body>\n"
        '<div class="exception_message">SQLSTATE[HY000] [2002] Connection refused</div>\n'
        '<div class="frame"><span>app/Http/Kernel.php</span>:<span>128</span></div>\n</body>\n</html>\n'
    )
    back = vantrel.decompress(vantrel.compress(page))
    assert back == (
        "\n\nWhoops! There was an error.\n\nSQLSTATE[HY000] [2002] Connection refused\napp/Http/Kernel.php:128\n\n\n"
    )


def test_php_command_line_error_comes_back_unchanged():
    text = (
        "PHP Fatal error:  Uncaught Error: Call to undefined function foo() in /var/www/app/index.php:12\n"
        "PHP Stack trace:\nPHP   1. {main}() /var/www/app/index.php:0\n"
    )
    assert vantrel.decompress(vantrel.compress(text)) == text
