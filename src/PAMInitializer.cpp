/*
 * Stores the distance pointer for derived initializers to read in run().
 */
#include "PAMInitializer.h"

PAMInitializer::PAMInitializer(DistMatrix* dist) : dist(dist) {}

PAMInitializer::~PAMInitializer() = default;
