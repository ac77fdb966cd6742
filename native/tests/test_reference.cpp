// The optimised core against a plain, unoptimised implementation of the same
// steps, bit for bit: BUILD, LAB, the FastPAM scan, swap and search, on a few
// hundred random inputs (ties, duplicates, integer and zero distances, both
// initialisations, several tolerances and iteration limits, k from 1 to n and
// beyond). The reference below is written for clarity, not speed: every
// distance goes through DistMatrix::getDistance, in the order and with the
// comparisons the algorithms prescribe. Any change to the order of a sum, a
// comparison or a tie rule in src/ shows up here as a changed bit.

#include "BUILD.h"
#include "ReferenceDriver.h"
#include "DistMatrix.h"
#include "FastPAM.h"
#include "FixedMedoids.h"
#include "LAB.h"
#include "RDistMatrix.h"
#include "Xoroshiro128Random.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace reference {

// Greedy initialisation: the first medoid has the smallest total distance to the objects of ids,
// and each later one gives the smallest total of nearest distances. The work arrays are indexed by
// object id, not by position, so ids must hold values in 0 ... ids.size()-1. A total equal to the
// best so far does not replace it, so ties go to the earlier entry of ids.
std::vector<int> build(const DistMatrix& dist, const std::vector<int>& ids, int k) {
    const int n = static_cast<int>(ids.size());
    std::vector<double> nearest(ids.size(), 0.0);
    std::vector<double> candidate(ids.size(), 0.0);
    std::vector<double> bestCandidate(ids.size(), 0.0);
    std::set<int> chosen;
    std::vector<int> result;

    double best = DBL_MAX;
    int bestId = -1;
    for (int i = 0; i < n; ++i) {
        double total = 0.0;
        for (int j = 0; j < n; ++j) {
            const double v = dist.getDistance(ids[i], ids[j]);
            candidate[ids[j]] = v;
            total += v;
        }
        if (best > total) {
            best = total;
            bestId = ids[i];
            // Keeps the row of the new best object in nearest. The old row becomes scratch space,
            // which the next i overwrites for each id.
            std::swap(candidate, nearest);
        }
    }
    // Reached with empty ids, or when no total compares below DBL_MAX, as with NaN or infinite
    // sums.
    if (bestId < 0) {
        return result;
    }
    result.push_back(bestId);
    chosen.insert(bestId);
    if (k <= 1) {
        return result;
    }
    for (;;) {
        best = DBL_MAX;
        bestId = -1;
        for (int i = 0; i < n; ++i) {
            if (chosen.count(ids[i]) != 0) {
                continue;
            }
            double total = 0.0;
            for (int j = 0; j < n; ++j) {
                const double a = nearest[ids[j]];
                const double b = dist.getDistance(ids[i], ids[j]);
                // If b is NaN the comparison is false and v becomes NaN, so the total is NaN and
                // this candidate cannot win. Written as b < a ? b : a, the test would drop the NaN
                // and could change the choice.
                const double v = a < b ? a : b;
                candidate[ids[j]] = v;
                total += v;
            }
            if (best > total) {
                best = total;
                bestId = ids[i];
                std::swap(candidate, bestCandidate);
            }
        }
        // With k > n the candidates run out. For n = 1 and k = 2 the first object is found, no
        // second one is left, and the result is an empty list, not the one medoid found so far.
        if (bestId < 0) {
            return std::vector<int>();
        }
        result.push_back(bestId);
        chosen.insert(bestId);
        // The winner's row already holds the minimum over the old medoids and the new one, so it
        // becomes nearest without further distance reads.
        std::swap(bestCandidate, nearest);
        if (static_cast<int>(result.size()) == k) {
            return result;
        }
    }
}

// Greedy initialisation on random samples: each medoid is the best of a small shuffled sample,
// with totals taken over that sample only. The generator lives in the object, so a second run()
// continues its stream and can give other medoids. The distance matrix is held by reference and
// must outlive the object.
class Lab {
public:
    // Marks a cache entry as not yet computed. It is the smallest positive normal double; a real
    // distance of exactly this size would merely be computed again at each read.
    static constexpr double MARKER = 2.2250738585072014e-308;

    Lab(const DistMatrix& dist, int seed) : dist(dist), random(seed) {}

    // Partial shuffle that brings a random sample to the front of list. Position c-1 trades places
    // with one in c ... end-1, so entries from end on stay where they are. It uses ssize-1 draws:
    // ssize = 3 and end = 5 call nextInt(4) and then nextInt(3). The number and the bounds of the
    // draws fix the rest of the random stream, so neither can change without changing later
    // medoids.
    void shuffle(std::vector<int>& list, int ssize, int end) {
        ssize = std::min(ssize, end);
        if (ssize <= 1) {
            return;
        }
        for (int c = 1; c < ssize; ++c) {
            const int idx = c + random.nextInt(end - c);
            std::swap(list[c - 1], list[idx]);
        }
    }

    // Distance from j to its nearest medoid, computed on first use and then cached in nearest. On
    // a miss it goes through the whole medoid list, so the list must already hold the medoids
    // chosen so far. NaN distances lose the comparison; if no distance is below DBL_MAX, the
    // result is DBL_MAX.
    double getMinDist(int j, const std::vector<int>& medoids, std::vector<double>& nearest) const {
        const double v = nearest[j];
        if (v != MARKER) {
            return v;
        }
        double cur = DBL_MAX;
        for (const int m : medoids) {
            const double x = dist.getDistance(j, m);
            if (x < cur) {
                cur = x;
            }
        }
        nearest[j] = cur;
        return cur;
    }

