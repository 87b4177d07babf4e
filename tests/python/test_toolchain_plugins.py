"""Cargo, go and xcodebuild output through the module: reversible forms come back exactly,
ordinary lines around them stay in place, and the lossy summaries say what they folded."""

import json
import os
import pathlib
import shutil
import subprocess
import textwrap

import pytest

import vantrel

GO_PANIC = (
    "panic: runtime error: index out of range [5] with length 3\n"
    "\n"
    "goroutine 1 [running]:\n"
    "main.lookup(...)\n"
    "\t/home/dev/projects/inventory/cmd/server/lookup.go:14\n"
    "main.main()\n"
    "\t/home/dev/projects/inventory/cmd/server/main.go:27 +0x1d\n"
    "exit status 2\n"
)

XCODE_FAILING_BUILD = (
    "Command line invocation:\n"
    "    /Applications/Xcode.app/Contents/Developer/usr/bin/xcodebuild -project Demo.xcodeproj -scheme Demo build\n"
    "\n"
    "CodeSign /Users/dev/Library/Developer/Xcode/DerivedData/Demo-bqzxkarhwsnvfecgmtyl/Build/Products/Debug/Demo.app"
    " (in target 'Demo' from project 'Demo')\n"
    "    cd /Users/dev/src/Demo\n"
    "    Using response file: /Users/dev/Library/Developer/Xcode/DerivedData/Demo-bqzxkarhwsnvfecgmtyl/Build/"
    "Intermediates.noindex/Demo.build/Debug/Demo.build/Objects-normal/arm64/Demo.resp\n"
    "\n"
    "CompileC /Users/dev/Library/Developer/Xcode/DerivedData/Demo-bqzxkarhwsnvfecgmtyl/Build/Intermediates.noindex/"
    "Demo.build/Debug/Demo.build/Objects-normal/arm64/AppDelegate.o /Users/dev/src/Demo/Demo/AppDelegate.m normal "
    "arm64 objective-c com.apple.compilers.llvm.clang.1_0.compiler (in target 'Demo' from project 'Demo')\n"
    "    cd /Users/dev/src/Demo\n"
    "    /Applications/Xcode.app/Contents/Developer/Toolchains/XcodeDefault.xctoolchain/usr/bin/clang -x objective-c "
    "-target arm64-apple-macos13.0 -fobjc-arc -c /Users/dev/src/Demo/Demo/AppDelegate.m -o /Users/dev/Library/"
    "Developer/Xcode/DerivedData/Demo-bqzxkarhwsnvfecgmtyl/Build/Intermediates.noindex/Demo.build/Debug/Demo.build/"
    "Objects-normal/arm64/AppDelegate.o\n"
    "/Users/dev/src/Demo/Demo/AppDelegate.m:12:5: error: use of undeclared identifier 'foo'\n"
    "    foo();\n"
    "    ^\n"
    "1 error generated.\n"
    "\n"
    "** BUILD FAILED **\n"
)

PKG = "github.com/acme/inventory/internal/store"


def go_event(action, test=None, **extra):
    event = {"Time": "2024-05-02T10:00:01.352+02:00", "Action": action, "Package": PKG}
    if test:
        event["Test"] = test
    event.update(extra)
    return json.dumps(event, separators=(",", ":"))


GO_TEST_JSON = "\n".join([
    go_event("start"),
    go_event("run", "TestReserve"),
    go_event("output", "TestReserve", Output="=== RUN   TestReserve\n"),
    go_event("pass", "TestReserve", Elapsed=1.25),
    go_event("run", "TestRelease"),
    go_event("output", "TestRelease", Output="panic: runtime error: invalid memory address [recovered]\n"),
    go_event("fail", "TestRelease", Elapsed=0),
    go_event("output", Output=f"FAIL\t{PKG}\t1.252s\n"),
    go_event("fail", Elapsed=1.252),
]) + "\n"


def joined_tokens(output):
    return "".join(t["Text"] for t in json.loads(output)["tokens"] if "Text" in t)


# Enough ordinary lines that the document takes the line-by-line road (small inputs are one
# slice), each paragraph its own slice.
HEAD = ("worker 1: starting\n"
        "server:\n  port:8080\n  host: example.org\n"
        + "".join(f"worker 1: warming cache shard {i} of 40\n" for i in range(40)))
