"""How the source tree may depend on itself, read from the `#include "..."` lines under src/."""

import pathlib
import re

SRC = pathlib.Path(__file__).resolve().parents[2] / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def quoted_includes(path):
    return INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace"))


def test_the_core_includes_no_plugin():
    # The core reaches plugins only through its own interfaces (Plugin, SecretGuard, ...), so a
    # plugin can be added, removed or moved without the core knowing.
    offenders = []
    for layer in ("core", "utils"):
        for path in sorted((SRC / layer).rglob("*")):
            if path.suffix not in (".cpp", ".hpp", ".h", ".cc", ".inc"):
                continue
            for header in quoted_includes(path):
                if header.startswith("plugins/"):
                    offenders.append(f"{path.relative_to(SRC)} includes {header}")
    assert offenders == []


def test_the_include_reader_sees_the_tree():
    # Guards the test above against passing on an empty or moved tree.
    assert (SRC / "core").is_dir() and (SRC / "plugins").is_dir()
    pipeline = SRC / "core" / "compression_pipeline" / "methods.cpp"
    assert any(h.startswith("core/") for h in quoted_includes(pipeline))
