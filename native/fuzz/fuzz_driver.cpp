// libFuzzer target for the clustering drivers: any input bytes become the
// arguments of one runReference call and of runEngine calls on the same
// distances. Each call must either throw std::invalid_argument for arguments
// it refuses, or return a well-formed result; anything else (another
// exception, a crash, a sanitizer report, a hang past -timeout) is a fault.
// The refusals are checked too: an input is refused exactly when it breaks
// one of the driver's documented limits. Where both accept and the engine
// starts from its initializer and swaps, it must give runReference's
// medoids, assignment and cost to the bit unless it resumed a search; from
// given medoids it must give what FastPAM gives from them; and on several
// threads what it gives on one.
//
// Input layout (every field optional: missing bytes read as zero):
//   byte 0        n       (0 ... 64, or one of the special values)
//   byte 1        k       (-2 ... 67, or one of the special values)
//   byte 2        maxiter (-2 ... 5, or one of the special values)
//   byte 3        fasttol (one of a table of odd values, or 8 raw bytes)
//   bytes 4-7     seed    (little-endian int32)
//   byte 8        init    (one of a table of names, or a string of the
//                          next bytes, its length given by the byte)
//   next byte     distance mode (how the rest of the bytes become doubles)
//   next byte     length adjustment: length = n(n-1)/2 + (signed byte)
//   next byte     engine options: bits 0-1 threads - 1; bit 2 no swaps;
//                 bit 3 starting medoids given (two more bytes follow);
//                 bits 4-5 a fault in them (none, a duplicate, one out of
//                 range, one too few or too many); bits 6-7 the bound on
//                 resumed searches (8, 0, 1, 2)
//   2 bytes       if given: seed and stride of the starting medoids
//   rest          distance values, reused cyclically to fill the length

#include "ReferenceDriver.h"
#include "Engine.h"
#include "FastPAM.h"
#include "FixedMedoids.h"
#include "RDistMatrix.h"

#include <algorithm>
#include <climits>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int INT_LOW = std::numeric_limits<int>::min();
constexpr int INT_HIGH = std::numeric_limits<int>::max();
constexpr double INF = std::numeric_limits<double>::infinity();
const double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// Reads the input front to back; past its end every byte is zero.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    std::uint8_t byte() { return pos < size ? data[pos++] : 0; }

    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) {
            w |= static_cast<std::uint32_t>(byte()) << (8 * i);
        }
        return w;
    }

    double rawDouble() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            bits |= static_cast<std::uint64_t>(byte()) << (8 * i);
        }
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

    std::vector<std::uint8_t> rest() {
        std::vector<std::uint8_t> r(data + pos, data + size);
        pos = size;
        return r;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
};

// A small value from `b` below `limit`, otherwise an entry of `specials`.
template <std::size_t N>
int pick(std::uint8_t b, int limit, int modulus, int offset, const int (&specials)[N]) {
    if (b < limit) {
        return b % modulus + offset;
    }
    return specials[(b - limit) % N];
}

// The driver's limits on n and k lie among these.
constexpr int N_SPECIALS[] = {-1, -2, INT_LOW, INT_HIGH, 46341, 46342, 65, 100, 1000};
constexpr int K_SPECIALS[] = {0, -1, INT_LOW, INT_HIGH, 32767, 32768, 32769, -32768, 65536};
constexpr int MAXITER_SPECIALS[] = {INT_LOW, INT_HIGH, -1, 0, 1, 100, 1000};

double pickFasttol(Reader& in) {
    const double table[] = {1.0, 0.0, 0.5, 2.0, -1.0, NOT_A_NUMBER, INF, -INF, 1e308, -1e308,
                            DBL_MAX, DBL_MIN, 5e-324, -5e-324, 1e-300, 1.0 - 1e-16};
    const std::uint8_t b = in.byte();
    const std::size_t size = sizeof table / sizeof table[0];
    return b < size ? table[b] : in.rawDouble();
}

