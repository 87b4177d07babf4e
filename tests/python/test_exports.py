"""The built module shows the interpreter one symbol: everything else of ours (the core library,
inline functions, template instances, header-only libraries) stays inside it, so it cannot
collide with another extension or library loaded into the same process."""
import importlib
import shutil
import subprocess
import sys

import pytest

import vantrel


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads an ELF dynamic symbol table")
def test_module_exports_only_its_init_function():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm (binutils) is not installed")
    # The extension inside the package, whose functions the package takes over.
    extension = importlib.import_module(vantrel.compress.__module__).__file__
    assert extension.endswith(".so"), extension
    listing = subprocess.run([nm, "-D", "--defined-only", extension],
                             capture_output=True, text=True, check=True).stdout
    exported = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert exported == ["PyInit_vantrel"], f"{len(exported)} exported symbols: {exported[:20]}"
