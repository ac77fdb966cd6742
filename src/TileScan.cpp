/*
 * Finds, for each of the k medoid positions, the non-medoid object with the lowest change. run()
 * cuts the candidates into blocks, hands groups of blocks to the pool as chunks, and block() works
 * out one block's changes from the tiles of the source. The bests are merged in three steps:
 * candidates into their block, blocks into their chunk, and, once the pass has ended, chunks into
 * the result. Threads share only data they read; each writes the scratch of its slot and the
 * result rows of its chunk, so no step takes a lock.
 */
#include "TileScan.h"

#include "AssignmentWord.h"
#include "DistanceSource.h"
#include "ThreadPool.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <vector>

// Keeps a reference, so the source must outlive the scan.
TileScan::TileScan(const DistanceSource& source) : source_(source) {}

// The candidates first ... first + BLOCK - 1 (those below n): their changes
// into `changes` (BLOCK rows of k), then per position the best of them
// (strictly lower wins, so the lowest candidate on a tie) into bestObject and
// bestChange (-1 and DBL_MAX where none). `last` receives the highest
// candidate of the block that is not a medoid, or -1.
template <bool W>
void TileScan::block(const SwapScan::State& state, const std::vector<int>& medoids, int first,
                     double* tile, double* changes, int* bestObject, double* bestChange,
                     int* last) const {
    const int n = source_.size();
    const int k = static_cast<int>(medoids.size());
    const int end = std::min(n, first + BLOCK);
    bool candidate[BLOCK];
    bool any = false;
    for (int h = first; h < end; ++h) {
        const int b = h - first;
        candidate[b] = !AssignmentWord::isMedoid(state.words, medoids, h);
        any = any || candidate[b];
        // The candidate's own cost goes away when it becomes a medoid: weight 2 and nearest 3
        // start its row at -6.
        const double own = W ? state.weights[h] * state.nearest[h] : state.nearest[h];
        std::fill(changes + static_cast<std::size_t>(b) * k,
                  changes + static_cast<std::size_t>(b + 1) * k, -own);
    }
    for (int j = 0; j < k; ++j) {
        bestObject[j] = -1;
        bestChange[j] = DBL_MAX;
    }
    *last = -1;
    // A block made up of medoids asks for no distances; the -1 entries set above tell run() to
    // pass over it.
    if (!any) {
        return;
    }
    for (int s = 0; s < n; s += STRIP) {
        const int e = std::min(n, s + STRIP);
        source_.tile(first, end, s, e, tile, STRIP);
        for (int h = first; h < end; ++h) {
            const int b = h - first;
            if (!candidate[b]) {
                continue;
            }
            double* c = changes + static_cast<std::size_t>(b) * k;
            // Rows lie STRIP apart even in a shorter last strip. Taking off s lets d be indexed by
            // object number: in the strip from 1024, d[1024] is the first entry of row b.
            const double* d = tile + static_cast<std::size_t>(b) * STRIP - s;
            for (int o = s; o < e; ++o) {
                // The candidate's own share is already in the row's starting value.
                if (o == h) {
                    continue;
                }
                const int m = AssignmentWord::nearestOf(state.words[o]);
                if constexpr (W) {
                    SwapScan::addShare(c, k, m, d[o], state.nearest[o], state.second[o],
                                       state.weights[o]);
                } else {
                    SwapScan::addShare(c, k, m, d[o], state.nearest[o], state.second[o]);
                }
            }
        }
    }
    // Comparing has to wait until here: a row is complete only after its last strip.
    for (int h = first; h < end; ++h) {
        const int b = h - first;
        if (!candidate[b]) {
            continue;
        }
        const double* c = changes + static_cast<std::size_t>(b) * k;
        for (int j = 0; j < k; ++j) {
            if (c[j] < bestChange[j]) {
                bestChange[j] = c[j];
                bestObject[j] = h;
            }
        }
        *last = h;
    }
}

void TileScan::run(ThreadPool* pool, const SwapScan::State& state,
                   const std::vector<int>& medoids, std::vector<int>& bestObject,
                   std::vector<double>& bestChange, std::vector<double>& changes) {
    const int n = source_.size();
    const std::size_t k = medoids.size();
    const std::size_t blocks = static_cast<std::size_t>((n + BLOCK - 1) / BLOCK);
    // Blocks per chunk: more for a larger k, so that the chunks' bests take
    // about 12 * 4 n bytes whatever k is.
    const std::size_t grain = std::max<std::size_t>(1, (k + 63) / 64);
    const std::size_t chunks = ThreadPool::chunks(blocks, grain);
    const std::size_t slots = pool != nullptr ? static_cast<std::size_t>(pool->size()) : 1;
    // Scratch is per slot, not per chunk: a slot runs one chunk at a time and can reuse it.
    std::vector<std::vector<double>> tiles(slots, std::vector<double>(BLOCK * STRIP));
    std::vector<std::vector<double>> scratch(slots, std::vector<double>(BLOCK * k));
    std::vector<std::vector<int>> blockObjects(slots, std::vector<int>(k));
    std::vector<std::vector<double>> blockValues(slots, std::vector<double>(k));
    // Per chunk, its best per position: its blocks' bests merged in block order.
    std::vector<int> objects(chunks * k, -1);
    std::vector<double> values(chunks * k, DBL_MAX);
    const auto body = [&](std::size_t begin, std::size_t end, int slot) {
        const std::size_t s = static_cast<std::size_t>(slot);
        double* tile = tiles[s].data();
        double* c = scratch[s].data();
        int* bo = blockObjects[s].data();
        double* bv = blockValues[s].data();
        // Chunks begin at multiples of grain, so the division gives the chunk's number: k = 200
        // makes grain 4, and begin = 8 is chunk 2, whose row starts at entry 400.
        int* co = objects.data() + (begin / grain) * k;
        double* cv = values.data() + (begin / grain) * k;
        for (std::size_t b = begin; b < end; ++b) {
            const int first = static_cast<int>(b) * BLOCK;
            int last = -1;
            if (state.weights != nullptr) {
                block<true>(state, medoids, first, tile, c, bo, bv, &last);
            } else {
                block<false>(state, medoids, first, tile, c, bo, bv, &last);
            }
            for (std::size_t j = 0; j < k; ++j) {
                if (bo[j] >= 0 && bv[j] < cv[j]) {
                    cv[j] = bv[j];
                    co[j] = bo[j];
                }
            }
        }
    };
    if (pool != nullptr) {
        // One step per pair of objects: n = 300 gives 90000 steps and one thread, n = 1000 allows
        // up to 10. If the pass throws, the caller's vectors are still untouched.
        const double steps = static_cast<double>(n) * static_cast<double>(n);
        pool->forRange(blocks, grain, body, ThreadPool::threadsFor(steps));
    } else {
        // Steps by grain as the pool does, since the body derives its result row from begin.
        for (std::size_t b = 0; b < blocks; b += grain) {
            body(b, std::min(blocks, b + grain), 0);
        }
    }
    // A position without a candidate ends as object 0 with DBL_MAX, so the change, not the object,
    // tells that there was none.
    bestObject.assign(k, 0);
    bestChange.assign(k, DBL_MAX);
    // Going through the chunks by number, not by when they ended, keeps the lowest candidate on a
    // tie.
    for (std::size_t ch = 0; ch < chunks; ++ch) {
        for (std::size_t j = 0; j < k; ++j) {
            if (objects[ch * k + j] >= 0 && values[ch * k + j] < bestChange[j]) {
                bestChange[j] = values[ch * k + j];
                bestObject[j] = objects[ch * k + j];
            }
        }
    }
    changes.assign(k, 0.0);
}
