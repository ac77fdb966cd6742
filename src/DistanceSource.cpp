/*
 * Anchors the distance interface by defining its virtual destructor out of line.
 */
#include "DistanceSource.h"

DistanceSource::~DistanceSource() = default;
