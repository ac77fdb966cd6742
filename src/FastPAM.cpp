#include "FastPAM.h"

#include "AssignmentWord.h"
#include "RDistMatrix.h"
#include "RunMonitor.h"
#include "SourceMatrix.h"
#include "SwapScan.h"
#include "TileScan.h"
#include "ThreadPool.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <typeinfo>

namespace {

using AssignmentWord::makeWord;
using AssignmentWord::nearestOf;
using AssignmentWord::secondOf;

// No word equals this (see AssignmentWord.h).
constexpr int UNASSIGNED = -1;
// Objects per chunk of the parallel passes over all objects, and the fewest
// objects for which such a pass is worth waking the threads.
constexpr std::size_t OBJECT_GRAIN = 2048;
constexpr int PARALLEL_OBJECTS = 8192;
// A carried cost off the recomputed one by more than this share of it has
// drifted by far more than rounding; ordinary drift is some 1e-14.
constexpr double DRIFT = 1e-9;

// A change improves the cost only when strictly below this. The cost is
// carried from swap to swap, never recomputed; distances are not negative, so
// a carried cost below zero is rounding, and changes of rounding size would
// otherwise pass a threshold of zero or above: the search could swap back
// and forth for ever. Nothing improves on a negative cost.
double threshold(double cost) {
    if (cost < 0.0) {
        return -std::numeric_limits<double>::infinity();
    }
    return cost * -1e-12;
}

template <class F>
inline void forEachDistance(const DistMatrix& dm, int n, int candidate, F f) {
    for (int o = 0; o < n; ++o) {
        if (o != candidate) {
            f(o, dm.getDistance(candidate, o));
        }
    }
}

}  // namespace

FastPAM::FastPAM(int n, DistMatrix* dist, PAMInitializer* initializer, int k, int maxiter,
                 double fasttol, const std::vector<int>& ids)
    : PAM(n, dist, initializer, k, maxiter, ids), acceptFactor(1.0 - fasttol), fasttol(fasttol) {}

FastPAM::~FastPAM() = default;

double FastPAM::run() { return PAM::run(); }

void FastPAM::setPool(ThreadPool* pool) { pool_ = pool; }

void FastPAM::setSearch(bool swap, int resumes) {
    swap_ = swap;
    resumes_ = resumes < 0 ? 0 : resumes;
}

void FastPAM::setClassic(bool classic) { classic_ = classic; }

void FastPAM::setWeights(const double* weights) { weights_ = weights; }

const RDistMatrix* FastPAM::plainView() const {
    const RDistMatrix* view = dynamic_cast<const RDistMatrix*>(dist);
    return view != nullptr && !view->usesIds() ? view : nullptr;
}

bool FastPAM::parallelPays() const { return pool_ != nullptr && pool_->size() > 1 && n >= PARALLEL_OBJECTS; }

void FastPAM::poll() const {
    if (pool_ != nullptr && pool_->monitor() != nullptr) {
        pool_->monitor()->poll();
    }
}

double FastPAM::recomputedCost() const {
    double total = 0.0;
    if (weights_ != nullptr) {
        for (int o = 0; o < n; ++o) {
            total += weights_[o] * nearestDist[o];
        }
        return total;
    }
    for (int o = 0; o < n; ++o) {
        total += nearestDist[o];
    }
    return total;
}

double FastPAM::assignToNearestCluster(const std::vector<int>& medoids) {
    if (const RDistMatrix* view = plainView()) {
        if (parallelPays() && !medoids.empty()) {
            return parallelAssign(*view, medoids);
        }
        return assignAll(*view, medoids);
    }
    return assignAll(*dist, medoids);
}

