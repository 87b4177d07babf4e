#!/usr/bin/env bash
# Packaging check, offline: builds the wheel with `pip wheel .` (the Release tree under
# build/pip-* keeps it incremental), installs it into a new virtual environment outside the
# source tree, and runs the module from there with the tree out of reach:
#   - the wheel holds the package vantrel/ (the extension module, __init__.py, __main__.py, the
#     type stubs and py.typed) and its metadata only; the extension exports only PyInit_vantrel
#     and has no run path;
#   - a type checker (mypy, from scripts/python-requirements.txt) finds the installed stubs and
#     they agree with the module: typed calls check, wrong ones are refused, and stubtest compares
#     the stubs with the imported module;
#   - import, compress, decompress and render, and `python -m vantrel` (standard input, a file,
#     --json, -d, --stats), work from another directory in isolated mode (no
#     PYTHONPATH, no working directory on sys.path), and again with the source tree hidden
#     behind an empty directory when this machine allows a private mount namespace. (The module
#     keeps one path into the tree, the optional route directory config/plugins fixed at build
#     time; where it is missing the built-in route table applies.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
PYTHON=${PYTHON:-python3}
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-wheel.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "test-wheel: building the wheel"
(cd "$root" && "$PYTHON" -m pip wheel -q --no-build-isolation --no-deps --no-index \
  -w "$work/dist" . </dev/null)