    std::vector<int> run(const std::vector<int>& ids, int k) {
        const int n = static_cast<int>(ids.size());
        // The sample grows with the square root of n: 100 objects give 10 + 10 = 20, and 5 objects
        // give 3 + 10 = 13, cut to 5 below.
        int s = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n)))) + 10;
        if (s > n) {
            s = n;
        }
        std::vector<int> w(ids);
        std::vector<double> nearest(ids.size(), MARKER);
        std::vector<double> candidate(ids.size(), MARKER);
        std::vector<double> bestCandidate(ids.size(), 0.0);
        std::set<int> chosen;
        std::vector<int> result;

        shuffle(w, s, n);
        double best = DBL_MAX;
        int bestPos = -1;
        for (int i = 0; i < s; ++i) {
            std::fill(candidate.begin(), candidate.end(), MARKER);
            double total = 0.0;
            for (int j = 0; j < s; ++j) {
                const double v = dist.getDistance(w[i], w[j]);
                total += v;
                candidate[w[j]] = v;
            }
            if (best > total) {
                best = total;
                bestPos = i;
                std::swap(candidate, nearest);
            }
        }
        // Either ids is empty or no sampled object has a total below DBL_MAX.
        if (bestPos < 0) {
            return result;
        }
        result.push_back(w[bestPos]);
        chosen.insert(w[bestPos]);
        // Moves the medoid behind the range 0 ... end-1 from which later samples are drawn.
        // Shrinking end without this swap would remove a different object from the range and leave
        // the medoid in it.
        std::swap(w[n - 1], w[bestPos]);
        int end = n - 1;

        while (static_cast<int>(result.size()) < k) {
            s = std::min(s, end);
            shuffle(w, s, end);
            // The range is used up and each object is a medoid, so k > n gives n medoids here,
            // where build() gives none.
            if (s <= 0) {
                break;
            }
            best = DBL_MAX;
            bestPos = -1;
            for (int i = 0; i < s; ++i) {
                if (chosen.count(w[i]) != 0) {
                    continue;
                }
                // The row may still hold values from an earlier round with another sample. After
                // the reset, objects outside this sample and those skipped below keep MARKER, and
                // getMinDist() computes them when a later sample needs them.
                std::fill(candidate.begin(), candidate.end(), MARKER);
                double total = 0.0;
                for (int j = 0; j < s; ++j) {
                    const double m = getMinDist(w[j], result, nearest);
                    // An object at distance 0 from a medoid cannot get closer. Its distance to
                    // w[i] is not read at all, so a NaN there has no effect on the total.
                    if (m == 0.0) {
                        continue;
                    }
                    const double x = dist.getDistance(w[i], w[j]);
                    const double v = m < x ? m : x;
                    total += v;
                    candidate[w[j]] = v;
                }
                if (best > total) {
                    best = total;
                    bestPos = i;
                    std::swap(candidate, bestCandidate);
                }
            }
            // No candidate has a total below DBL_MAX. The medoids found so far are returned, which
            // can be fewer than k.
            if (bestPos < 0) {
                break;
            }
            result.push_back(w[bestPos]);
            chosen.insert(w[bestPos]);
            std::swap(w[end - 1], w[bestPos]);
            // The winner's row takes the new medoid into account, so it replaces the cache.
            // Keeping the old cache would leave distances that ignore this medoid.
            std::swap(bestCandidate, nearest);
            --end;
        }
        return result;
    }

private:
    const DistMatrix& dist;
    Xoroshiro128Random random;
};

// An assignment word packs two positions in the medoid list: the nearest medoid in the low 15 bits
// and the second nearest in the upper 16. Second 2 and nearest 5 give 0x00020005 = 131077. Nearest
// positions must therefore stay below 32768.
int nearestOf(int word) { return static_cast<int>(static_cast<std::uint32_t>(word) & 0x7FFFu); }
int secondOf(int word) { return static_cast<int>(static_cast<std::uint32_t>(word) >> 16); }
int makeWord(int second, int nearest) {
    // The unsigned casts keep the shift well defined for second = -1. That value fills the upper
    // half with ones, and secondOf() then returns 65535, which swap() takes as "no second medoid"
    // because it is not below the number of medoids.
    return static_cast<int>((static_cast<std::uint32_t>(second) << 16) |
                            static_cast<std::uint32_t>(nearest));
}
// Nothing improves on a cost that rounding has pushed below zero.
double threshold(double cost) {
    if (cost < 0.0) {
        return -std::numeric_limits<double>::infinity();
    }
    // A change has to be below this value to count as an improvement: a cost of 1000 asks for less
    // than -1e-9, so rounding noise does not keep the search going. A cost of 0 gives -0.0, which
    // a change of 0 does not pass. A NaN cost gives NaN, and each comparison with it fails.
    return cost * -1e-12;
}

// The FastPAM search with its state in the open.
struct FastPam {
    // acceptFactor scales the estimate that a follow-up swap must reach. With an estimate of -10,
    // fasttol 0 asks for a change of at most -10, 0.5 for -5, 1 for 0 and -0.5 for -15. An
    // assignment of -1 means not assigned yet.
    FastPam(const DistMatrix& dist, int n, double fasttol)
        : dist(dist), n(n), acceptFactor(1.0 - fasttol), assignment(n, -1), nearestDist(n, -1.0),
          secondDist(n, -1.0) {}

    double d(int a, int b) const { return dist.getDistance(a, b); }

    // Looks at o's own word instead of searching the list, so it may be called only after assign()
    // has given o a valid word.
    bool isMedoid(const std::vector<int>& medoids, int o) const {
        return medoids[nearestOf(assignment[o])] == o;
    }

