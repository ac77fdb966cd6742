#ifndef TAVLIN_SOURCEMATRIX_H
#define TAVLIN_SOURCEMATRIX_H

#include "DistMatrix.h"
#include "DistanceSource.h"

// The distances of a DistanceSource as a DistMatrix: nothing stored here,
// each value asked of the source when it is read (computed from the data, or
// read from a float triangle). d(i, j) is always asked as d(min, max), the
// pair as a stored triangle holds it. The searches that know this class read
// whole tiles of it through source() instead of one pair at a time.
class SourceMatrix final : public DistMatrix {
public:
    explicit SourceMatrix(const DistanceSource& source);
    ~SourceMatrix() override;

    double getDistance(int i, int j) const override {
        if (i == j) {
            return 0.0;
        }
        if (useIds) {
            i = ids[i];
            j = ids[j];
        }
        return i < j ? source_.distance(i, j) : source_.distance(j, i);
    }

    const DistanceSource& source() const { return source_; }
    int size() const { return source_.size(); }

private:
    const DistanceSource& source_;
};

#endif