// Object i's nearest and second-nearest medoid; false, leaving i as it is,
// when no medoid lies at a distance below DBL_MAX.
template <class Matrix>
bool FastPAM::assignOne(const Matrix& dm, const std::vector<int>& medoids, int i) {
    const int k = static_cast<int>(medoids.size());
    int nearest = -1;
    int second = -1;
    double d1 = DBL_MAX;
    double d2 = DBL_MAX;
    for (int j = 0; j < k; ++j) {
        const double d = dm.getDistance(i, medoids[j]);
        if (d < d1) {
            second = nearest;
            d2 = d1;
            nearest = j;
            d1 = d;
        } else if (d < d2) {
            second = j;
            d2 = d;
        }
    }
    if (nearest == -1) {
        return false;
    }
    assignment[i] = makeWord(second, nearest);
    nearestDist[i] = d1;
    secondDist[i] = d2;
    return true;
}

template <class Matrix>
double FastPAM::assignAll(const Matrix& dm, const std::vector<int>& medoids) {
    if (n <= 0) {
        return 0.0;
    }
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
        if (medoids.empty()) {
            return 0.0;
        }
        if (!assignOne(dm, medoids, i)) {
            return 0.0;  // no medoid reaches object i; later objects are not visited
        }
        total += weights_ != nullptr ? weights_[i] * nearestDist[i] : nearestDist[i];
    }
    return total;
}

// Every object on its own, the total summed in object order afterwards. An
// object that no medoid reaches ends the pass as in assignAll: it and the
// objects after it are left unassigned (this pass runs on a fresh state,
// where that is what they were).
double FastPAM::parallelAssign(const RDistMatrix& dm, const std::vector<int>& medoids) {
    std::vector<int> firstUnreached(ThreadPool::chunks(static_cast<std::size_t>(n), OBJECT_GRAIN), n);
    pool_->forRange(static_cast<std::size_t>(n), OBJECT_GRAIN,
                    [&](std::size_t begin, std::size_t end, int) {
                        for (std::size_t i = begin; i < end; ++i) {
                            if (!assignOne(dm, medoids, static_cast<int>(i))) {
                                firstUnreached[begin / OBJECT_GRAIN] = static_cast<int>(i);
                                return;
                            }
                        }
                    });
    const int unreached = *std::min_element(firstUnreached.begin(), firstUnreached.end());
    if (unreached < n) {
        for (int i = unreached; i < n; ++i) {
            assignment[i] = UNASSIGNED;
            nearestDist[i] = -1.0;
            secondDist[i] = -1.0;
        }
        return 0.0;
    }
    return recomputedCost();
}

double FastPAM::computeReassignmentCost(int candidate, int medoidPos) {
    if (const RDistMatrix* view = plainView()) {
        if (parallelPays()) {
            return parallelCost(*view, candidate, medoidPos);
        }
        return singleCost(*view, candidate, medoidPos);
    }
    return singleCost(*dist, candidate, medoidPos);
}

template <class Matrix>
double FastPAM::singleCost(const Matrix& dm, int candidate, int medoidPos) const {
    double sum = 0.0;
    const double* w = weights_;
    const auto add = [&](int o, double d) {
        const double d1 = nearestDist[o];
        if (nearestOf(assignment[o]) == medoidPos) {
            const double d2 = secondDist[o];
            const double t = (d2 < d ? d2 : d) - d1;
            sum += w != nullptr ? w[o] * t : t;
        } else if (d < d1) {
            sum += w != nullptr ? w[o] * (d - d1) : d - d1;
        }
    };
    if constexpr (std::is_same<Matrix, RDistMatrix>::value) {
        dm.forEachOther(candidate, add);
    } else {
        forEachDistance(dm, n, candidate, add);
    }
    return sum;
}

