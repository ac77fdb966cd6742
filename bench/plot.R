# The log-log plot of bench/run.R: median time against n per contender, one
# panel per dataset and k (the Gaussian mixtures, which come at every size).
plot_results <- function(table, file) {
  mix <- table[table$dataset %in% c("separated", "overlapping"), ]
  panels <- unique(mix[order(mix$dataset, mix$k), c("dataset", "k")])
  if (nrow(panels) == 0) {
    return(invisible(NULL))
  }
  who <- c("tavlin BUILD", "tavlin LAB", "pam f_5", "pam faster", "pam original")
  colours <- c("#1b9e77", "#66a61e", "#d95f02", "#e7298a", "#7570b3")
  grDevices::png(file, width = 1400, height = 450 * ceiling(nrow(panels) / 3), res = 110)
  on.exit(grDevices::dev.off())
  graphics::par(mfrow = c(ceiling(nrow(panels) / 3), 3), mar = c(4, 4, 2.5, 1))
  for (i in seq_len(nrow(panels))) {
    s <- mix[mix$dataset == panels$dataset[i] & mix$k == panels$k[i], ]
    graphics::plot(range(mix$n), range(mix$median_s), log = "xy", type = "n",
                   xlab = "n (objects)", ylab = "median seconds",
                   main = sprintf("%s, k = %d", panels$dataset[i], panels$k[i]))
    graphics::grid()
    for (j in seq_along(who)) {
      c <- s[s$contender == who[j], ]
      if (nrow(c) > 0) {
        c <- c[order(c$n), ]
        graphics::lines(c$n, c$median_s, type = "b", pch = 19, col = colours[j], lwd = 2)
      }
    }
    graphics::legend("topleft", legend = who, col = colours, lwd = 2, pch = 19, bty = "n",
                     cex = 0.8)
  }
}

if (sys.nframe() == 0) {
  out_dir <- Sys.getenv("BENCH_OUT", "bench")
  plot_results(read.csv(file.path(out_dir, "results-table.csv")),
               file.path(out_dir, "results.png"))
}
