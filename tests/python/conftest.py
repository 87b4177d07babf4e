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