    // Finds the nearest and second-nearest medoid of each object and returns the sum of the
    // nearest distances. With no medoids it returns 0 and leaves the words untouched, which run()
    // detects.
    double assign(const std::vector<int>& medoids) {
        if (n <= 0) {
            return 0.0;
        }
        const int k = static_cast<int>(medoids.size());
        double total = 0.0;
        for (int i = 0; i < n; ++i) {
            if (k == 0) {
                return 0.0;
            }
            int nearest = -1;
            int second = -1;
            double d1 = DBL_MAX;
            double d2 = DBL_MAX;
            for (int j = 0; j < k; ++j) {
                const double x = d(i, medoids[j]);
                // Distances 3, 1, 2 to positions 0, 1, 2 go as follows: 0 becomes nearest; 1 takes
                // over and pushes 0 to second; 2 then replaces 0 as second. The word is
                // makeWord(2, 1). On equal distances the earlier position stays nearest.
                if (x < d1) {
                    second = nearest;
                    d2 = d1;
                    nearest = j;
                    d1 = x;
                } else if (x < d2) {
                    second = j;
                    d2 = x;
                }
            }
            // No medoid is at a distance below DBL_MAX. The pass stops here, so this object and
            // the later ones keep the words they had, -1 on a first call.
            if (nearest == -1) {
                return 0.0;
            }
            assignment[i] = makeWord(second, nearest);
            nearestDist[i] = d1;
            secondDist[i] = d2;
            total += d1;
        }
        return total;
    }

    // Change in the total over all objects but h if h replaced the medoid at position m. An object
    // of m moves to the closer of h and its second medoid: d1 = 2, d2 = 5 and x = 3 add 1. Other
    // objects count only if h is closer than their nearest medoid. The caller still has to
    // subtract h's own nearest distance.
    double cost(int h, int m) const {
        double sum = 0.0;
        for (int o = 0; o < n; ++o) {
            if (o == h) {
                continue;
            }
            const double x = d(h, o);
            const double d1 = nearestDist[o];
            if (nearestOf(assignment[o]) == m) {
                const double d2 = secondDist[o];
                sum += (d2 < x ? d2 : x) - d1;
            } else if (x < d1) {
                sum += x - d1;
            }
        }
        return sum;
    }

    // Does the work of cost() for each position m in one pass over the objects, adding to what
    // changes already holds. With x < d1 each position gains x - d1, because the object moves to h
    // whichever medoid leaves. Otherwise only the entry of the object's own medoid changes.
    void costs(int h, std::vector<double>& changes) const {
        const int k = static_cast<int>(changes.size());
        for (int o = 0; o < n; ++o) {
            if (o == h) {
                continue;
            }
            const double x = d(h, o);
            const double d1 = nearestDist[o];
            const double d2 = secondDist[o];
            const int m = nearestOf(assignment[o]);
            changes[m] += (d2 < x ? d2 : x) - d1;
            if (x < d1) {
                for (int j = 0; j < k; ++j) {
                    if (j != m) {
                        changes[j] += x - d1;
                    }
                }
            }
        }
    }

    void scan(const std::vector<int>& medoids, std::vector<int>& bestObject,
              std::vector<double>& bestChange) const {
        const std::size_t k = medoids.size();
        bestChange.assign(k, DBL_MAX);
        std::vector<double> changes(k);
        for (int h = 0; h < n; ++h) {
            if (isMedoid(medoids, h)) {
                continue;
            }
            // As a medoid, h drops to distance 0, which saves its present distance. The sum starts
            // from this value, whereas nextSwap() subtracts it at the end; the two orders can
            // round differently, so neither is interchangeable with the other in a bitwise
            // comparison.
            std::fill(changes.begin(), changes.end(), -nearestDist[h]);
            costs(h, changes);
            for (std::size_t j = 0; j < k; ++j) {
                // The strict comparison gives ties to the smallest h. A position without any
                // candidate keeps DBL_MAX, and its bestObject entry is not written.
                if (changes[j] < bestChange[j]) {
                    bestChange[j] = changes[j];
                    bestObject[j] = h;
                }
            }
        }
    }

