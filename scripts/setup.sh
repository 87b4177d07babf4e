#!/usr/bin/env bash
# Installs what the build needs and is missing: Debian packages (as root, non-interactive)
# and the Python build and test tools. Safe to run repeatedly; does nothing when all is there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
PYTHON=${PYTHON:-python3}

# Further package lists under scripts/ may be named as arguments (the fuzzing toolchain).
lists=("$here/debian-packages.txt")
for extra in "$@"; do lists+=("$here/$extra"); done

missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done < <(cat "${lists[@]}")

if ((${#missing[@]})); then
  echo "setup: installing Debian packages: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo -n); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq </dev/null
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# Python tools: only ask pip when an import fails, so a ready machine stays offline.
if ! "$PYTHON" -c 'import scikit_build_core, pytest' 2>/dev/null; then
  echo "setup: installing Python tools"
  "$PYTHON" -m pip install -q -r "$here/python-requirements.txt" </dev/null
fi
