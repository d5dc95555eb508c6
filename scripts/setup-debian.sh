#!/usr/bin/env bash
# Installs the Debian packages of scripts/debian-packages.txt (or of the list
# file given as the argument) that this machine lacks, and says which. Needs
# root (or sudo) only when one is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  # One line per installed architecture of the name: a name without one is
  # the machine's own (or architecture-independent) package.
  want='(.*)'
  [[ "$pkg" == *:* ]] || want="($(dpkg --print-architecture)|all)"
  dpkg-query -W -f='${Status} ${Architecture}\n' "$pkg" 2>/dev/null |
    grep -qE "^install ok installed $want\$" || missing+=("$pkg")
done < "${1:-$here/debian-packages.txt}"

if ((${#missing[@]} == 0)); then
  echo "setup: every Debian package needed is installed"
  exit 0
fi
echo "setup: installing missing Debian packages: ${missing[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# 32-bit packages (the 32-bit Wine) need the i386 architecture.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
  ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