TAIL = "worker 1: stopped\n"


def around(block):
    return HEAD + "\n" + block + "\n" + TAIL


# Which plugin wins the goroutine paragraph depends on the others registered; whichever does,
# the panic comes back exactly. The Xcode records of this short build cost the reader more
# tokens than its lines, which stay as they came (its paths included).
@pytest.mark.parametrize("block, gone", [
    (GO_PANIC, None),
    (XCODE_FAILING_BUILD, None),
])
def test_reversible_forms_come_back_exactly(block, gone):
    text = around(block)
    out = vantrel.compress(text)
    packed = joined_tokens(out)
    if gone:
        assert gone not in packed
    # Indented "name:digits" lines of other text are not go frames and keep their bytes.
    assert "server:\n  port:8080\n" in packed
    assert vantrel.decompress(out) == text


def test_go_test_json_becomes_a_report():
    text = around(GO_TEST_JSON)
    out = vantrel.compress(text)
    packed = joined_tokens(out)
    assert "go test -json\nPKG: $P" in packed
    # A failed test keeps what it printed; go test's own "=== RUN" line gives way.
    assert ("  ✗ TestRelease (0.00s)\n    panic: runtime error: invalid memory address [recovered]\n"
            "  ✓ TestReserve (1.25s)\n") in packed
    assert "SUMMARY: 1 packages, 2 tests, 1 passed, 1 failed, 0 skipped\n" in packed
    back = vantrel.decompress(out)
    assert f"PKG: {PKG} | 2 tests, 1 passed, 1 failed, 0 skipped\n" in back
    assert back.startswith(HEAD + "\n")
    assert back.endswith("\n" + TAIL)


GO_TEST_JSON_CRASHES = (pathlib.Path(__file__).resolve().parents[2]
                        / "tests/data/routing/cargo_go/go_test_json_build_failure.txt")


def test_go_test_json_keeps_what_packages_printed():
    """A package that fails without a failing test says why only outside its tests: a compiler
    error (plain text on stderr), an init panic, what TestMain printed, a test that ended the
    binary. Each reaches the reader, and the package that did not build is counted."""
    text = GO_TEST_JSON_CRASHES.read_text(encoding="utf-8")
    packed = joined_tokens(vantrel.compress(text))
    assert packed.startswith("go test -json\n# example.com/calc/broken [example.com/calc/broken.test]\n"
                             "broken/broken.go:4:13: undefined: foo\nPKG: ")
    assert "/broken | 0 tests, 0 passed, 0 failed, 0 skipped\n  FAIL\texample.com/calc/broken [build failed]\n" in packed
    assert ("/crash | 0 tests, 0 passed, 0 failed, 0 skipped\n  panic: assignment to entry in nil map\n"
            "  goroutine 1 [running]:\n") in packed
    assert "  setup: database unreachable at 127.0.0.1:5432\n  FAIL\texample.com/calc/exit3\t0.013s\n" in packed
    assert ("  ? TestConnect (no result)\n"
            "    2026/12/15 11:18:15 dial tcp 127.0.0.1:6379: connect: connection refused\n") in packed
    assert "SUMMARY: 7 packages, 4 tests, 3 passed, 1 failed, 0 skipped\n" in packed


def test_other_json_lines_are_not_truncated():
    lines = [json.dumps({"ts": f"2024-05-14T08:00:{i:02d}Z", "level": "error" if i == 7 else "info",
                         "msg": f"request {i} completed", "path": f"/api/v1/users/{i}"}) for i in range(40)]
    text = "\n".join(lines) + "\n"
    assert vantrel.decompress(vantrel.compress(text)) == text


CARGO_BUILD_ERRORS = textwrap.dedent("""\
       Compiling demo v0.1.0 (/tmp/demo)
    error[E0308]: mismatched types
     --> src/lib.rs:7:18
      |
    7 |     let s: i32 = "x";
      |            ---   ^^^ expected `i32`, found `&str`

    error[E0308]: mismatched types
     --> src/lib.rs:8:18
      |
    8 |     let t: i32 = "y";
      |            ---   ^^^ expected `i32`, found `&str`

    For more information about this error, try `rustc --explain E0308`.
    error: could not compile `demo` (lib) due to 2 previous errors
    """)


