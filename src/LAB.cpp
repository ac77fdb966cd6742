#include "LAB.h"

#include "RunMonitor.h"
#include "ThreadPool.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>
#include <utility>

LAB::LAB(DistMatrix* dist, int seed) : PAMInitializer(dist), random(seed) {}

LAB::~LAB() = default;

void LAB::setMonitor(RunMonitor* monitor) { monitor_ = monitor; }

void LAB::setPool(ThreadPool* pool) { pool_ = pool; }

namespace {

// Candidates per chunk of a step on the pool.
constexpr int CANDIDATE_GRAIN = 8;
// A distance read of a step lands on a line of its own somewhere in the
// distances (the sample is drawn afresh each step): a cache miss, which
// costs some 30 of ThreadPool's elementary steps.
constexpr double MISS_STEPS = 30.0;

}  // namespace

// The chunks of candidates are independent: each finds its own first
// smallest total, and the first chunk with the smallest of those holds the
// candidate that one pass in sample order would choose.
int LAB::bestCandidate(const std::vector<int>& work, int s, const std::vector<double>* sampleMin,
                       const std::vector<char>& isChosen, std::vector<double>& bestValues) {
    const double steps = MISS_STEPS * s * static_cast<double>(s);
    const int threads = pool_ != nullptr ? ThreadPool::threadsFor(steps) : 1;
    const int grain = threads > 1 ? CANDIDATE_GRAIN : (s > 0 ? s : 1);
    const int chunks = (s + grain - 1) / grain;
    const std::size_t row = static_cast<std::size_t>(s);
    chunkBest_.assign(static_cast<std::size_t>(chunks), DBL_MAX);
    chunkPos_.assign(static_cast<std::size_t>(chunks), -1);
    chunkRows_.resize(static_cast<std::size_t>(chunks) * 2 * row);
    const auto runChunk = [&](int chunk) {
        double* rows[2] = {chunkRows_.data() + static_cast<std::size_t>(chunk) * 2 * row,
                           chunkRows_.data() + (static_cast<std::size_t>(chunk) * 2 + 1) * row};
        int current = 0;  // rows[current]: the candidate in progress
        double best = DBL_MAX;
        int bestPos = -1;
        const int end = std::min(s, (chunk + 1) * grain);
        for (int i = chunk * grain; i < end; ++i) {
            if (isChosen[static_cast<std::size_t>(i)] != 0) {
                continue;
            }
            const int c = work[static_cast<std::size_t>(i)];
            double* values = rows[current];
            double total = 0.0;
            for (int j = 0; j < s; ++j) {
                const int o = work[static_cast<std::size_t>(j)];
                double v;
                if (sampleMin != nullptr) {
                    const double m = (*sampleMin)[static_cast<std::size_t>(j)];
                    if (m == 0.0) {
                        continue;  // o lies on a chosen medoid: it adds nothing
                    }
                    const double x = dist->getDistance(c, o);
                    v = m < x ? m : x;
                } else {
                    v = dist->getDistance(c, o);
                }
                total += weights_ != nullptr ? weights_[o] * v : v;
                values[j] = v;
            }
            if (best > total) {
                best = total;
                bestPos = i;
                current = 1 - current;
            }
        }
        chunkBest_[static_cast<std::size_t>(chunk)] = best;
        chunkPos_[static_cast<std::size_t>(chunk)] = bestPos;
        if (current == 0) {
            // The chunk's best terms are in its second row: keep them first.
            std::swap_ranges(rows[0], rows[0] + s, rows[1]);
        }
    };
    if (threads > 1 && chunks > 1) {
        pool_->forRange(
            static_cast<std::size_t>(chunks), 1,
            [&](std::size_t begin, std::size_t end, int) {
                for (std::size_t chunk = begin; chunk < end; ++chunk) {
                    runChunk(static_cast<int>(chunk));
                }
            },
            threads);
    } else {
        for (int chunk = 0; chunk < chunks; ++chunk) {
            runChunk(chunk);
        }
    }
    double best = DBL_MAX;
    int bestChunk = -1;
    for (int chunk = 0; chunk < chunks; ++chunk) {
        const std::size_t c = static_cast<std::size_t>(chunk);
        if (chunkPos_[c] >= 0 && best > chunkBest_[c]) {
            best = chunkBest_[c];
            bestChunk = chunk;
        }
    }
    if (bestChunk < 0) {
        return -1;
    }
    const double* terms = chunkRows_.data() + static_cast<std::size_t>(bestChunk) * 2 * row;
    for (int j = 0; j < s; ++j) {
        if (sampleMin == nullptr || (*sampleMin)[static_cast<std::size_t>(j)] != 0.0) {
            bestValues[static_cast<std::size_t>(j)] = terms[j];
        }
    }
    return chunkPos_[static_cast<std::size_t>(bestChunk)];
}

