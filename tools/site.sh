#!/usr/bin/env bash
# Builds the documentation site with pkgdown into build/site (below
# TAVLIN_BUILD when that is set; the package build ignores build/): the home page from README.md, the reference pages
# in the groups of _pkgdown.yml, the three vignettes as articles and the
# news. The package is installed first from a copy of this checkout into a
# library below build/, so src/ stays free of objects, and the examples and
# articles run against it.
#
#   tools/site.sh           build the site
#   tools/site.sh --check   build it, then check that every page the site
#                           promises is there, that no example or article
#                           failed, what tools/site-check.R checks of the
#                           pages, and that every copied figure matches its
#                           source (tools/vignette-data.sh --check,
#                           tools/figures.sh --check); exits non-zero otherwise
set -euo pipefail
cd "$(dirname "$0")/.."

out_dir=${TAVLIN_BUILD:-build}
[[ $out_dir == /* ]] || out_dir=$(pwd)/$out_dir
site=$out_dir/site
lib=$out_dir/site-lib
pkg=$out_dir/site-pkg
log_dir=$out_dir/test-logs
mkdir -p "$lib" "$log_dir"

bash tools/copy-checkout.sh "$pkg"
R CMD INSTALL --no-multiarch -l "$lib" "$pkg" >"$log_dir/site-install.log" 2>&1 ||
  { tail -n 40 "$log_dir/site-install.log"; exit 1; }

# Two threads while the examples and articles run, as under R CMD check.
# pkgdown.internet = FALSE: the build needs no network (pkgdown would
# otherwise look the package up on package repositories for a sidebar link).
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" TAVLIN_SITE_DEST="$site" Rscript -e '
  options(tavlin.threads = 2, pkgdown.internet = FALSE)
  pkgdown::build_site(".", install = FALSE, new_process = FALSE, preview = FALSE,
                      override = list(destination = Sys.getenv("TAVLIN_SITE_DEST")))
' 2>&1 | tee "$log_dir/site.log"
status=${PIPESTATUS[0]}
[[ $status -eq 0 ]] || { echo "site: pkgdown failed"; exit 1; }

# No page has mathematics, and pkgdown's template loads MathJax from where
# it lay on the machine that built the site (a file:// path, with its
# configuration from the web): the pages go without it.
find "$site" -name '*.html' -exec perl -0pi -e \
  's#<!-- mathjax -->##g; s#<script[^>]*src="[^"]*mathjax[^"]*"[^>]*>\s*</script>##gi' {} +
# README.md links to the sources of the articles and of the reference, which
# are there in a clone and in a repository's file view; on the site the
# links lead to their pages (and links to README.md to the home page made
# of it).
perl -pi -e 's#href="README\.(md|html)"#href="index.html"#g' "$site"/*.html
perl -pi -e 's#href="vignettes/([A-Za-z0-9_.-]+)\.Rmd(\#[^"]*)?"#href="articles/$1.html$2"#g;
             s#href="man/?"#href="reference/index.html"#g' "$site/index.html"
echo "site: built into $site (open $site/index.html)"

if [[ ${1:-} == --check ]]; then
  missing=0
  for page in index.html reference/index.html reference/fastpam.html reference/fastclara.html \
      articles/index.html articles/tavlin.html articles/large-data.html articles/how-fast.html \
      news/index.html; do
    [[ -s $site/$page ]] || { echo "site: $page is missing"; missing=1; }
  done
  # An example that fails or warns shows its message in the page while the
  # build goes on (an article's error stops the build itself).
  if grep -l -E "class=.r-(err|wrn) co" "$site"/reference/*.html; then
    echo "site: the pages above show an error or a warning of an example"
    missing=1
  fi
  # The articles' figures are in the pages.
  grep -q '<img' "$site/articles/how-fast.html" || { echo "site: how-fast.html has no figure"; missing=1; }
  # What a reader sees: pages that load nothing from the build machine, links
  # that lead somewhere, prose tables that wrap, whole Value sections, an
  # articles index with descriptions, and articles that define before use
  # and attach tavlin after cluster (tools/site-check.R).
  Rscript tools/site-check.R "$site" || missing=1
  # The figures: the copies in vignettes/how-fast/ are those of bench/, and
  # man/ and README.md are what those copies give.
  bash tools/vignette-data.sh --check || missing=1
  TAVLIN_FIGURES_INSTALLED=1 R_LIBS="$lib${R_LIBS:+:$R_LIBS}" bash tools/figures.sh --check || missing=1
  exit "$missing"
fi
