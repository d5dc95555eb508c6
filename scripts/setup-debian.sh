#!/usr/bin/env bash
# Installs the Debian packages of scripts/debian-packages.txt (or of the list
# file given as the argument) that this machine lacks, and says which. Needs
# root (or sudo) only when one is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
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