void LAB::setWeights(const double* weights) { weights_ = weights; }

int LAB::sampleSize(int n) {
    const int s = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n)))) + 10;
    return s > n ? n : s;
}

void LAB::shuffle(std::vector<int>& list, int ssize, int end) {
    ssize = std::min(ssize, end);
    if (ssize <= 1) {
        return;
    }
    for (int c = 1; c < ssize; ++c) {
        const int idx = c + random.nextInt(end - c);
        std::swap(list[c - 1], list[idx]);
    }
}

double LAB::getMinDist(int j, const std::vector<int>& medoids, std::vector<double>& nearest) const {
    const double v = nearest[j];
    if (v != NOT_COMPUTED) {
        return v;
    }
    double cur = DBL_MAX;
    for (const int m : medoids) {
        const double x = dist->getDistance(j, m);
        if (x < cur) {
            cur = x;
        }
    }
    nearest[j] = cur;
    return cur;
}

// Each candidate's total is summed over the sample in sample order, as the
// method prescribes; but the nearest-distance array is not rebuilt for every
// candidate. What a step leaves in it is the winner's values for the sample
// objects that count (marker everywhere else), so a candidate keeps its
// values per sample position only, and after the step those of the winner
// are written and the entries set before are reset: a step costs O(s^2) and
// not O(s n), with the same distance reads. The candidates' totals are
// independent sums, on the pool's threads when the sample pays for them.
std::vector<int> LAB::run(const std::vector<int>& ids, int k) {
    const int n = static_cast<int>(ids.size());
    int s = sampleSize(n);
    std::vector<int> work(ids);  // not yet chosen in 0 ... end-1, medoids after
    std::vector<double> nearest(ids.size(), NOT_COMPUTED);
    std::vector<int> cached;      // objects whose entry in nearest may be set
    std::vector<double> sampleMin;  // per sample position, its nearest distance
    // Per sample position, the best candidate's value.
    std::vector<double> bestValues(static_cast<std::size_t>(s));
    std::set<int> chosen;
    std::vector<int> result;
    cached.reserve(static_cast<std::size_t>(s) * 2);
    sampleMin.reserve(static_cast<std::size_t>(s));

    shuffle(work, s, n);

    // First medoid: the smallest sum of distances within the sample.
    std::vector<char> isChosen(static_cast<std::size_t>(s), 0);
    int bestPos = bestCandidate(work, s, nullptr, isChosen, bestValues);
    if (bestPos < 0) {
        return result;  // no objects, or every total infinite or NaN
    }
    for (int j = 0; j < s; ++j) {
        nearest[work[j]] = bestValues[static_cast<std::size_t>(j)];
        cached.push_back(work[j]);
    }
    result.push_back(work[bestPos]);
    chosen.insert(work[bestPos]);
    std::swap(work[n - 1], work[bestPos]);
    int end = n - 1;

    while (static_cast<int>(result.size()) < k) {
        if (monitor_ != nullptr) {
            monitor_->poll();
        }
        s = std::min(s, end);
        shuffle(work, s, end);
        if (s <= 0) {
            break;  // every object has been chosen
        }
        sampleMin.clear();
        bool any = false;
        isChosen.assign(static_cast<std::size_t>(s), 0);
        for (int i = 0; i < s; ++i) {
            isChosen[static_cast<std::size_t>(i)] = chosen.count(work[i]) != 0 ? 1 : 0;
            any = any || isChosen[static_cast<std::size_t>(i)] == 0;
        }
        bestPos = -1;
        if (any) {
            // The nearest distances of the sample, cached as the first
            // candidate's pass would cache them.
            for (int j = 0; j < s; ++j) {
                const int o = work[j];
                sampleMin.push_back(getMinDist(o, result, nearest));
                cached.push_back(o);
            }
            bestPos = bestCandidate(work, s, &sampleMin, isChosen, bestValues);
        }
        if (bestPos < 0) {
            break;
        }
        // The winner's values become the nearest-distance array.
        const int winner = work[bestPos];
        for (const int o : cached) {
            nearest[o] = NOT_COMPUTED;
        }
        cached.clear();
        for (int j = 0; j < s; ++j) {
            if (sampleMin[static_cast<std::size_t>(j)] != 0.0) {
                nearest[work[j]] = bestValues[static_cast<std::size_t>(j)];
                cached.push_back(work[j]);
            }
        }
        result.push_back(winner);
        chosen.insert(winner);
        std::swap(work[end - 1], work[bestPos]);
        --end;
    }
    return result;
}
