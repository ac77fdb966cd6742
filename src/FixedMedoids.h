#ifndef TAVLIN_FIXEDMEDOIDS_H
#define TAVLIN_FIXEDMEDOIDS_H

#include "PAMInitializer.h"

#include <vector>

// Starting medoids chosen by the caller: run() hands them back as given,
// whatever it is asked. The caller checks them (distinct, within range).
class FixedMedoids : public PAMInitializer {
public:
    explicit FixedMedoids(std::vector<int> medoids);
    ~FixedMedoids() override;

    std::vector<int> run(const std::vector<int>& ids, int k) override;

private:
    const std::vector<int> medoids_;
};

#endif