std::string pickInit(Reader& in) {
    const char* table[] = {"BUILD", "LAB", "", "build", "BUILD ", " BUILD", "BUILD\n", "NA",
                           "BUIL", "BUILDD"};
    const std::uint8_t b = in.byte();
    const std::size_t size = sizeof table / sizeof table[0];
    if (b < size) {
        return table[b];
    }
    // A string of the next bytes, embedded zeros included.
    std::string s;
    for (int i = 0; i < b - static_cast<int>(size) && i < 16; ++i) {
        s.push_back(static_cast<char>(in.byte()));
    }
    return s;
}

// Doubles from the remaining bytes, in one of four ways of reading them.
std::vector<double> distanceValues(std::uint8_t mode, const std::vector<std::uint8_t>& bytes) {
    const double odd[] = {0.0, 1.0, 2.0, 0.5, -0.0, 1e-300, 5e-324, DBL_MIN, 1e300, 1e307,
                          8e307, 1.7e308, DBL_MAX, INF, -INF, NOT_A_NUMBER, -1.0, -5e-324};
    const std::size_t oddCount = sizeof odd / sizeof odd[0];
    std::vector<double> v;
    switch (mode % 4) {
        case 0:  // small whole numbers: many ties and zeros
            for (const std::uint8_t b : bytes) {
                v.push_back(static_cast<double>(b % 16));
            }
            break;
        case 1:  // raw bit patterns: NaN payloads, infinities, negatives, denormals
            for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
                std::uint64_t bits = 0;
                for (int j = 0; j < 8; ++j) {
                    bits |= static_cast<std::uint64_t>(bytes[i + j]) << (8 * j);
                }
                double d;
                std::memcpy(&d, &bits, sizeof d);
                v.push_back(d);
            }
            break;
        case 2:  // a table of odd values, mostly valid ones near the limits
            for (const std::uint8_t b : bytes) {
                v.push_back(odd[b % oddCount]);
            }
            break;
        default:  // fractions: few exact ties
            for (const std::uint8_t b : bytes) {
                v.push_back(static_cast<double>(b) / 7.0);
            }
            break;
    }
    return v;
}

// The arguments of one call, as decoded from the input.
struct Call {
    int n;
    int k;
    int maxiter;
    double fasttol;
    int seed;
    std::string init;
    std::vector<double> rdist;
    // The engine's further arguments.
    int threads = 1;
    bool doSwap = true;
    bool given = false;        // starting medoids given
    std::vector<int> medoids;  // 0-based
    int resumes = 8;
};

// A double as R reads it back.
void printDouble(double v) {
    if (std::isnan(v)) {
        std::fprintf(stderr, "NaN");
    } else if (std::isinf(v)) {
        std::fprintf(stderr, v > 0 ? "Inf" : "-Inf");
    } else {
        std::fprintf(stderr, "%.17g", v);
    }
}

// Prints the call in a form that can be pasted into R.
void printCall(const Call& c) {
    std::fprintf(stderr, "  n = %d, k = %d, maxiter = %d, fasttol = ", c.n, c.k, c.maxiter);
    printDouble(c.fasttol);
    std::fprintf(stderr, ", seed = %d, init = \"", c.seed);
    for (const char ch : c.init) {
        std::fprintf(stderr, ch >= 32 && ch < 127 && ch != '"' && ch != '\\' ? "%c" : "\\x%02x",
                     static_cast<unsigned char>(ch));
    }
    std::fprintf(stderr, "\"\n  rdist = c(");
    for (std::size_t p = 0; p < c.rdist.size(); ++p) {
        std::fprintf(stderr, "%s", p ? ", " : "");
        printDouble(c.rdist[p]);
    }
    std::fprintf(stderr, ")\n  threads = %d, do.swap = %s, resumes = %d, medoids = ", c.threads,
                 c.doSwap ? "TRUE" : "FALSE", c.resumes);
    if (!c.given) {
        std::fprintf(stderr, "NULL\n");
        return;
    }
    std::fprintf(stderr, "c(");
    for (std::size_t i = 0; i < c.medoids.size(); ++i) {
        std::fprintf(stderr, "%s%lld", i ? ", " : "", static_cast<long long>(c.medoids[i]) + 1);
    }
    std::fprintf(stderr, ")  # 1-based\n");
}

