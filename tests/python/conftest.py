import pathlib
import subprocess

import pytest

# Variables that change what a call reads (UI language, probes, classifier, VCS overrides).
CONFIG_VARIABLES = (
    "KESTRAVO_LOCALE",
    "LANGUAGE",
    "LC_ALL",
    "LC_MESSAGES",
    "LANG",
    "VT_MON_VERBOSE",
    "VT_MON_MIN_MS",
    "VT_CC_FEATURE_LIB",
    "VT_CC_DBG",
    "VANTREL_VCS_CONFIG",
)


@pytest.fixture(autouse=True)
def clean_environment(monkeypatch, tmp_path):
    """Every test runs in an empty working directory without configuration variables, since
    plugins read ./config, dot-files in the working directory and the environment."""
    monkeypatch.chdir(tmp_path)
    for name in CONFIG_VARIABLES:
        monkeypatch.delenv(name, raising=False)


@pytest.fixture(scope="session")
def route_probe():
    """The routing probe, built with the C++ tests beside the package of the build tree
    (build/python/vantrel/__init__.py and build/tests/route_probe)."""
    import vantrel

    path = pathlib.Path(vantrel.__file__).resolve().parents[2] / "tests" / "route_probe"
    if not path.exists():
        pytest.skip(f"the routing probe is built with the C++ tests; {path} is missing")
    return path


@pytest.fixture(scope="session")
def registered_plugins(route_probe):
    out = subprocess.run([route_probe, "--plugins"], check=True, capture_output=True, text=True).stdout
    return set(out.split())
