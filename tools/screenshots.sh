#!/usr/bin/env bash
# Screenshots of the built site (tools/site.sh) in headless Chromium, to look
# at the pages as a browser draws them: the home page, the reference index,
# the reference page of every fitting function and every article, each top
# to bottom, at 1280 px (a laptop) and 390 px (a phone) wide. A page longer
# than the window is drawn in several shots, one window's height each:
# build/site-shots/<page>-<width>-<n>.png. Installs Debian's chromium if it
# is missing (tools/setup.sh --screenshots).
#
#   tools/screenshots.sh [page ...]   (default: the pages below)
set -euo pipefail
cd "$(dirname "$0")/.."

out_dir=${TAVLIN_BUILD:-build}
[[ $out_dir == /* ]] || out_dir=$(pwd)/$out_dir
site=$out_dir/site
shots=$(pwd)/build/site-shots
[[ -s $site/index.html ]] || { echo "screenshots: no site in $site; run make site first"; exit 1; }
command -v chromium >/dev/null 2>&1 || bash tools/setup.sh --screenshots
mkdir -p "$shots"
rm -f "$shots"/*.png

pages=("$@")
if ((${#pages[@]} == 0)); then
  pages=(index.html reference/index.html reference/fastpam.html reference/fastclara.html
         articles/tavlin.html articles/large-data.html articles/how-fast.html)
fi
# width x height of the window: a laptop's and a phone's.
windows=(1280x1000 390x844)
max_shots=40

# A fresh profile for every run, and none of the browser's own traffic
# (updates, sync, field trials): the pages are local files, opened as a
# reader opens them (file:// URLs). Scrollbars are drawn, as a reader sees
# them, so that a table or code box wider than the page shows its own.
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --virtual-time-budget=4000)
# Chromium's sandbox cannot start as root; only then is it turned off.
[[ $(id -u) -ne 0 ]] || flags+=(--no-sandbox)

profile=$(mktemp -d)
probe=
cleanup() { rm -rf "$profile"; [[ -z $probe ]] || rm -f "$probe"; }
trap cleanup EXIT

chrome() { chromium "${flags[@]}" "--user-data-dir=$profile" "$@" 2>>"$shots/chromium.log"; }

for page in "${pages[@]}"; do
  [[ -s $site/$page ]] || { echo "screenshots: $site/$page is missing"; exit 1; }
  # A copy of the page beside it (so that its links and styles resolve) that
  # puts the page's height in its title when loaded, and moves the page up
  # by ?y= pixels (a headless screenshot draws the top of the window, and
  # does not wait for a scroll).
  probe=$site/${page%.html}.screenshot-probe.html
  sed 's#</body>#<script>addEventListener("load", () => { const y = Number(new URLSearchParams(location.search).get("y")) || 0; document.title = "height:" + document.documentElement.scrollHeight; document.body.style.transform = "translateY(-" + y + "px)"; });</script></body>#' \
    "$site/$page" >"$probe"
  name=${page%.html}
  name=${name//\//-}
  for window in "${windows[@]}"; do
    width=${window%x*}
    height=${window#*x}
    total=$(chrome "--window-size=$width,$height" --dump-dom "file://$probe" |
      sed -n 's#.*<title>height:\([0-9]*\)</title>.*#\1#p' | head -n 1)
    [[ -n $total ]] || { echo "screenshots: could not measure $page (see $shots/chromium.log)"; exit 1; }
    count=$(((total + height - 1) / height))
    ((count <= max_shots)) || count=$max_shots
    for ((i = 0; i < count; i++)); do
      png=$(printf '%s/%s-%d-%02d.png' "$shots" "$name" "$width" $((i + 1)))
      chrome "--window-size=$width,$height" "--screenshot=$png" "file://$probe?y=$((i * height))" >/dev/null
      [[ -s $png ]] || { echo "screenshots: $page was not drawn (see $shots/chromium.log)"; exit 1; }
    done
    echo "screenshots: $page at $width px: $count shots of $height px ($total px long)"
  done
  rm -f "$probe"
  probe=
done
echo "screenshots: in $shots"
