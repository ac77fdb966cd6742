library(testthat)
library(tavlin)

test_check("tavlin")
