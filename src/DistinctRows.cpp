#include "DistinctRows.h"

#include "ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

// Rows hashed per chunk: a few hundred kB of hashes, read column by column.
constexpr std::size_t HASH_ROWS = 4096;
// Shards of the groups: about SHARD_ROWS rows each, at most 2^MAX_SHARD_BITS.
constexpr int SHARD_ROWS = 256;
constexpr int MAX_SHARD_BITS = 16;
// Chunks of the sort into shards: at most MAX_SORT_CHUNKS, of at least
// SORT_ROWS rows, so that the chunks' counts per shard stay small.
constexpr std::size_t SORT_ROWS = 65536;
constexpr std::size_t MAX_SORT_CHUNKS = 64;
// Shards per chunk of the grouping pass.
constexpr std::size_t SHARD_GRAIN = 16;
// Rows per chunk of the numbering, which runs on the calling thread.
constexpr std::size_t NUMBER_ROWS = std::size_t{1} << 20;

constexpr std::uint64_t HASH_SEED = 0x243F6A8885A308D3ULL;

// One value into a row's hash: an odd multiply (its information moves to
// the high bits only) followed by a shift that brings it back down, both
// one-to-one, so that values which differ in their high bits alone (small
// integers as doubles) still spread over every bit.
std::uint64_t absorb(std::uint64_t h, std::uint64_t v) {
    h ^= v;
    h *= 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 29);
}

// The finaliser of SplitMix64.
std::uint64_t finish(std::uint64_t h) {
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBULL;
    return h ^ (h >> 31);
}

int shardBits(int rows) {
    int bits = 0;
    while (bits < MAX_SHARD_BITS && (static_cast<long long>(SHARD_ROWS) << bits) < rows) {
        ++bits;
    }
    return bits;
}

std::size_t tableSize(std::size_t count) {
    std::size_t size = 16;
    while (size < 2 * count) {
        size *= 2;
    }
    return size;
}

}  // namespace

DistinctRows::DistinctRows(const double* x, int rows, int columns)
    : x_(x), rows_(rows), columns_(columns) {
    if (rows < 0 || columns < 0) {
        throw std::invalid_argument("the table must have a non-negative number of rows and "
                                    "columns");
    }
    if (x == nullptr && rows > 0 && columns > 0) {
        throw std::invalid_argument("the table has no values");
    }
}

