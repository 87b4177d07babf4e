#!/usr/bin/env bash
# `pip install ARGS...` with $PYTHON (default python3). A stock Debian 12 Python is "externally
# managed" (PEP 668): its pip refuses to install outside a virtual environment. There the
# install is repeated with --break-system-packages, which puts the packages under /usr/local
# (root) or ~/.local, beside Debian's own and without replacing them. A virtual environment or
# any other Python takes the first attempt.
set -euo pipefail
PYTHON=${PYTHON:-python3}

if out=$("$PYTHON" -m pip install "$@" 2>&1 </dev/null); then
  [[ -z "$out" ]] || printf '%s\n' "$out"
  exit 0
fi
if [[ "$out" != *externally-managed-environment* ]]; then
  printf '%s\n' "$out" >&2
  exit 1
fi
echo "pip-install: $PYTHON is externally managed (PEP 668); installing with --break-system-packages"
"$PYTHON" -m pip install --break-system-packages "$@" </dev/null
