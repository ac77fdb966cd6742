#ifndef TAVLIN_DISTMATRIX_H
#define TAVLIN_DISTMATRIX_H

#include <vector>

// Read-only access to the dissimilarity of two objects. Every algorithm reads
// distances through this interface only. An optional id list maps the
// positions a caller uses onto stored object numbers.
class DistMatrix {
public:
    virtual ~DistMatrix();

    // Distance between the objects at positions i and j; symmetric, 0 for i == j.
    virtual double getDistance(int i, int j) const = 0;

    // Installs a copy of `newIds`; an empty list switches the mapping off.
    virtual void setIds(const std::vector<int>& newIds);

    // Whether an id list is installed, so that positions are not object numbers.
    bool usesIds() const { return useIds; }

protected:
    std::vector<int> ids;
    bool useIds = false;
};

#endif