std::uint64_t DistinctRows::canonical(double v) {
    if (v == 0.0) {
        return 0;  // 0.0 and -0.0
    }
    if (std::isnan(v)) {
        return 0x7FF8000000000000ULL;  // every NaN payload, NA's included
    }
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

bool DistinctRows::sameRow(int a, int b) const {
    const std::size_t n = static_cast<std::size_t>(rows_);
    const double* col = x_;
    for (int c = 0; c < columns_; ++c, col += n) {
        if (canonical(col[a]) != canonical(col[b])) {
            return false;
        }
    }
    return true;
}

void DistinctRows::compute(ThreadPool& pool) {
    const int n = rows_;
    const std::size_t nn = static_cast<std::size_t>(n);
    group_.assign(nn, 0);
    first_.clear();
    counts_.clear();
    if (n == 0) {
        return;
    }
    const double steps = static_cast<double>(n) * std::max(columns_, 1);
    const int threads = ThreadPool::threadsFor(steps);

    // Every row's hash, a chunk of rows at a time, column by column.
    std::vector<std::uint64_t> hash(nn);
    pool.forRange(
        nn, HASH_ROWS,
        [&](std::size_t begin, std::size_t end, int) {
            std::fill(hash.begin() + static_cast<std::ptrdiff_t>(begin),
                      hash.begin() + static_cast<std::ptrdiff_t>(end), HASH_SEED);
            const double* col = x_;
            for (int c = 0; c < columns_; ++c, col += nn) {
                for (std::size_t r = begin; r < end; ++r) {
                    hash[r] = absorb(hash[r], canonical(col[r]));
                }
            }
            for (std::size_t r = begin; r < end; ++r) {
                hash[r] = finish(hash[r]);
            }
        },
        threads);

    // The rows sorted into shards by the top bits of their hashes, in
    // ascending order within each: each chunk of rows counts its rows per
    // shard, then writes them at its own offsets.
    const int bits = shardBits(n);
    const std::size_t shards = std::size_t{1} << bits;
    const auto shardOf = [&](std::size_t r) -> std::size_t {
        return bits == 0 ? 0 : static_cast<std::size_t>(hash[r] >> (64 - bits));
    };
    const std::size_t sortRows = std::max(SORT_ROWS, (nn + MAX_SORT_CHUNKS - 1) / MAX_SORT_CHUNKS);
    const std::size_t sortChunks = ThreadPool::chunks(nn, sortRows);
    std::vector<int> offset(sortChunks * shards, 0);
    pool.forRange(
        sortChunks, 1,
        [&](std::size_t begin, std::size_t end, int) {
            for (std::size_t chunk = begin; chunk < end; ++chunk) {
                int* count = offset.data() + chunk * shards;
                const std::size_t last = std::min(nn, (chunk + 1) * sortRows);
                for (std::size_t r = chunk * sortRows; r < last; ++r) {
                    ++count[shardOf(r)];
                }
            }
        },
        threads);
    std::vector<int> shardStart(shards + 1, 0);
    int position = 0;
    for (std::size_t s = 0; s < shards; ++s) {
        shardStart[s] = position;
        for (std::size_t chunk = 0; chunk < sortChunks; ++chunk) {
            int& slot = offset[chunk * shards + s];
            const int count = slot;
            slot = position;
            position += count;
        }
    }
    shardStart[shards] = position;
    std::vector<int> order(nn);
    pool.forRange(
        sortChunks, 1,
        [&](std::size_t begin, std::size_t end, int) {
            for (std::size_t chunk = begin; chunk < end; ++chunk) {
                int* next = offset.data() + chunk * shards;
                const std::size_t last = std::min(nn, (chunk + 1) * sortRows);
                for (std::size_t r = chunk * sortRows; r < last; ++r) {
                    order[static_cast<std::size_t>(next[shardOf(r)]++)] = static_cast<int>(r);
                }
            }
        },
        threads);
    offset = std::vector<int>();

    // Each shard on its own: an open-addressing table of the first rows of
    // its groups, the rows taken in ascending order, so that every row
    // finds the first row of its group (group_ holds it for now).
    std::vector<std::vector<int>> tables(static_cast<std::size_t>(pool.size()));
    pool.forRange(
        shards, SHARD_GRAIN,
        [&](std::size_t begin, std::size_t end, int slot) {
            std::vector<int>& table = tables[static_cast<std::size_t>(slot)];
            for (std::size_t s = begin; s < end; ++s) {
                const int from = shardStart[s];
                const int to = shardStart[s + 1];
                const std::size_t size = tableSize(static_cast<std::size_t>(to - from));
                const std::size_t mask = size - 1;
                table.assign(size, -1);
                for (int t = from; t < to; ++t) {
                    const int r = order[static_cast<std::size_t>(t)];
                    const std::uint64_t h = hash[static_cast<std::size_t>(r)];
                    std::size_t at = static_cast<std::size_t>(h) & mask;
                    for (;;) {
                        const int q = table[at];
                        if (q < 0) {
                            table[at] = r;
                            group_[static_cast<std::size_t>(r)] = r;
                            break;
                        }
                        if (hash[static_cast<std::size_t>(q)] == h && sameRow(q, r)) {
                            group_[static_cast<std::size_t>(r)] = q;
                            break;
                        }
                        at = (at + 1) & mask;
                    }
                }
            }
        },
        threads);

    // The groups numbered in the order of their first rows, in place: a
    // row's first row lies before it, so its number is known by then.
    pool.forRange(
        nn, NUMBER_ROWS,
        [&](std::size_t begin, std::size_t end, int) {
            for (std::size_t r = begin; r < end; ++r) {
                const int head = group_[r];
                if (head == static_cast<int>(r)) {
                    group_[r] = static_cast<int>(first_.size());
                    first_.push_back(head);
                    counts_.push_back(1);
                } else {
                    const int g = group_[static_cast<std::size_t>(head)];
                    group_[r] = g;
                    ++counts_[static_cast<std::size_t>(g)];
                }
            }
        },
        1);
}