@pytest.fixture(scope="module")
def cargo_outputs(tmp_path_factory):
    """`cargo build` with two type errors and `cargo test` with a failing test, when cargo is
    installed; the hand-written build log otherwise."""
    if shutil.which("cargo") is None:
        return {"build": CARGO_BUILD_ERRORS, "test": None}
    root = tmp_path_factory.mktemp("cargo")
    subprocess.run(["cargo", "new", "--lib", "--vcs", "none", "-q", "demo"], cwd=root, check=True)
    demo = root / "demo"
    # Under the sanitizer suite the runtime is preloaded into this process; the tool chain must
    # not inherit it.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    env.update(CARGO_TERM_COLOR="never", RUST_BACKTRACE="0")
    (demo / "src" / "lib.rs").write_text(textwrap.dedent("""\
        pub fn label(n: i32) -> String {
            let s: i32 = "x";
            let t: i32 = "y";
            format!("{}{}{}", n, s, t)
        }
        """))
    build = subprocess.run(["cargo", "build", "--offline"], cwd=demo, capture_output=True, text=True, env=env)
    (demo / "src" / "lib.rs").write_text(textwrap.dedent("""\
        pub fn add(a: i32, b: i32) -> i32 {
            let unused = 5;
            a + b
        }

        #[cfg(test)]
        mod tests {
            use super::*;
            #[test]
            fn adds() { assert_eq!(add(2, 2), 4); }
            #[test]
            fn adds_wrong() { assert_eq!(add(2, 2), 5); }
        }
        """))
    test = subprocess.run(["cargo", "test", "--offline"], cwd=demo, capture_output=True, text=True, env=env)
    if "error[E0308]" not in build.stderr or "running 2 tests" not in test.stdout:
        return {"build": CARGO_BUILD_ERRORS, "test": None}  # cargo could not run here
    return {"build": build.stderr, "test": test.stderr + test.stdout}


def test_cargo_build_errors(cargo_outputs):
    build = cargo_outputs["build"]
    # Alone the log is one slice: its repeated error code is counted in front, and every
    # diagnostic stays with its location and the label that says what is wrong there.
    alone = vantrel.decompress(vantrel.compress(build))
    assert alone.startswith("[ERROR_STATS] error[E0308] occurred 2 times\n")
    assert alone.count("error[E0308]: mismatched types\n --> src/lib.rs:") == 2
    assert "expected `i32`, found `&str`" in alone
    assert "error: could not compile `demo` (lib) due to 2 previous errors" in alone
    # Among other lines each diagnostic is a slice of its own and keeps its lines.
    back = vantrel.decompress(vantrel.compress(around(build)))
    assert back.startswith(HEAD + "\n")
    assert back.endswith("\n" + TAIL)
    assert "[CARGO] Compiling 1 crates (details suppressed)\n" in back
    assert back.count("error[E0308]: mismatched types\n --> src/lib.rs:") == 2
    assert "error: could not compile `demo` (lib) due to 2 previous errors" in back


def test_cargo_test_failure_keeps_the_failing_test(cargo_outputs):
    if cargo_outputs["test"] is None:
        pytest.skip("cargo is not installed or could not run")
    text = cargo_outputs["test"]
    out = vantrel.compress(text)
    packed = joined_tokens(out)
    # The cargo folding keeps the failing test's name; a test-report plugin that takes the run
    # first keeps at least the failure count.
    assert "test tests::adds_wrong ... FAILED" in packed or "failed=1" in packed
    # A folding that would cost the reader more tokens than the run gives way to the run.
    assert len(packed) <= len(text)


def test_javac_warnings_that_quote_source_are_no_source_code(route_probe):
    # javac -Xlint:all quotes every line it warns about over a caret, a class declaration among
    # them: a diagnostic's quotation, which the source-code plugin does not take.
    routing = pathlib.Path(__file__).resolve().parents[2] / "tests" / "data" / "routing"
    path = routing / "jvm" / "javac_xlint_warning_flood.txt"
    text = path.read_text()
    assert "\npublic class Legacy implements Serializable {\n       ^\n" in text
    record = json.loads(subprocess.run([route_probe, path], check=True, capture_output=True, text=True).stdout)
    assert "smart_code" not in record["bytes"], record
    doc = vantrel.compress(text)
    assert "$CODE|" not in vantrel.render(doc)
    assert vantrel.decompress(doc) == text
