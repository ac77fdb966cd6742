/*
 * Keeps only a reference, so the source must outlive this matrix.
 */
#include "SourceMatrix.h"

SourceMatrix::SourceMatrix(const DistanceSource& source) : source_(source) {}

SourceMatrix::~SourceMatrix() = default;
