"""JavaScript tooling through the module: installs, compiler and linter reports, test runs and
bundler builds are summarised (lossy by design), while the ordinary lines around them come back
in place."""

import json
import pathlib
import re

import vantrel

NOTES = "".join(f"release note {i}: moved the scheduler window by {i} minutes\n" for i in range(3))
CLOSING = "uploaded artifacts to the shared bucket\n"


def restored(text):
    doc = vantrel.compress(text)
    return json.loads(doc), vantrel.decompress(doc)


def check_mixed(tool_output, expected_lines, gone_lines=()):
    text = NOTES + "\n" + tool_output + "\n" + CLOSING
    doc, out = restored(text)
    assert out.startswith(NOTES)
    assert out.endswith(CLOSING)
    lines = out.splitlines()
    for line in expected_lines:
        assert line in lines, (line, out)
    for line in gone_lines:
        assert line not in lines, (line, out)
    assert doc["metadata"]["compressed_size"] < doc["metadata"]["original_size"]
    return out


NPM_INSTALL = (
    "npm WARN deprecated inflight@1.0.6: This module is not supported, and leaks memory.\n"
    "npm WARN deprecated glob@7.2.3: Glob versions prior to v9 are no longer supported\n"
    "npm WARN deprecated rimraf@3.0.2: Rimraf versions prior to v4 are no longer supported\n"
    "npm WARN deprecated @humanwhocodes/config-array@0.11.14: Use @eslint/config-array instead\n"
    "\n"
    "added 312 packages, and audited 313 packages in 14s\n"
    "\n"
    "87 packages are looking for funding\n"
    "  run `npm fund` for details\n"
    "\n"
    "found 0 vulnerabilities\n"
)

JEST_RUN = (
    "PASS src/utils/format.test.js\n"
    "FAIL src/cart/total.test.js\n"
    "  \u25cf cart total \u203a applies the discount\n"
    "\n"
    "    expect(received).toBe(expected) // Object.is equality\n"
    "\n"
    "    Expected: 90\n"
    "    Received: 100\n"
    "\n"
    "Test Suites: 1 failed, 1 passed, 2 total\n"
    "Tests:       1 failed, 11 passed, 12 total\n"
    "Snapshots:   0 total\n"
    "Time:        2.317 s\n"
    "Ran all test suites.\n"
)

VITE_BUILD = (
    "vite v5.0.10 building for production...\n"
    "transforming...\n"
    "\u2713 34 modules transformed.\n"
    "rendering chunks...\n"
    "computing gzip size...\n"
    "dist/index.html                   0.46 kB \u2502 gzip:  0.30 kB\n"
    "dist/assets/index-4f3a9c1e.css    1.39 kB \u2502 gzip:  0.72 kB\n"
    "dist/assets/vendor-8d2b7f40.js  141.26 kB \u2502 gzip: 45.38 kB\n"
    "dist/assets/index-b1c2d3e4.js     4.12 kB \u2502 gzip:  1.81 kB\n"
    "dist/assets/about-a9b8c7d6.js     0.90 kB \u2502 gzip:  0.51 kB\n"
    "\u2713 built in 1.42s\n"
)


def test_npm_install_and_a_failing_jest_run():
    out = check_mixed(
        NPM_INSTALL + "\n" + JEST_RUN,
        [
            "[NPM] 4 deprecation warnings suppressed",
            "added 312 packages in 14s",
            "found 0 vulnerabilities",
            "[JEST] Tests: 11 passed, 1 failed, 0 skipped (12 total, 2.317)",
            "[JEST] Failed suites: src/cart/total.test.js (see details below)",
            "    Expected: 90",
        ],
        ["87 packages are looking for funding", "Snapshots:   0 total"],
    )
    # The summary lines of the jest run are not repeated.
    assert sum("Ran all" in line for line in out.splitlines()) == 0


def test_vite_build_is_folded():
    out = check_mixed(VITE_BUILD, ["[FRONTEND_ASSETS: 5 items, 147.7 KiB total]"])
    assert "dist/assets/vendor-8d2b7f40.js" not in out


def test_plain_text_mentioning_npm_comes_back_unchanged():
    text = "we ran npm ci before the release\nand nothing else happened\n"
    assert vantrel.decompress(vantrel.compress(text)) == text


# tsc 5 --pretty on a file with eleven errors, as the terminal got it (colours and all), and the
# same with the colours removed: one of its diagnostics goes on in a second line of its message.
TSC_PRETTY = (pathlib.Path(__file__).parent / "fixtures" / "tsc_pretty_color.txt").read_text()
ELABORATION = "  Object literal may only specify known properties, and 'extra' does not exist in type 'User'."


def test_tsc_pretty_keeps_whole_messages_and_no_count_but_the_true_one():
    for text in (TSC_PRETTY, re.sub("\x1b\\[[0-9;]*m", "", TSC_PRETTY)):
        doc = vantrel.compress(text)
        for out in (vantrel.render(doc), vantrel.decompress(doc)):
            lines = out.splitlines()
            assert ELABORATION in lines, out
            # Eleven diagnostics, whatever slices the text is cut into: a count the reader gets is
            # tsc's own total.
            assert all(n == "11" for n in re.findall(r"\[TSC\] (\d+) errors", out)), out
            assert sum(" - error TS" in line for line in lines) == 11, out
