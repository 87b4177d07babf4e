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
  # Another install (unattended upgrades, a second checkout's setup) may hold the package locks:
  # wait for it rather than fail. apt-get install honours the timeout; apt-get update of apt 2.6
  # does not wait for the lists lock, so that one is retried for as long.
  apt=("${sudo_cmd[@]}" env LC_ALL=C apt-get -o DPkg::Lock::Timeout=600)
  deadline=$((SECONDS + 600))
  until out=$("${apt[@]}" update -qq 2>&1 </dev/null); do
    if [[ "$out" != *"Could not get lock"* ]] || ((SECONDS >= deadline)); then
      printf '%s\n' "$out" >&2
      exit 1
    fi
    echo "setup: waiting for another package manager to release its lock"
    sleep 5
  done
  [[ -z "$out" ]] || printf '%s\n' "$out"
  "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# Python tools: only ask pip when an import fails, so a ready machine stays offline.
if ! "$PYTHON" -c 'import scikit_build_core, pytest, xdist, mypy, bpe_openai, drain3, detect_secrets' 2>/dev/null; then
  echo "setup: installing Python tools"
  PYTHON=$PYTHON bash "$here/pip-install.sh" -q -r "$here/python-requirements.txt"
fi
