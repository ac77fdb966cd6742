# tavlin's developer commands. See README.md.
.PHONY: setup install test test-native test-r demo bench check docs clean

setup:
	bash tools/setup.sh

install: setup
	R CMD INSTALL --no-multiarch .

# Every suite, with one closing line "N passed, N failed".
test:
	bash tools/run-tests.sh

test-native:
	bash tools/run-tests.sh native native_sanitize

test-r:
	bash tools/run-tests.sh r

docs:
	Rscript -e 'roxygen2::roxygenise()'

clean:
	rm -rf build tavlin.Rcheck tavlin_*.tar.gz src/*.o src/*.so
