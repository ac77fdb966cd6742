#!/usr/bin/env bash
# Copies this checkout into DEST (emptied first), without build/, .git and
# compiled objects: the package sources that the test, check, site and
# benchmark builds install from, so that the checkout's src/ stays free of
# objects.
# Usage: tools/copy-checkout.sh DEST
set -euo pipefail
dest=$(realpath -m "$1")
cd "$(dirname "$0")/.."
rm -rf "$dest" && mkdir -p "$dest"
tar --exclude=./build --exclude=./.git --exclude='*.o' --exclude='*.so' -cf - . | tar -xf - -C "$dest"