    // Index of the first smallest value, or -1 if none is below DBL_MAX. Callers use this by
    // setting an entry to DBL_MAX to take it out of the choice; NaN entries are passed over as
    // well.
    static int argmin(const std::vector<double>& values) {
        int best = -1;
        double min = DBL_MAX;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i] < min) {
                min = values[i];
                best = static_cast<int>(i);
            }
        }
        return best;
    }

    // Finds the second-nearest medoid of o, stores its distance in secondDist and returns its
    // position. skip is the position that is now nearest. The search starts from the new medoid m
    // at the known distance dm, so m wins ties and its distance is not read again.
    int secondNearest(int o, const std::vector<int>& medoids, int m, double dm, int skip) {
        int best = m;
        double x = dm;
        for (int i = 0; i < static_cast<int>(medoids.size()); ++i) {
            if (i == m || i == skip) {
                continue;
            }
            const double a = d(o, medoids[i]);
            if (a < x) {
                best = i;
                x = a;
            }
        }
        secondDist[o] = x;
        return best;
    }

    // Puts h at position m and repairs the state of each object without a full assign(). The list
    // is updated first, although secondNearest() does not read entry m. h is handled apart from
    // the loop, since its distance to itself is taken as 0 and not read.
    void swap(std::vector<int>& medoids, int h, int m) {
        medoids[m] = h;
        const double old = nearestDist[h];
        nearestDist[h] = 0.0;
        // If h belonged to the medoid it replaces, its second medoid stays valid and only the
        // nearest half is rewritten. The mask keeps 15 bits of the upper half, so a missing
        // second, 65535, becomes 32767.
        if (nearestOf(assignment[h]) == m) {
            assignment[h] = static_cast<int>(
                (static_cast<std::uint32_t>(assignment[h]) & 0x7FFF0000u) |
                static_cast<std::uint32_t>(m));
        } else {
            // The former nearest medoid of h remains in the list and is now its second, at the
            // distance saved in old.
            assignment[h] = makeWord(nearestOf(assignment[h]), m);
            secondDist[h] = old;
        }
        for (int o = 0; o < n; ++o) {
            if (o == h) {
                continue;
            }
            const double x = d(h, o);
            const double d1 = nearestDist[o];
            const double d2 = secondDist[o];
            const int nr = nearestOf(assignment[o]);
            const int sc = secondOf(assignment[o]);
            if (nr == m) {
                // Without a second-nearest medoid (k = 1) o stays.
                if (x < d2 || sc >= static_cast<int>(medoids.size())) {
                    nearestDist[o] = x;
                } else {
                    // The old second medoid is at least as close as h, so it becomes nearest, and
                    // a new second is needed. Take m = 1, sc = 0, d2 = 5 and x = 7, with medoid 2
                    // at distance 6: position 0 becomes nearest at 5, the search starts with
                    // position 1 at 7 and ends with position 2 at 6.
                    nearestDist[o] = d2;
                    assignment[o] = makeWord(secondNearest(o, medoids, m, x, sc), sc);
                }
            } else if (x < d1) {
                nearestDist[o] = x;
                secondDist[o] = d1;
                assignment[o] = makeWord(nr, m);
            } else if (sc == m) {
                // The nearest medoid is unaffected but the second one has just left the list. h is
                // only a first guess for its successor, so the other medoids have to be searched
                // too.
                assignment[o] = makeWord(secondNearest(o, medoids, m, x, nr), nr);
            } else if (x < d2) {
                secondDist[o] = x;
                assignment[o] = makeWord(m, nr);
            }
        }
    }

    // Chooses the next swap after one has been made in the same iteration, or returns -1 to end
    // the iteration. The scan's estimates are older than that swap, so the best one is checked
    // again before use. Each pass of the loop either returns or sets one entry to DBL_MAX, so the
    // loop ends.
    int nextSwap(const std::vector<int>& medoids, const std::vector<int>& bestObject,
                 std::vector<double>& bestChange, double total) const {
        for (;;) {
            const int f = argmin(bestChange);
            if (f < 0 || !(bestChange[f] < threshold(total))) {
                return -1;
            }
            const int h = bestObject[f];
            // An earlier swap may have made h a medoid already, which leaves nothing to swap in.
            if (isMedoid(medoids, h)) {
                bestChange[f] = DBL_MAX;
                continue;
            }
            const double delta = cost(h, f) - nearestDist[h];
            // Here bestChange[f] is still the estimate from the scan, and a change that falls too
            // far short of it is dropped in favour of the next position. A change that passes but
            // is not below the threshold ends the iteration, even if other positions are left.
            if (delta <= bestChange[f] * acceptFactor) {
                bestChange[f] = delta;
                return delta < threshold(total) ? f : -1;
            }
            bestChange[f] = DBL_MAX;
        }
    }

    // The whole search from `medoids`, changed in place; words reduced at the end.
    double run(std::vector<int>& medoids, int maxiter) {
        double total = assign(medoids);
        const int k = static_cast<int>(medoids.size());
        // The swap steps use the words as positions in medoids, so the search runs only if each
        // object got a valid one. Otherwise the medoids stay as they came and the value from
        // assign() is returned.
        bool complete = k > 0;
        for (int o = 0; o < n && complete; ++o) {
            complete = assignment[o] != -1 && nearestOf(assignment[o]) < k;
        }
        if (complete) {
            std::vector<int> bestObject(k);
            std::vector<double> bestChange(k);
            for (int iterations = 1;; ++iterations) {
                scan(medoids, bestObject, bestChange);
                int f = argmin(bestChange);
                if (f < 0 || !(bestChange[f] < threshold(total))) {
                    break;
                }
                while (f >= 0) {
                    swap(medoids, bestObject[f], f);
                    // The total is carried forward by adding the change, not summed again. It
                    // therefore contains the rounding of these additions, and the tests compare
                    // exactly this value.
                    total += bestChange[f];
                    // Takes position f out of the choice, so a position is swapped at most once
                    // per iteration.
                    bestChange[f] = DBL_MAX;
                    f = nextSwap(medoids, bestObject, bestChange, total);
                }
                // A limit of 0 or less means no limit; the search then ends when a scan finds no
                // sufficient improvement.
                if (maxiter > 0 && iterations >= maxiter) {
                    break;
                }
            }
        }
        for (int o = 0; o < n; ++o) {
            if (assignment[o] != -1) {
                // Only the nearest position is kept. From here on secondOf() gives 0 for an
                // assigned object, so swaps that need the real second medoid must be preceded by
                // another assign().
                assignment[o] = nearestOf(assignment[o]);
            }
        }
        return total;
    }

    const DistMatrix& dist;
    const int n;
    const double acceptFactor;
    std::vector<int> assignment;
    std::vector<double> nearestDist;
    std::vector<double> secondDist;
};

}  // namespace reference