wheels=("$work"/dist/vantrel-*.whl)
if [[ ${#wheels[@]} -ne 1 || ! -f "${wheels[0]}" ]]; then
  echo "test-wheel: expected one vantrel wheel, found: ${wheels[*]}" >&2
  exit 1
fi
wheel=${wheels[0]}
echo "test-wheel: $(basename "$wheel")"

"$PYTHON" - "$wheel" <<'EOF'
import re, sys, zipfile
wheel = sys.argv[1]
with zipfile.ZipFile(wheel) as z:
    names = z.namelist()
    modules = [n for n in names if re.fullmatch(r"vantrel/vantrel\.[^/]*\.so", n)]
    package = sorted(n for n in names if n in ("vantrel/__init__.py", "vantrel/__main__.py",
                                               "vantrel/__init__.pyi", "vantrel/py.typed"))
    others = [n for n in names if n not in modules + package and not re.match(r"vantrel-[^/]+\.dist-info/", n)]
    assert len(modules) == 1 and not others, f"unexpected wheel contents: {names}"
    assert len(package) == 4, f"package files missing: {names}"
EOF

echo "test-wheel: installing into a new virtual environment"
"$PYTHON" -m venv "$work/venv"
venv_python="$work/venv/bin/python"
"$venv_python" -m pip install -q --no-index --no-deps "$wheel" </dev/null
# The extension inside the package, whose functions the package takes over.
module=$("$venv_python" -I -c 'import importlib, vantrel; print(importlib.import_module(vantrel.compress.__module__).__file__)')
case "$module" in
  "$work/venv/"*) ;;
  *) echo "test-wheel: imported $module, not the installed module" >&2; exit 1 ;;
esac
if readelf -d "$module" | grep -qE 'R(UN)?PATH'; then
  echo "test-wheel: the installed module carries a run path:" >&2
  readelf -d "$module" | grep -E 'R(UN)?PATH' >&2
  exit 1
fi
exports=$(nm -D --defined-only "$module" | awk '{print $NF}')
if [[ "$exports" != PyInit_vantrel ]]; then
  echo "test-wheel: the module exports more than PyInit_vantrel:" >&2
  echo "$exports" | head -20 >&2
  exit 1
fi

# The stubs as a type checker sees them in the environment: a typed use of the module must check
# under --strict (assert_type fails where a stub is missing or answers Any; an unneeded ignore
# fails where a stub accepts what the module refuses), and stubtest imports the module and
# compares each stub's names and parameters with it.
echo "test-wheel: checking the type stubs"
mkdir "$work/typed"
cat >"$work/typed/use_vantrel.py" <<'EOF'
from typing import assert_type

import vantrel

doc = vantrel.compress("src/a.c:1:1: error: expected ';'\n")
assert_type(doc, str)
assert_type(vantrel.decompress(doc), str)
assert_type(vantrel.compress(text="x"), str)
assert_type(vantrel.decompress(output_json=doc), str)
assert_type(vantrel.render(doc), str)
assert_type(vantrel.render(document=doc), str)
vantrel.compress(b"x")  # type: ignore[arg-type]
vantrel.decompress()  # type: ignore[call-arg]
vantrel.render(None)  # type: ignore[arg-type]
vantrel.compress("x", "y")  # type: ignore[call-arg]
vantrel.no_such_function  # type: ignore[attr-defined]
EOF
(cd "$work/typed" && env -u PYTHONPATH -u MYPYPATH "$PYTHON" -m mypy --strict --no-incremental \
  --cache-dir=/dev/null --python-executable "$venv_python" use_vantrel.py)
site=$("$venv_python" -I -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
# stubtest runs in $PYTHON, where mypy is: the installed stub is handed to it through MYPYPATH,
# ahead of any vantrel or vantrel-stubs that $PYTHON itself may have installed. The package's
# two submodules, the extension whose functions it takes over and the command line, have no
# stubs of their own: the package's stub is the interface.
mkdir -p "$work/stubs/vantrel"
cp "$site/vantrel/__init__.pyi" "$work/stubs/vantrel/"
printf '%s\n' 'vantrel\.vantrel' 'vantrel\.__main__' >"$work/stubtest-allowlist"
(cd "$work/typed" && env MYPYPATH="$work/stubs" PYTHONPATH="$site" "$PYTHON" -m mypy.stubtest \
  --allowlist "$work/stubtest-allowlist" vantrel)

cat >"$work/smoke.py" <<'EOF'
import json, sys
import vantrel
assert vantrel.__file__.startswith(sys.prefix), vantrel.__file__
text = "".join(f"src/module_{i}.c:{i}:7: error: expected ';' before '}}' token\n"
               f"make[1]: *** [Makefile:{i}] Error 1\n\n" for i in range(40))
doc = vantrel.compress(text)
assert json.loads(doc)["metadata"]["original_size"] == len(text.encode()), doc[:200]
assert vantrel.decompress(doc) == text
assert vantrel.render(doc).startswith("src/module_0.c:0:7: error: expected"), vantrel.render(doc)[:200]
print("test-wheel: import, compress, decompress and render work")

# The command line, through real pipes, as a shell runs it.
import subprocess, tempfile
def cli(*args, stdin=b""):
    r = subprocess.run([sys.executable, "-I", "-m", "vantrel", *args], input=stdin, capture_output=True)
    assert r.returncode == 0 and b"Traceback" not in r.stderr, (args, r.returncode, r.stderr)
    return r
rendered = vantrel.render(doc).encode()
assert cli(stdin=text.encode()).stdout == rendered
with tempfile.TemporaryDirectory() as tmp:
    path = f"{tmp}/build.log"
    with open(path, "w") as f:
        f.write(text)
    assert cli(path).stdout == rendered
    document = cli("--json", path).stdout
assert json.loads(document)["tokens"] == json.loads(doc)["tokens"]
assert cli("-d", stdin=document).stdout == text.encode()
stats = cli("--stats", stdin=text.encode())
assert stats.stdout == rendered and b"estimate" in stats.stderr, stats.stderr
usage = subprocess.run([sys.executable, "-I", "-m", "vantrel", "--no-such-option"], capture_output=True)
assert usage.returncode == 2 and usage.stderr.count(b"\n") == 1, usage
print("test-wheel: python -m vantrel works (standard input, a file, --json, -d, --stats)")
EOF
mkdir "$work/elsewhere"
(cd "$work/elsewhere" && env -u PYTHONPATH "$venv_python" -I "$work/smoke.py")

# The same with the source tree hidden: a private mount namespace lays an empty directory over it.
if unshare -m true 2>/dev/null; then
  (cd "$work/elsewhere" && env -u PYTHONPATH unshare -m sh -c \
    'mount -t tmpfs -o size=1m none "$1" && test -z "$(ls -A "$1")" && shift && exec "$@"' \
    sh "$root" "$venv_python" -I "$work/smoke.py")
  echo "test-wheel: also with the source tree hidden"
else
  echo "test-wheel: no private mount namespace here; the run with the source tree hidden is skipped"
fi
echo "test-wheel: passed"
