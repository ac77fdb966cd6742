# The suite runs on at most 2 threads, as CRAN asks of packages; tests of
# the default thread count set their own options and environment.
local_threads <- withr::local_options(list(tavlin.threads = 2L), .local_envir = teardown_env())