// singleCost with every object's term found on the pool's threads and the
// terms summed in object order. An object that adds nothing there adds +0.0
// here, which leaves every sum as it is: a sum that starts at +0.0 never
// becomes -0.0.
double FastPAM::parallelCost(const RDistMatrix& dm, int candidate, int medoidPos) {
    terms_.resize(static_cast<std::size_t>(n));
    double* terms = terms_.data();
    terms[candidate] = 0.0;
    pool_->forRange(static_cast<std::size_t>(n), OBJECT_GRAIN,
                    [&](std::size_t begin, std::size_t end, int) {
                        dm.forEachOther(candidate, static_cast<int>(begin), static_cast<int>(end),
                                        [&](int o, double d) {
                                            const double d1 = nearestDist[o];
                                            double t = 0.0;
                                            if (nearestOf(assignment[o]) == medoidPos) {
                                                const double d2 = secondDist[o];
                                                t = (d2 < d ? d2 : d) - d1;
                                            } else if (d < d1) {
                                                t = d - d1;
                                            }
                                            terms[o] = weights_ != nullptr ? weights_[o] * t : t;
                                        });
                    });
    double sum = 0.0;
    for (int o = 0; o < n; ++o) {
        sum += terms[o];
    }
    return sum;
}

void FastPAM::computeReassignmentCost(int candidate, std::vector<double>& changes) {
    const int k = static_cast<int>(changes.size());
    if (const RDistMatrix* view = plainView()) {
        allCosts(*view, candidate, changes.data(), k);
    } else {
        allCosts(*dist, candidate, changes.data(), k);
    }
}

template <class Matrix>
void FastPAM::allCosts(const Matrix& dm, int candidate, double* changes, int k) const {
    if constexpr (std::is_same<Matrix, RDistMatrix>::value) {
        const SwapScan::State state{assignment.data(), nearestDist.data(), secondDist.data(),
                                    weights_};
        SwapScan::candidateChanges(dm, state, candidate, changes, k);
    } else {
        const double* d1s = nearestDist.data();
        const double* d2s = secondDist.data();
        const int* words = assignment.data();
        const double* w = weights_;
        forEachDistance(dm, n, candidate, [&](int o, double d) {
            if (w != nullptr) {
                SwapScan::addShare(changes, k, nearestOf(words[o]), d, d1s[o], d2s[o], w[o]);
            } else {
                SwapScan::addShare(changes, k, nearestOf(words[o]), d, d1s[o], d2s[o]);
            }
        });
    }
}

void FastPAM::findBestSwaps(const std::vector<int>& medoids, std::vector<int>& bestObject,
                            std::vector<double>& bestChange, std::vector<double>& changes) {
    // A derived class may replace the all-positions pass: then it is called
    // for every candidate, as the plain scan does.
    const RDistMatrix* view = plainView();
    if (view != nullptr && typeid(*this) == typeid(FastPAM)) {
        if (!scan_) {
            scan_ = std::make_unique<SwapScan>(*view);
        }
        scan_->setMonitor(pool_ != nullptr ? pool_->monitor() : nullptr);
        const SwapScan::State state{assignment.data(), nearestDist.data(), secondDist.data(),
                                    weights_};
        const bool parallel = pool_ != nullptr && pool_->size() > 1;
        if (parallel && SwapScan::sweepFits(n, medoids.size())) {
            scan_->parallelSweep(*pool_, state, medoids, bestObject, bestChange, changes);
        } else if (parallel) {
            scan_->parallel(*pool_, state, medoids, bestObject, bestChange, changes);
        } else if (SwapScan::sweepFits(n, medoids.size())) {
            scan_->sweep(state, medoids, bestObject, bestChange, changes);
        } else {
            scan_->blocked(state, medoids, bestObject, bestChange, changes);
        }
        return;
    }
    const SourceMatrix* source = dynamic_cast<const SourceMatrix*>(dist);
    if (source != nullptr && !source->usesIds() && typeid(*this) == typeid(FastPAM)) {
        const SwapScan::State state{assignment.data(), nearestDist.data(), secondDist.data(),
                                    weights_};
        TileScan(source->source()).run(pool_, state, medoids, bestObject, bestChange, changes);
        return;
    }
    const std::size_t k = medoids.size();
    bestChange.assign(k, DBL_MAX);
    changes.resize(k);
    for (int h = 0; h < n; ++h) {
        if (AssignmentWord::isMedoid(assignment.data(), medoids, h)) {
            continue;
        }
        std::fill(changes.begin(), changes.end(), -ownCost(h));
        computeReassignmentCost(h, changes);
        for (std::size_t j = 0; j < k; ++j) {
            if (changes[j] < bestChange[j]) {
                bestChange[j] = changes[j];
                bestObject[j] = h;
            }
        }
    }
}