namespace {

using Distances = std::vector<double>;
using tavlin_test::ForwardingDistMatrix;

// Stricter than == in one way, since 0.0 and -0.0 differ, and looser in another, since a NaN
// equals a NaN with the same bits.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

::testing::AssertionResult bitsEqual(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) {
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameBits(a[i], b[i])) {
            return ::testing::AssertionFailure()
                   << "entry " << i << ": " << a[i] << " and " << b[i] << " (difference "
                   << a[i] - b[i] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

double uniform01(std::mt19937& rng) { return rng() / 4294967296.0; }

// Condensed distances from points: `dim` coordinates each, metric `norm`
// (1 Manhattan, 2 Euclidean).
Distances fromPoints(const std::vector<std::vector<double>>& p, int norm) {
    // Pairs are stored row by row with a < b: four points give (0,1), (0,2), (0,3), (1,2), (1,3),
    // (2,3).
    Distances d;
    for (std::size_t a = 0; a < p.size(); ++a) {
        for (std::size_t b = a + 1; b < p.size(); ++b) {
            double s = 0.0;
            for (std::size_t c = 0; c < p[a].size(); ++c) {
                const double x = p[a][c] - p[b][c];
                s += norm == 1 ? std::fabs(x) : x * x;
            }
            d.push_back(norm == 1 ? s : std::sqrt(s));
        }
    }
    return d;
}

// The kinds differ mainly in how many equal distances they produce, since ties are where a changed
// comparison shows. A new kind also needs an entry in ALL_KINDS and a case in name() and
// makeDistances().
enum class Kind { Plane, Mixture, Grid, SmallInt, Duplicates, Rounded, Constant, Zero };
const Kind ALL_KINDS[] = {Kind::Plane,      Kind::Mixture, Kind::Grid,     Kind::SmallInt,
                          Kind::Duplicates, Kind::Rounded, Kind::Constant, Kind::Zero};

const char* name(Kind kind) {
    switch (kind) {
    case Kind::Plane: return "plane";
    case Kind::Mixture: return "mixture";
    case Kind::Grid: return "grid";
    case Kind::SmallInt: return "smallint";
    case Kind::Duplicates: return "duplicates";
    case Kind::Rounded: return "rounded";
    case Kind::Constant: return "constant";
    case Kind::Zero: return "zero";
    }
    return "?";
}

// Reproducible distances of n objects of one kind.
Distances makeDistances(Kind kind, int n, unsigned seed) {
    std::mt19937 rng(seed);
    const std::size_t pairs = n > 1 ? static_cast<std::size_t>(n) * (n - 1) / 2 : 0;
    std::vector<std::vector<double>> p(static_cast<std::size_t>(n));
    switch (kind) {
    case Kind::Plane:
    case Kind::Rounded:
        for (auto& q : p) {
            // Braces are evaluated from left to right, so the first draw is the first coordinate
            // with any compiler.
            q = {uniform01(rng), uniform01(rng)};
        }
        if (kind == Kind::Plane) {
            return fromPoints(p, 2);
        } else {
            Distances d = fromPoints(p, 2);
            for (double& v : d) {
                // Leaves at most 15 different values, 0.0 to 1.4, and so many ties. Most of them,
                // such as 0.1, have no exact binary form, so the order of a sum can still change
                // its last bits.
                v = std::round(v * 10.0) / 10.0;
            }
            return d;
        }
    case Kind::Mixture: {
        // Ten dimensions, four groups of random centres.
        std::vector<std::vector<double>> centres(4, std::vector<double>(10));
        for (auto& c : centres) {
            for (double& x : c) {
                x = 4.0 * uniform01(rng);
            }
        }
        for (auto& q : p) {
            const auto& c = centres[rng() % 4];
            q.resize(10);
            for (int j = 0; j < 10; ++j) {
                // Three uniform draws minus 1.5 spread a coordinate around its centre by less than
                // or equal to 1.5 either way.
                q[j] = c[j] + uniform01(rng) + uniform01(rng) + uniform01(rng) - 1.5;
            }
        }
        return fromPoints(p, 2);
    }
    case Kind::Grid:
        for (auto& q : p) {
            // Coordinates 0 ... 3 with the Manhattan metric give whole distances from 0 to 6.
            // Their sums are exact, so equal totals are exactly equal.
            q = {static_cast<double>(rng() % 4), static_cast<double>(rng() % 4)};
        }
        return fromPoints(p, 1);
    case Kind::SmallInt: {
        Distances d(pairs);
        for (double& v : d) {
            // Each pair is drawn on its own, without points behind it, so the triangle inequality
            // need not hold: two objects can both be at 0 from a third and yet 3 apart.
            v = static_cast<double>(rng() % 4);
        }
        return d;
    }
    case Kind::Duplicates: {
        // A third as many distinct points, each taken two or three times.
        const int distinct = std::max(1, n / 3);
        std::vector<std::vector<double>> base(static_cast<std::size_t>(distinct));
        for (auto& q : base) {
            q = {uniform01(rng), uniform01(rng), uniform01(rng)};
        }
        for (auto& q : p) {
            q = base[rng() % distinct];
        }
        return fromPoints(p, 2);
    }
    // With equal distances the candidate totals tie as well, so the result rests on the tie rules
    // alone.
    case Kind::Constant: return Distances(pairs, 2.5);
    case Kind::Zero: return Distances(pairs, 0.0);
    }
    return Distances();
}

std::vector<int> iota(int n) {
    std::vector<int> ids(static_cast<std::size_t>(n));
    std::iota(ids.begin(), ids.end(), 0);
    return ids;
}

// What is compared between the two implementations. On the reference side results is assignment
// plus one, so an unassigned object shows up as 0.
struct Outcome {
    double cost;
    std::vector<int> medoids;
    std::vector<int> results;     // 1-based cluster numbers
    std::vector<int> assignment;  // plain positions, -1 where unassigned
};

Outcome referenceClustering(const DistMatrix& dm, int n, int k, int maxiter, bool build,
                            double fasttol, int seed) {
    std::vector<int> medoids =
        build ? reference::build(dm, iota(n), k) : reference::Lab(dm, seed).run(iota(n), k);
    reference::FastPam search(dm, n, fasttol);
    Outcome out;
    // run() changes medoids in place, so the copy into out has to come after it.
    out.cost = search.run(medoids, maxiter);
    out.medoids = medoids;
    out.assignment = search.assignment;
    for (const int a : search.assignment) {
        out.results.push_back(a + 1);
    }
    return out;
}

Outcome realClustering(DistMatrix* dm, int n, int k, int maxiter, bool build, double fasttol,
                       int seed) {
    BUILD buildInit(dm);
    LAB labInit(dm, seed);
    // BUILD* and LAB* have no common type for the conditional operator, so one side is cast to the
    // base class. Both initializers are declared before search and so outlive it.
    FastPAM search(n, dm, build ? static_cast<PAMInitializer*>(&buildInit) : &labInit, k,
                   maxiter, fasttol, std::vector<int>());
    Outcome out;
    out.cost = search.run();
    out.medoids = search.getMedoids();
    out.results = search.getResults();
    out.assignment = search.getAssignement();
    return out;
}

void expectSame(const Outcome& real, const Outcome& ref, const std::string& what) {
    // The cost is compared by its bits, so a NaN result can match. The other members hold
    // integers, for which == is enough.
    EXPECT_TRUE(sameBits(real.cost, ref.cost))
        << what << ": cost " << real.cost << " against " << ref.cost;
    EXPECT_EQ(real.medoids, ref.medoids) << what;
    EXPECT_EQ(real.results, ref.results) << what;
    EXPECT_EQ(real.assignment, ref.assignment) << what;
}

struct Case {
    Kind kind;
    int n;
    int k;
    bool build;
    double fasttol;
    int maxiter;
    int seed;

    std::string describe() const {
        return std::string(name(kind)) + " n=" + std::to_string(n) + " k=" + std::to_string(k) +
               (build ? " BUILD" : " LAB") + " fasttol=" + std::to_string(fasttol) +
               " maxiter=" + std::to_string(maxiter) + " seed=" + std::to_string(seed);
    }
};

// The case table: every kind at sizes up to 60 with k at both ends and in
// between, and a few larger inputs whose LAB sample is much smaller than n and
// whose blocked loops end in partial blocks.
std::vector<Case> cases() {
    // The running number c picks the tolerance by c % 5 and the limit by (c / 5) % 5; c = 7 gives
    // -0.5 and 1. Any 25 cases in a row cover each pair of indexes once. BUILD has the even
    // numbers and LAB the odd ones, so 50 in a row cover each pair with both.
    const double tolerances[] = {1.0, 0.0, -0.5, 2.0, 0.5};
    const int limits[] = {0, 1, 0, 2, 3};
    std::vector<Case> out;
    // One fixed stream supplies both the random k and the seeds, so adding or moving a case in the
    // loops changes the cases after it.
    std::mt19937 rng(20240611u);
    int counter = 0;
    for (const int n : {1, 2, 3, 5, 8, 13, 17, 24, 31, 47, 60}) {
        for (const Kind kind : ALL_KINDS) {
            // The set removes repeated values. For n = 1 it holds 0, 1 and 2; the 0 is skipped
            // below, and 2 asks for more medoids than there are objects.
            std::set<int> ks = {1, 2, n - 1, n, n + 1, 1 + static_cast<int>(rng() % n)};
            for (const int k : ks) {
                if (k < 1) {
                    continue;
                }
                for (const bool build : {true, false}) {
                    const int c = counter++;
                    out.push_back({kind, n, k, build, tolerances[c % 5], limits[(c / 5) % 5],
                                   static_cast<int>(rng() % 2001) - 1000});
                }
            }
        }
    }
    // Both sizes are prime, so no block length from 2 to n-1 divides them. The LAB sample is 18 +
    // 10 = 28 objects for either.
    for (const int n : {293, 307}) {
        for (const Kind kind : {Kind::Plane, Kind::Mixture, Kind::Grid, Kind::Duplicates}) {
            for (const int k : {1, 7, 50}) {
                for (const bool build : {true, false}) {
                    const int c = counter++;
                    out.push_back({kind, n, k, build, tolerances[c % 5], limits[(c / 5) % 5],
                                   static_cast<int>(rng() % 2001) - 1000});
                }
            }
        }
    }
    return out;
}

TEST(Reference, DriverGivesTheReferenceResultBitForBit) {
    const std::vector<Case> all = cases();
    // Stops the test if a change to cases() shrinks the table, which would otherwise pass with
    // little checked.
    ASSERT_GT(all.size(), 300u);
    for (const Case& c : all) {
        // k stays below 131 in the table, so each pair of n and k has its own seed. BUILD and LAB
        // cases with the same kind, n and k share their distances.
        const Distances d = makeDistances(c.kind, c.n, static_cast<unsigned>(c.n * 131 + c.k));
        const ReferenceResult real =
            runReference(d.data(), d.size(), c.n, c.k, c.maxiter, c.build ? "BUILD" : "LAB",
                          c.fasttol, c.seed);
        const RDistMatrix view(c.n, d);
        const Outcome ref =
            referenceClustering(view, c.n, c.k, c.maxiter, c.build, c.fasttol, c.seed);
        EXPECT_TRUE(sameBits(real.cost, ref.cost))
            << c.describe() << ": cost " << real.cost << " against " << ref.cost;
        EXPECT_EQ(real.medoids, ref.medoids) << c.describe();
        // The driver's assignment holds 1-based cluster numbers, so it is compared with results
        // and not with the reference's assignment.
        EXPECT_EQ(real.assignment, ref.results) << c.describe();
    }
}

// The same searches over a view with a permuting id list and over a matrix
// that is not an RDistMatrix (the generic path).
TEST(Reference, OtherDistanceMatricesGiveTheReferenceResult) {
    const std::vector<Case> all = cases();
    // BUILD and LAB cases alternate in the table, so an odd step visits both; a step of 2 would
    // leave out LAB.
    for (std::size_t i = 0; i < all.size(); i += 3) {
        const Case& c = all[i];
        const Distances d = makeDistances(c.kind, c.n, static_cast<unsigned>(c.n * 7 + c.k));
        RDistMatrix view(c.n, d);
        ForwardingDistMatrix forward(view);
        expectSame(realClustering(&forward, c.n, c.k, c.maxiter, c.build, c.fasttol, c.seed),
                   referenceClustering(view, c.n, c.k, c.maxiter, c.build, c.fasttol, c.seed),
                   c.describe() + " (generic matrix)");

        std::vector<int> perm = iota(c.n);
        std::reverse(perm.begin(), perm.end());
        // The extra swap makes the list more than a plain reversal: n = 5 gives 2, 3, 4, 1, 0. For
        // n = 2 it would undo the reversal and restore the identity.
        if (c.n > 2) {
            std::swap(perm[0], perm[c.n / 2]);
        }
        view.setIds(perm);
        expectSame(realClustering(&view, c.n, c.k, c.maxiter, c.build, c.fasttol, c.seed),
                   referenceClustering(view, c.n, c.k, c.maxiter, c.build, c.fasttol, c.seed),
                   c.describe() + " (id list)");
    }
}

// The initializers on id lists other than 0 ... n-1, on both matrix kinds.
TEST(Reference, InitializersOnPermutedIdsGiveTheReferenceMedoids) {
    for (const int n : {1, 2, 9, 30, 120, 301}) {
        for (const Kind kind : ALL_KINDS) {
            const Distances d = makeDistances(kind, n, static_cast<unsigned>(n + 5));
            RDistMatrix view(n, d);
            ForwardingDistMatrix forward(view);
            std::vector<int> ids = iota(n);
            // The result of std::shuffle can differ between standard libraries. That does no harm
            // here, because both implementations get the same ids.
            std::shuffle(ids.begin(), ids.end(), std::mt19937(static_cast<unsigned>(n)));
            const std::vector<int> ks =
                n <= 120 ? std::vector<int>{1, 3, n, n + 2} : std::vector<int>{1, 3, 40};
            for (const int k : ks) {
                for (DistMatrix* dm : {static_cast<DistMatrix*>(&view),
                                       static_cast<DistMatrix*>(&forward)}) {
                    const std::string what =
                        std::string(name(kind)) + " n=" + std::to_string(n) +
                        " k=" + std::to_string(k) + (dm == &view ? " view" : " generic");
                    EXPECT_EQ(BUILD(dm).run(ids, k), reference::build(view, ids, k)) << what;
                    // The seed is 0 for k = n and -2 for k = n + 2, so the zero state and a
                    // negative seed are covered too.
                    LAB lab(dm, n - k);
                    reference::Lab refLab(view, n - k);
                    // A second run continues the random stream.
                    EXPECT_EQ(lab.run(ids, k), refLab.run(ids, k)) << what;
                    EXPECT_EQ(lab.run(ids, k), refLab.run(ids, k)) << what << " (second run)";
                }
            }
        }
    }
}

// Infinite and NaN distances, which the driver refuses but the classes take:
// the same outcome, to the bit, as the reference.
TEST(Reference, InfiniteAndNaNDistancesGiveTheReferenceResult) {
    const double INF = std::numeric_limits<double>::infinity();
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    for (const int n : {5, 20, 61, 150}) {
        // DBL_MAX is finite, but it is not below the starting value DBL_MAX of the searches for a
        // minimum, so like infinity it is not picked as a nearest distance.
        for (const double bad : {INF, NaN, DBL_MAX}) {
            for (const int every : {3, 17, 1000}) {
                Distances d = makeDistances(Kind::Plane, n, static_cast<unsigned>(n + every));
                // Position 0, the pair (0, 1), is replaced in each case. With a step of 1000 it is
                // the only one for n = 5 and n = 20, which have 10 and 190 pairs; a step of 3
                // spoils a third of the distances.
                for (std::size_t p = 0; p < d.size(); p += every) {
                    d[p] = bad;
                }
                RDistMatrix view(n, d);
                for (const int k : {1, 4, n}) {
                    for (const bool build : {true, false}) {
                        const std::string what = "n=" + std::to_string(n) + " k=" +
                                                 std::to_string(k) + " bad=" + std::to_string(bad) +
                                                 " every=" + std::to_string(every) +
                                                 (build ? " BUILD" : " LAB");
                        expectSame(realClustering(&view, n, k, 0, build, 1.0, k),
                                   referenceClustering(view, n, k, 0, build, 1.0, k), what);
                    }
                }
            }
        }
    }
}

// Each public operation of the search on the state that a search leaves
// behind (and on states one or two swaps away from it), against the
// reference: the scan, the single-position cost and the swap.
TEST(Reference, SearchOperationsGiveTheReferenceValues) {
    for (const int n : {2, 11, 40, 97, 300}) {
        for (const Kind kind : ALL_KINDS) {
            for (const int k : {1, 2, 5, 33}) {
                if (k > n) {
                    continue;
                }
                const Distances d = makeDistances(kind, n, static_cast<unsigned>(3 * n + k));
                RDistMatrix view(n, d);
                // The starting medoids come from the reference, so a difference in the real LAB
                // cannot disturb this test.
                std::vector<int> start = reference::Lab(view, n + k).run(iota(n), k);
                const std::string what = std::string(name(kind)) + " n=" + std::to_string(n) +
                                         " k=" + std::to_string(k);

                // One iteration from the LAB medoids leaves a state that a
                // further scan can still improve.
                FixedMedoids init(start);
                FastPAM real(n, &view, &init, k, 1, 0.5, std::vector<int>());
                real.run();
                reference::FastPam ref(view, n, 0.5);
                std::vector<int> refMedoids = start;
                ref.run(refMedoids, 1);
                std::vector<int> medoids = real.getMedoids();
                // Fatal, because the operations below are compared step by step and mean nothing
                // if the two sides start from different medoids.
                ASSERT_EQ(medoids, refMedoids) << what;

                std::mt19937 rng(static_cast<unsigned>(n * k));
                for (int round = 0; round < 3; ++round) {
                    // The value -7 is no object number. If a scan finds no candidate for a
                    // position, as with n = k, the entry must still be -7 on both sides.
                    std::vector<int> bestObject(k, -7), refBestObject(k, -7);
                    std::vector<double> bestChange, refBestChange, changes;
                    real.findBestSwaps(medoids, bestObject, bestChange, changes);
                    ref.scan(refMedoids, refBestObject, refBestChange);
                    EXPECT_TRUE(bitsEqual(bestChange, refBestChange)) << what << " round " << round;
                    EXPECT_EQ(bestObject, refBestObject) << what << " round " << round;

                    // The step limits the work for large n: it is 1 for n = 11 and 14 for n = 300,
                    // which gives 22 values of h. Medoids are not left out.
                    for (int h = 0; h < n; h += 1 + n / 23) {
                        for (int m = 0; m < k; ++m) {
                            EXPECT_TRUE(sameBits(real.computeReassignmentCost(h, m), ref.cost(h, m)))
                                << what << " h=" << h << " m=" << m;
                        }
                        // Starting from -0.25 instead of 0 shows that the function adds to the
                        // entries and does not overwrite them.
                        std::vector<double> all(k, -0.25), refAll(k, -0.25);
                        real.computeReassignmentCost(h, all);
                        ref.costs(h, refAll);
                        EXPECT_TRUE(bitsEqual(all, refAll)) << what << " h=" << h;
                    }

                    // Swap in a random non-medoid.
                    int h = static_cast<int>(rng() % n);
                    // Moves on to the next object, with wrap-around, until it finds one that is
                    // not a medoid. With n = k the search could go on for ever, hence the test of
                    // n > k.
                    while (n > k && ref.isMedoid(refMedoids, h)) {
                        h = (h + 1) % n;
                    }
                    if (n == k) {
                        break;
                    }
                    const int m = static_cast<int>(rng() % k);
                    // The swap is random and need not lower the cost, so later rounds also check
                    // states that a search would not reach by itself. Both sides must make the
                    // same swap to stay comparable.
                    real.updateAssignment(medoids, h, m);
                    ref.swap(refMedoids, h, m);
                    EXPECT_EQ(medoids, refMedoids) << what;
                    EXPECT_EQ(real.getAssignement(), ref.assignment) << what << " round " << round;
                }
            }
        }
    }
}

// Swaps made directly on full assignment words, with infinite distances and
// a single medoid (no second-nearest medoid to move to), against the reference.
TEST(Reference, SwapsOnFullWordsGiveTheReferenceState) {
    const double INF = std::numeric_limits<double>::infinity();
    for (const int n : {6, 40, 301}) {
        for (const int k : {1, 2, 5}) {
            Distances d = makeDistances(Kind::Plane, n, static_cast<unsigned>(n * k));
            // Infinite distances, but none to the starting medoids 0 ... k-1,
            // so that the first assignment is complete.
            std::size_t p = 0;
            for (int a = 0; a < n; ++a) {
                for (int b = a + 1; b < n; ++b, ++p) {
                    // The first index is the smaller one, so a >= k leaves out pairs with a
                    // starting medoid. p counts the skipped pairs too, as it is the position in d:
                    // for n = 6 and k = 2 only p = 14, the pair (4, 5), becomes infinite.
                    if (a >= k && p % 7 == 0) {
                        d[p] = INF;
                    }
                }
            }
            RDistMatrix view(n, d);
            std::vector<int> medoids = iota(k);
            FixedMedoids init(medoids);
            FastPAM real(n, &view, &init, k, 1, 1.0, std::vector<int>());
            real.run();  // sizes the state
            reference::FastPam ref(view, n, 1.0);
            std::vector<int> refMedoids = medoids;
            medoids = real.getMedoids();
            refMedoids = medoids;
            // More than a check: these calls fill the state that the swaps below work on. The
            // reference has not run a search, so its words are still -1, and on the real side the
            // second-nearest positions are needed again after run().
            EXPECT_TRUE(sameBits(real.assignToNearestCluster(medoids), ref.assign(refMedoids)));
            std::mt19937 rng(static_cast<unsigned>(n + k));
            for (int round = 0; round < 4; ++round) {
                int h = static_cast<int>(rng() % n);
                // Searches the list itself, so the result does not depend on the words under test.
                // The loop ends because k is at most 5 and n at least 6.
                while (std::find(medoids.begin(), medoids.end(), h) != medoids.end()) {
                    h = (h + 1) % n;
                }
                const int m = static_cast<int>(rng() % k);
                // The state is carried from round to round, so an error in one swap also shows in
                // later ones. h may have infinite distances to other objects.
                real.updateAssignment(medoids, h, m);
                ref.swap(refMedoids, h, m);
                const std::string what = "n=" + std::to_string(n) + " k=" + std::to_string(k) +
                                         " round " + std::to_string(round);
                EXPECT_EQ(real.getAssignement(), ref.assignment) << what;
                std::vector<int> bestObject(k, -1), refBestObject(k, -1);
                std::vector<double> bestChange, refBestChange, changes;
                // The scan reads the nearest and second distances, so it also checks those values,
                // which the comparison of the words above does not cover.
                real.findBestSwaps(medoids, bestObject, bestChange, changes);
                ref.scan(refMedoids, refBestObject, refBestChange);
                EXPECT_TRUE(bitsEqual(bestChange, refBestChange)) << what;
                EXPECT_EQ(bestObject, refBestObject) << what;
            }
        }
    }
}

}  // namespace
