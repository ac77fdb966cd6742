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
frame=
cleanup() { rm -rf "$profile"; rm -f ${probe:+"$probe"} ${frame:+"$frame"}; }
trap cleanup EXIT

chrome() { chromium "${flags[@]}" "--user-data-dir=$profile" "$@" 2>>"$shots/chromium.log"; }

# Headless Chromium lays a page out at least 500 px wide (and less high than
# the window), whatever --window-size says, and cuts the shot to the window:
# a "390 px" shot would be the left of a 500 px page. So the page is drawn in
# a frame of exactly the window's size, at the top left of a page of its own
# (the frame file below), which is what the shot holds.
for page in "${pages[@]}"; do
  [[ -s $site/$page ]] || { echo "screenshots: $site/$page is missing"; exit 1; }
  # A copy of the page beside it (so that its links and styles resolve) that,
  # when loaded, tells the frame's page its height and the elements that run
  # past its right edge (a page that scrolls sideways), and moves itself up
  # by ?y= pixels (a headless screenshot draws the top of the window, and
  # does not wait for a scroll).
  probe=$site/${page%.html}.screenshot-probe.html
  frame=$site/${page%.html}.screenshot-frame.html
  sed 's#</body>#<script>addEventListener("load", () => { const y = Number(new URLSearchParams(location.search).get("y")) || 0; const w = document.documentElement.clientWidth; const wide = []; for (const e of document.querySelectorAll("body *")) { const r = e.getBoundingClientRect(); if (r.right > w + 1 \&\& r.width > 0 \&\& !e.parentElement.closest("table, pre")) wide.push(e.tagName.toLowerCase() + (e.className ? "." + String(e.className).split(" ")[0] : "")); } parent.postMessage("height:" + document.documentElement.scrollHeight + " wide:" + [...new Set(wide)].slice(0, 5).join(","), "*"); document.body.style.transform = "translateY(-" + y + "px)"; });</script></body>#' \
    "$site/$page" >"$probe"
  name=${page%.html}
  name=${name//\//-}
  for window in "${windows[@]}"; do
    width=${window%x*}
    height=${window#*x}
    cat >"$frame" <<EOF
<!DOCTYPE html><html><head><style>html, body { margin: 0; padding: 0; overflow: hidden; }
iframe { border: 0; display: block; }</style></head><body>
<script>
addEventListener("message", (e) => { document.title = e.data; });
const f = document.createElement("iframe");
f.width = "$width"; f.height = "$height";
f.src = "$(basename "$probe")" + location.search;
document.body.appendChild(f);
</script></body></html>
EOF
    report=$(chrome "--window-size=$width,$height" --dump-dom "file://$frame" |
      sed -n 's#.*<title>\(height:[^<]*\)</title>.*#\1#p' | head -n 1)
    total=$(sed -n 's#^height:\([0-9]*\).*#\1#p' <<<"$report")
    [[ -n $total ]] || { echo "screenshots: could not measure $page (see $shots/chromium.log)"; exit 1; }
    wide=$(sed -n 's#.* wide:\(.*\)$#\1#p' <<<"$report")
    count=$(((total + height - 1) / height))
    ((count <= max_shots)) || count=$max_shots
    for ((i = 0; i < count; i++)); do
      png=$(printf '%s/%s-%d-%02d.png' "$shots" "$name" "$width" $((i + 1)))
      chrome "--window-size=$width,$height" "--screenshot=$png" "file://$frame?y=$((i * height))" >/dev/null
      [[ -s $png ]] || { echo "screenshots: $page was not drawn (see $shots/chromium.log)"; exit 1; }
    done
    echo "screenshots: $page at $width px: $count shots of $height px ($total px long)${wide:+; wider than the window: $wide}"
  done
  rm -f "$probe" "$frame"
  probe=
  frame=
done
echo "screenshots: in $shots"