// Reports the fault with the call that shows it and aborts (libFuzzer then
// saves the input).
[[noreturn]] void fail(const char* what, const Call& c) {
    std::fprintf(stderr, "fuzz_driver: %s\n", what);
    printCall(c);
    std::abort();
}

std::size_t neededDistances(int n) {
    return n > 1 ? static_cast<std::size_t>(n) * static_cast<std::size_t>(n - 1) / 2 : 0;
}

// Whether the driver must refuse these arguments, by its documented limits.
bool mustRefuse(const Call& c) {
    const std::vector<double>& d = c.rdist;
    const int n = c.n;
    if (n < 0 || n > MAX_OBJECTS || c.k > MAX_MEDOIDS) {
        return true;
    }
    const std::size_t needed = neededDistances(n);
    if (d.size() < needed) {
        return true;
    }
    for (std::size_t p = 0; p < needed; ++p) {
        if (!(d[p] >= 0.0 && d[p] < DBL_MAX)) {
            return true;
        }
    }
    return false;
}

// Distance of objects a and b in R `dist` order.
double distance(const std::vector<double>& d, int n, int a, int b) {
    if (a == b) {
        return 0.0;
    }
    const std::size_t i = static_cast<std::size_t>(a < b ? a : b);
    const std::size_t j = static_cast<std::size_t>(a < b ? b : a);
    const std::size_t un = static_cast<std::size_t>(n);
    return d[un * i - i * (i + 1) / 2 + j - i - 1];
}

void checkResult(const ReferenceResult& r, const Call& c) {
    const std::vector<double>& d = c.rdist;
    const int n = c.n;
    const int k = c.k;
    const std::size_t m = r.medoids.size();
    if (r.assignment.size() != static_cast<std::size_t>(n)) {
        fail("assignment does not hold n entries", c);
    }
    if (m > static_cast<std::size_t>(n) || m > static_cast<std::size_t>(k > 1 ? k : 1)) {
        fail("more medoids than objects or than k", c);
    }
    if (std::isnan(r.cost)) {
        fail("cost is NaN", c);
    }
    std::vector<bool> seen(static_cast<std::size_t>(n), false);
    for (const int med : r.medoids) {
        if (med < 0 || med >= n) {
            fail("a medoid outside 0 ... n-1", c);
        }
        if (seen[static_cast<std::size_t>(med)]) {
            fail("a medoid twice", c);
        }
        seen[static_cast<std::size_t>(med)] = true;
    }
    if (m == 0) {
        for (const int a : r.assignment) {
            if (a != 0) {
                fail("an assignment without medoids", c);
            }
        }
        if (r.cost != 0.0) {
            fail("a cost without medoids", c);
        }
        return;
    }
    // Every object sits with one of its nearest medoids, and the cost is the
    // sum of those distances up to the rounding of its step-by-step updates
    // (it can even end a little below zero), unless the sums overflow.
    double total = 0.0;
    double all = 0.0;
    for (std::size_t p = 0; p < neededDistances(n); ++p) {
        all += d[p];
    }
    for (int o = 0; o < n; ++o) {
        const int a = r.assignment[static_cast<std::size_t>(o)];
        if (a < 1 || static_cast<std::size_t>(a) > m) {
            fail("an assignment outside 1 ... number of medoids", c);
        }
        const double own = distance(d, n, o, r.medoids[static_cast<std::size_t>(a - 1)]);
        for (const int med : r.medoids) {
            if (distance(d, n, o, med) < own) {
                fail("an object not with a nearest medoid", c);
            }
        }
        total += own;
    }
    if (std::isfinite(all) && !(std::fabs(r.cost - total) <= 1e-9 * all + 1e-300)) {
        std::fprintf(stderr, "fuzz_driver: cost %.17g, assignment sums to %.17g\n", r.cost, total);
        fail("cost differs from the assignment's sum", c);
    }
}