int FastPAM::argmin(const std::vector<double>& values) {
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

int FastPAM::updateSecondNearest(int o, const std::vector<int>& medoids, int medoidPos,
                                 double distance, int skip) {
    if (const RDistMatrix* view = plainView()) {
        return secondNearest(*view, o, medoids, medoidPos, distance, skip);
    }
    return secondNearest(*dist, o, medoids, medoidPos, distance, skip);
}

template <class Matrix>
int FastPAM::secondNearest(const Matrix& dm, int o, const std::vector<int>& medoids,
                           int medoidPos, double distance, int skip) {
    const int k = static_cast<int>(medoids.size());
    int best = medoidPos;
    double x = distance;
    for (int i = 0; i < k; ++i) {
        if (i == medoidPos || i == skip) {
            continue;
        }
        const double a = dm.getDistance(o, medoids[i]);
        if (a < x) {
            best = i;
            x = a;
        }
    }
    secondDist[o] = x;
    return best;
}

void FastPAM::updateAssignment(std::vector<int>& medoids, int candidate, int medoidPos) {
    if (const RDistMatrix* view = plainView()) {
        if (parallelPays()) {
            parallelSwap(*view, medoids, candidate, medoidPos);
        } else {
            swapIn(*view, medoids, candidate, medoidPos);
        }
    } else {
        swapIn(*dist, medoids, candidate, medoidPos);
    }
}

// The new medoid h at position m itself: its nearest distance becomes 0.
void FastPAM::swapCandidate(std::vector<int>& medoids, int h, int m) {
    medoids[m] = h;
    const double old = nearestDist[h];
    nearestDist[h] = 0.0;
    if (nearestOf(assignment[h]) == m) {
        assignment[h] = static_cast<int>((static_cast<std::uint32_t>(assignment[h]) & 0x7FFF0000u) |
                                         static_cast<std::uint32_t>(m));
    } else {
        assignment[h] = makeWord(nearestOf(assignment[h]), m);
        secondDist[h] = old;
    }
}

// Object o after medoid position m received a new medoid at distance d from
// o. No object's update reads another's, so the objects may be visited in
// any order, or at once.
template <class Matrix>
inline void FastPAM::swapObject(const Matrix& dm, const std::vector<int>& medoids, int m, int o,
                                double d) {
    const double d1 = nearestDist[o];
    const double d2 = secondDist[o];
    const int nr = nearestOf(assignment[o]);
    const int sc = secondOf(assignment[o]);
    if (nr == m) {
        // o's medoid has been replaced. Without a second-nearest medoid
        // (sc names no position) o has nowhere else to go and stays.
        if (d < d2 || sc >= static_cast<int>(medoids.size())) {
            nearestDist[o] = d;
        } else {
            nearestDist[o] = d2;
            const int s = secondNearest(dm, o, medoids, m, d, sc);
            assignment[o] = makeWord(s, sc);
        }
    } else if (d < d1) {
        nearestDist[o] = d;
        secondDist[o] = d1;
        assignment[o] = makeWord(nr, m);
    } else if (sc == m) {
        // o's second-nearest medoid has been replaced.
        const int s = secondNearest(dm, o, medoids, m, d, nr);
        assignment[o] = makeWord(s, nr);
    } else if (d < d2) {
        secondDist[o] = d;
        assignment[o] = makeWord(m, nr);
    }
}

template <class Matrix>
void FastPAM::swapIn(const Matrix& dm, std::vector<int>& medoids, int candidate, int medoidPos) {
    swapCandidate(medoids, candidate, medoidPos);
    const auto update = [&](int o, double d) { swapObject(dm, medoids, medoidPos, o, d); };
    if constexpr (std::is_same<Matrix, RDistMatrix>::value) {
        dm.forEachOther(candidate, update);
    } else {
        forEachDistance(dm, n, candidate, update);
    }
}

// swapIn with the objects other than the candidate updated on the pool's
// threads, each chunk its own objects.
void FastPAM::parallelSwap(const RDistMatrix& dm, std::vector<int>& medoids, int candidate,
                           int medoidPos) {
    swapCandidate(medoids, candidate, medoidPos);
    pool_->forRange(static_cast<std::size_t>(n), OBJECT_GRAIN,
                    [&](std::size_t begin, std::size_t end, int) {
                        dm.forEachOther(candidate, static_cast<int>(begin), static_cast<int>(end),
                                        [&](int o, double d) {
                                            swapObject(dm, medoids, medoidPos, o, d);
                                        });
                    });
}

int FastPAM::nextSwap(const std::vector<int>& medoids, const std::vector<int>& bestObject,
                      std::vector<double>& bestChange, double cost) {
    for (;;) {
        const int f = argmin(bestChange);
        if (f < 0 || !(bestChange[f] < threshold(cost))) {
            return -1;
        }
        const int h = bestObject[f];
        if (AssignmentWord::isMedoid(assignment.data(), medoids, h)) {
            bestChange[f] = DBL_MAX;  // an earlier swap of this iteration brought h in
            continue;
        }
        // The estimate predates this iteration's swaps: recompute it.
        const double delta = computeReassignmentCost(h, f) - ownCost(h);
        if (delta <= bestChange[f] * acceptFactor) {
            bestChange[f] = delta;
            return delta < threshold(cost) ? f : -1;
        }
        bestChange[f] = DBL_MAX;
    }
}

bool FastPAM::assignmentIsComplete(int numMedoids) const {
    for (int o = 0; o < n; ++o) {
        const int word = assignment[o];
        if (word == UNASSIGNED || nearestOf(word) >= numMedoids) {
            return false;
        }
    }
    return true;
}

double FastPAM::run(std::vector<int>& medoids, int maxiter) {
    report_ = Report();
    double cost = assignToNearestCluster(medoids);
    report_.initialCost = cost;
    RunMonitor* monitor = pool_ != nullptr ? pool_->monitor() : nullptr;
    if (monitor != nullptr && monitor->tracing()) {
        char line[120];
        std::snprintf(line, sizeof line, "start: %d medoids, cost %.10g, %.2f s",
                      static_cast<int>(medoids.size()), cost, monitor->elapsed());
        monitor->trace(line);
    }
    const int k = static_cast<int>(medoids.size());
    // Without medoids, or with an object that no medoid reaches, not every
    // word names a medoid: there is nothing to search.
    if (swap_ && classic_ && k > 0 && assignmentIsComplete(k)) {
        cost = classicSearch(medoids, maxiter, cost);
    } else if (swap_ && k > 0 && assignmentIsComplete(k)) {
        cost = search(medoids, maxiter, cost);
        // A search that converged on a carried cost gone wrong (negative, or
        // far off the true total on distances of very different magnitudes)
        // may have stopped where a swap still pays: go on from the true total.
        for (int r = 0; r < resumes_ && report_.converged; ++r) {
            const double total = recomputedCost();
            if (!(cost < 0.0 || std::fabs(cost - total) > DRIFT * total)) {
                break;
            }
            if (maxiter > 0 && report_.iterations >= maxiter) {
                break;
            }
            ++report_.resumes;
            cost = search(medoids, maxiter > 0 ? maxiter - report_.iterations : 0, total);
        }
    }
    for (int o = 0; o < n; ++o) {
        if (assignment[o] != UNASSIGNED) {
            assignment[o] = nearestOf(assignment[o]);
        }
    }
    return cost;
}

double FastPAM::search(std::vector<int>& medoids, int maxiter, double cost) {
    const std::size_t k = medoids.size();
    std::vector<int> bestObject(k);
    std::vector<double> bestChange(k);
    std::vector<double> changes(k);
    report_.converged = false;
    for (int iterations = 1;; ++iterations) {
        ++report_.iterations;
        findBestSwaps(medoids, bestObject, bestChange, changes);
        int f = argmin(bestChange);
        int swaps = 0;
        if (f < 0 || !(bestChange[f] < threshold(cost))) {
            report_.converged = true;
        }
        // The first swap goes by its scanned change; each later one is recomputed.
        while (!report_.converged && f >= 0) {
            updateAssignment(medoids, bestObject[f], f);
            cost += bestChange[f];
            bestChange[f] = DBL_MAX;
            ++swaps;
            poll();
            f = nextSwap(medoids, bestObject, bestChange, cost);
        }
        report_.swaps += swaps;
        traceIteration(swaps, cost);
        if (report_.converged || (maxiter > 0 && iterations >= maxiter)) {
            return cost;
        }
        poll();
    }
}

void FastPAM::traceIteration(int swaps, double cost) const {
    RunMonitor* monitor = pool_ != nullptr ? pool_->monitor() : nullptr;
    if (monitor != nullptr && monitor->tracing()) {
        char line[160];
        std::snprintf(line, sizeof line, "iteration %d: %d swap%s, cost %.10g, %.2f s",
                      report_.iterations, swaps, swaps == 1 ? "" : "s", cost, monitor->elapsed());
        monitor->trace(line);
    }
}

double FastPAM::classicSearch(std::vector<int>& medoids, int maxiter, double cost) {
    const std::size_t k = medoids.size();
    std::vector<int> bestObject(k);
    std::vector<double> bestChange(k);
    std::vector<double> changes(k);
    report_.converged = false;
    // Classic PAM keeps its medoids as a set of objects: positions follow
    // the objects' numbers, so every tie between medoids (an object's
    // nearest, the best swap) goes to the lowest-numbered one.
    std::sort(medoids.begin(), medoids.end());
    cost = assignToNearestCluster(medoids);
    for (int pass = 1;; ++pass) {
        ++report_.iterations;
        findBestSwaps(medoids, bestObject, bestChange, changes);
        // The smallest change of all pairs; among equal ones the lowest
        // candidate, then the lowest position, as a scan by candidate and
        // then by position finds it.
        int f = -1;
        for (std::size_t j = 0; j < k; ++j) {
            if (!(bestChange[j] < DBL_MAX)) {
                continue;
            }
            if (f < 0 || bestChange[j] < bestChange[f] ||
                (bestChange[j] == bestChange[f] && bestObject[j] < bestObject[f])) {
                f = static_cast<int>(j);
            }
        }
        if (f < 0 || !(bestChange[f] < -1e-12 * cost)) {
            report_.converged = true;
            traceIteration(0, cost);
            return cost;
        }
        const std::vector<int> before = medoids;
        medoids[f] = bestObject[f];
        std::sort(medoids.begin(), medoids.end());
        const double next = assignToNearestCluster(medoids);
        if (next > cost) {
            // Rounding made a change that looked negative raise the total.
            medoids = before;
            assignToNearestCluster(medoids);
            report_.converged = true;
            traceIteration(0, cost);
            return cost;
        }
        cost = next;
        ++report_.swaps;
        traceIteration(1, cost);
        if (maxiter > 0 && pass >= maxiter) {
            return cost;
        }
        poll();
    }
}
