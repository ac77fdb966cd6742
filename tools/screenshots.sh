#!/usr/bin/env bash
# Screenshots of the built site (tools/site.sh) in headless Chromium, to look
# at the pages as a browser draws them: the home page and the reference page
# of fastpam(), written to build/site-shots/. Installs Debian's chromium if
# it is missing (tools/setup.sh --screenshots).
#
#   tools/screenshots.sh [width height]   (default 1280 2400)
set -euo pipefail
cd "$(dirname "$0")/.."

width=${1:-1280}
height=${2:-2400}
site=$(pwd)/build/site
shots=build/site-shots
[[ -s $site/index.html ]] || { echo "screenshots: no site in build/site; run make site first"; exit 1; }
command -v chromium >/dev/null 2>&1 || bash tools/setup.sh --screenshots
mkdir -p "$shots"

# A fresh profile for every run, and none of the browser's own traffic
# (updates, sync, field trials): the pages are local files.
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --hide-scrollbars
       "--window-size=$width,$height")
# Chromium's sandbox cannot start as root; only then is it turned off.
[[ $(id -u) -ne 0 ]] || flags+=(--no-sandbox)

shoot() {
  local page=$1 png=$2 profile
  profile=$(mktemp -d)
  chromium "${flags[@]}" "--user-data-dir=$profile" "--screenshot=$png" "file://$site/$page" \
    >"$shots/chromium.log" 2>&1
  rm -rf "$profile"
  [[ -s $png ]] || { echo "screenshots: $page was not drawn (see $shots/chromium.log)"; exit 1; }
  echo "screenshots: $page -> $png"
}

shoot index.html "$shots/home.png"
shoot reference/fastpam.html "$shots/fastpam.png"