// The engine's options from their byte, and the starting medoids from the
// two bytes that follow it when they are given: distinct objects (a partial
// shuffle of 0 ... n-1 driven by the two bytes), then the fault the byte
// asks for. An empty list is no list: the initializer chooses.
void decodeEngine(Reader& in, Call& c) {
    const std::uint8_t options = in.byte();
    const int resumeTable[] = {8, 0, 1, 2};
    c.threads = 1 + (options & 3);
    c.doSwap = (options & 4) == 0;
    c.resumes = resumeTable[(options >> 6) & 3];
    if ((options & 8) == 0) {
        return;
    }
    const std::uint8_t seed = in.byte();
    const std::uint8_t stride = in.byte();
    const int n = c.n;
    const int k = c.k;
    std::vector<int>& m = c.medoids;
    // Beyond n = 4096 the distances are always too short (their number is
    // capped near 4096): any list will do.
    if (n < 1 || n > 4096 || k < 1) {
        for (int i = 0; i < k && i < 8; ++i) {
            m.push_back(i);
        }
    } else {
        std::vector<int> all(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            all[static_cast<std::size_t>(i)] = i;
        }
        std::uint32_t x = seed * 2654435761u + stride * 40503u + 1u;
        const int count = std::min(k, n);
        for (int i = 0; i < count; ++i) {
            x = x * 1664525u + 1013904223u;
            const int j = i + static_cast<int>((x >> 8) % static_cast<std::uint32_t>(n - i));
            std::swap(all[static_cast<std::size_t>(i)], all[static_cast<std::size_t>(j)]);
            m.push_back(all[static_cast<std::size_t>(i)]);
        }
        if (k > n) {
            m.push_back(m.front());  // more medoids than objects: one twice
        }
    }
    if (m.empty()) {
        return;
    }
    switch ((options >> 4) & 3) {
        case 1:  // a duplicate
            if (m.size() >= 2) {
                m.back() = m.front();
            }
            break;
        case 2:  // out of range
            if (stride & 1) {
                // n or a little above, without overflowing at the largest n.
                const long long above = static_cast<long long>(n) + std::llabs(seed % 3);
                m.back() = static_cast<int>(std::min<long long>(above, INT_MAX));
            } else {
                m.back() = -1 - std::abs(seed % 3);
            }
            break;
        case 3:  // one too many or one too few
            if (stride & 1) {
                // The lowest object not in the list (0 when there is none).
                std::vector<bool> listed(static_cast<std::size_t>(std::max(n, 1)), false);
                for (const int v : m) {
                    if (v >= 0 && v < n) {
                        listed[static_cast<std::size_t>(v)] = true;
                    }
                }
                int extra = 0;
                while (extra < n && listed[static_cast<std::size_t>(extra)]) {
                    ++extra;
                }
                m.push_back(extra < n ? extra : 0);
            } else {
                m.pop_back();
            }
            break;
        default:
            break;
    }
    c.given = !m.empty();
}

// Whether the engine must refuse these arguments, by its documented limits.
bool engineMustRefuse(const Call& c) {
    const std::vector<double>& d = c.rdist;
    const int n = c.n;
    if (n < 1) {
        return true;
    }
    const std::size_t needed = neededDistances(n);
    if (d.size() < needed || c.k < 1 || c.k > std::min(n, MAX_MEDOIDS) || c.threads < 1) {
        return true;
    }
    if (c.given) {
        if (c.medoids.size() != static_cast<std::size_t>(c.k)) {
            return true;
        }
        std::vector<bool> seen(static_cast<std::size_t>(n), false);
        for (const int m : c.medoids) {
            if (m < 0 || m >= n || seen[static_cast<std::size_t>(m)]) {
                return true;
            }
            seen[static_cast<std::size_t>(m)] = true;
        }
    }
    double sum = 0.0;
    for (std::size_t p = 0; p < needed; ++p) {
        if (!(d[p] >= 0.0 && d[p] < DBL_MAX)) {
            return true;
        }
        sum += d[p];
    }
    return !(sum < DBL_MAX / 4);
}

