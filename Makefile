# tavlin's developer commands. See README.md.
.PHONY: setup setup-demo install test test-native test-r demo bench check docs readme site screenshots vignette-data clean

setup:
	bash tools/setup.sh

# Only what building tavlin and running its demo need.
setup-demo:
	bash tools/setup.sh --demo

# Builds the package tarball (with its vignettes) in build/install and
# installs it into the user's R library: the first library R searches, or
# R_LIBS_USER (created if need be) when that one is not writable. The
# checkout's src/ stays free of objects.
install: setup-demo
	@lib=$$(Rscript -e 'l <- .libPaths()[1]; if (file.access(l, 2) != 0) { l <- Sys.getenv("R_LIBS_USER"); dir.create(l, recursive = TRUE, showWarnings = FALSE) }; cat(l)') && \
	echo "install: building tavlin with its vignettes, installing it into $$lib" && \
	rm -rf build/install && mkdir -p build/install && cd build/install && \
	MAKEFLAGS=-j$$(nproc) R CMD build ../.. >build.log 2>&1 || { tail -n 40 build.log; exit 1; }; \
	MAKEFLAGS=-j$$(nproc) R CMD INSTALL --no-multiarch -l "$$lib" tavlin_*.tar.gz

# The quick start: installs what is missing, builds and installs tavlin, and
# clusters the iris measurements (printed, and plotted to a PNG file).
demo: install
	Rscript tools/demo.R

# Every suite, with one closing line "N passed, N failed".
test:
	bash tools/run-tests.sh

test-native:
	bash tools/run-tests.sh native native_sanitize

test-r:
	bash tools/run-tests.sh r

# R CMD check --as-cran on the built tarball, with the checks that need the
# network (CRAN's incoming checks, a clock on the web) turned off.
check:
	bash tools/run-tests.sh check

# Regenerates man/ and NAMESPACE from the roxygen comments; sourcing the R
# files (instead of compiling the package) keeps src/ free of objects.
docs:
	Rscript -e 'roxygen2::roxygenise(load_code = "source")'

# README.md (with its example's output and plot) from README.Rmd, and man/,
# with the figures of the benchmark results (tools/figures.sh).
readme:
	bash tools/figures.sh

# The documentation site (pkgdown) in build/site: home page, reference,
# the three vignettes as articles, news. Open build/site/index.html.
site: setup
	bash tools/site.sh

# Screenshots of every page of the site (home, reference index, the fitting
# functions' pages, each article top to bottom) at 1280 and 390 px in
# headless Chromium, into build/site-shots/ (installs chromium if missing).
screenshots: site
	bash tools/screenshots.sh

# Copies the benchmark results under bench/ that the documents show into
# vignettes/how-fast/ (after a benchmark has written new ones) and
# regenerates man/ and README.md from them.
vignette-data:
	bash tools/vignette-data.sh

clean:
	rm -rf build tavlin.Rcheck tavlin_*.tar.gz src/*.o src/*.so

# tavlin against cluster::pam (bench/README.md): writes bench/results.md and
# bench/results.png; takes hours. bench-quick: n = 1000 and 2000, one run.
bench:
	bash bench/run.sh

.PHONY: bench-quick
bench-quick:
	BENCH_QUICK=1 BENCH_OUT=build/bench/quick bash bench/run.sh
