import vantrel


def test_module_imports_with_docstring():
    assert vantrel.__name__ == "vantrel"
    assert "language-model" in vantrel.__doc__
