/*
 * Each run() returns a fresh copy, so callers may overwrite their medoids freely.
 */
#include "FixedMedoids.h"

#include <utility>

FixedMedoids::FixedMedoids(std::vector<int> medoids)
    : PAMInitializer(nullptr), medoids_(std::move(medoids)) {}

FixedMedoids::~FixedMedoids() = default;

std::vector<int> FixedMedoids::run(const std::vector<int>&, int) { return medoids_; }