EngineRequest engineRequest(const Call& c, int threads) {
    EngineRequest r;
    r.rdist = c.rdist.data();
    r.length = c.rdist.size();
    r.n = c.n;
    r.k = c.k;
    r.maxiter = c.maxiter;
    r.init = c.init;
    r.fasttol = c.fasttol;
    r.seed = c.seed;
    r.medoids = c.given ? c.medoids : std::vector<int>();
    r.doSwap = c.doSwap;
    r.threads = threads;
    r.resumes = c.resumes;
    return r;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The total of `medoids` from scratch, every object's nearest distance in
// object order.
double totalOf(const Call& c, const std::vector<int>& medoids) {
    double total = 0.0;
    for (int o = 0; o < c.n; ++o) {
        double nearest = DBL_MAX;
        for (const int m : medoids) {
            nearest = std::min(nearest, distance(c.rdist, c.n, o, m));
        }
        total += nearest;
    }
    return total;
}

// What every result of an accepted engine call satisfies.
void checkEngineResult(const EngineResult& e, const Call& c) {
    const int n = c.n;
    const std::size_t k = static_cast<std::size_t>(c.k);
    if (e.assignment.size() != static_cast<std::size_t>(n)) {
        fail("engine: assignment does not hold n entries", c);
    }
    if (e.medoids.size() != k) {
        fail("engine: not k medoids", c);
    }
    std::vector<bool> seen(static_cast<std::size_t>(n), false);
    for (const int med : e.medoids) {
        if (med < 0 || med >= n || seen[static_cast<std::size_t>(med)]) {
            fail("engine: a medoid outside 0 ... n-1 or twice", c);
        }
        seen[static_cast<std::size_t>(med)] = true;
    }
    double total = 0.0;
    for (int o = 0; o < n; ++o) {
        const int a = e.assignment[static_cast<std::size_t>(o)];
        if (a < 1 || static_cast<std::size_t>(a) > k) {
            fail("engine: an assignment outside 1 ... k", c);
        }
        const double own = distance(c.rdist, n, o, e.medoids[static_cast<std::size_t>(a - 1)]);
        for (const int med : e.medoids) {
            if (distance(c.rdist, n, o, med) < own) {
                fail("engine: an object not with a nearest medoid", c);
            }
        }
        total += own;
    }
    if (!sameBits(e.total, total)) {
        std::fprintf(stderr, "fuzz_driver: total %.17g, assignment sums to %.17g\n", e.total, total);
        fail("engine: total is not the assignment's sum in object order", c);
    }
    if (c.given && !sameBits(e.initialCost, totalOf(c, c.medoids))) {
        fail("engine: initial cost is not the total of the given medoids", c);
    }
    if (!c.doSwap) {
        if ((c.given && e.medoids != c.medoids) || e.iterations != 0 || e.swaps != 0 ||
            !sameBits(e.cost, e.initialCost) || !sameBits(e.total, e.initialCost)) {
            fail("engine: a run without swaps changed the starting medoids or their cost", c);
        }
    }
    if ((c.maxiter > 0 && e.iterations > c.maxiter) || e.resumes > c.resumes || e.resumes < 0) {
        fail("engine: more iterations or resumes than allowed", c);
    }
}

bool sameEngineResult(const EngineResult& a, const EngineResult& b) {
    return a.medoids == b.medoids && a.assignment == b.assignment && sameBits(a.cost, b.cost) &&
           sameBits(a.total, b.total) && sameBits(a.initialCost, b.initialCost) &&
           a.iterations == b.iterations && a.swaps == b.swaps && a.resumes == b.resumes &&
           a.converged == b.converged;
}

// The engine on the call: refused exactly when it must be; otherwise a
// well-formed result that agrees with the reference driver (`reference`,
// null when it refused), with FastPAM from the given medoids, and with
// itself on one thread.
void checkEngine(const Call& c, const ReferenceResult* reference) {
    const bool refuse = engineMustRefuse(c);
    EngineResult e;
    const bool print = std::getenv("FUZZ_PRINT_CALL") != nullptr;
    try {
        e = runEngine(engineRequest(c, c.threads), nullptr);
    } catch (const std::invalid_argument& error) {
        if (print) {
            std::fprintf(stderr, "  engine refused: %s\n", error.what());
        }
        if (!refuse) {
            fail("engine: valid arguments were refused", c);
        }
        return;
    }
    if (print) {
        std::fprintf(stderr, "  engine: cost %.17g, total %.17g, %d iterations, %d swaps, %d resumes\n",
                     e.cost, e.total, e.iterations, e.swaps, e.resumes);
    }
    if (refuse) {
        fail("engine: arguments beyond the limits were accepted", c);
    }
    if (reference == nullptr) {
        fail("engine: accepted what the reference driver refused", c);
    }
    checkEngineResult(e, c);
    if (c.doSwap && e.resumes == 0) {
        if (!c.given) {
            if (e.medoids != reference->medoids || e.assignment != reference->assignment ||
                !sameBits(e.cost, reference->cost)) {
                std::fprintf(stderr, "fuzz_driver: engine cost %.17g, reference %.17g\n", e.cost,
                             reference->cost);
                fail("engine: not the reference driver's result", c);
            }
        } else {
            RDistMatrix view(c.n, c.rdist.data());
            FixedMedoids start(c.medoids);
            FastPAM search(c.n, &view, &start, c.k, c.maxiter, c.fasttol, std::vector<int>());
            const double cost = search.run();
            if (e.medoids != search.getMedoids() || e.assignment != search.getResults() ||
                !sameBits(e.cost, cost)) {
                fail("engine: not FastPAM's result from the given medoids", c);
            }
        }
    }
    if (c.threads > 1 && !sameEngineResult(e, runEngine(engineRequest(c, 1), nullptr))) {
        fail("engine: another result than on one thread", c);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    Call c;
    c.n = pick(in.byte(), 240, 65, 0, N_SPECIALS);
    c.k = pick(in.byte(), 230, 70, -2, K_SPECIALS);
    c.maxiter = pick(in.byte(), 240, 8, -2, MAXITER_SPECIALS);
    c.fasttol = pickFasttol(in);
    c.seed = static_cast<int>(in.word());
    c.init = pickInit(in);
    const std::uint8_t mode = in.byte();
    const int adjust = static_cast<std::int8_t>(in.byte());
    decodeEngine(in, c);
    const std::vector<double> values = distanceValues(mode, in.rest());

    // The length follows n (capped, since n can be huge), so that short, exact
    // and long vectors are all a byte away. The vector's capacity equals its
    // size: a read past the end is a heap overflow that ASan reports.
    const long long wanted =
        static_cast<long long>(std::min<std::size_t>(neededDistances(c.n), 4096)) + adjust;
    c.rdist.reserve(static_cast<std::size_t>(wanted > 0 ? wanted : 0));
    for (long long p = 0; p < wanted; ++p) {
        c.rdist.push_back(values.empty() ? 1.0 : values[static_cast<std::size_t>(p) % values.size()]);
    }

    // Run a saved input with FUZZ_PRINT_CALL=1 to see it decoded (a hang
    // leaves no report of its own).
    if (std::getenv("FUZZ_PRINT_CALL") != nullptr) {
        printCall(c);
    }
    const bool refuse = mustRefuse(c);
    ReferenceResult result;
    bool accepted = false;
    try {
        result = runReference(c.rdist.data(), c.rdist.size(), c.n, c.k, c.maxiter, c.init,
                               c.fasttol, c.seed);
        accepted = true;
    } catch (const std::invalid_argument&) {
        if (!refuse) {
            fail("valid arguments were refused", c);
        }
    }
    if (accepted) {
        if (refuse) {
            fail("arguments beyond the limits were accepted", c);
        }
        checkResult(result, c);
    }
    checkEngine(c, accepted ? &result : nullptr);
    return 0;
}
