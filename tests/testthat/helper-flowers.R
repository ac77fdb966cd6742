# The fixture the tests of the methods share.

flowers <- as.matrix(iris[c(1:7, 51:57, 101:106), 1:4])
rownames(flowers) <- paste0("f", seq_len(nrow(flowers)))
flowers_d <- dist(flowers)
