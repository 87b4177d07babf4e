# The package around the extension module, so that `python -m vantrel` finds its command line
# (__main__.py). The functions are the extension's own; so is the package's documentation.
from . import vantrel as _native
from .vantrel import compress, decompress, render

__doc__ = _native.__doc__
__all__ = ["compress", "decompress", "render"]
