// libFuzzer target for the clustering driver: any input bytes become the
// arguments of one runClustering call. The call must either throw
// std::invalid_argument for arguments it refuses, or return a well-formed
// result; anything else (another exception, a crash, a sanitizer report, a
// hang past -timeout) is a fault. The refusals are checked too: an input is
// refused exactly when it breaks one of the driver's documented limits.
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
//   rest          distance values, reused cyclically to fill the length

#include "ClusteringDriver.h"

#include <algorithm>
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
    std::fprintf(stderr, ")\n");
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

void checkResult(const ClusteringResult& r, const Call& c) {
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
    try {
        const ClusteringResult result = runClustering(c.rdist.data(), c.rdist.size(), c.n, c.k,
                                                      c.maxiter, c.init, c.fasttol, c.seed);
        if (refuse) {
            fail("arguments beyond the limits were accepted", c);
        }
        checkResult(result, c);
    } catch (const std::invalid_argument&) {
        if (!refuse) {
            fail("valid arguments were refused", c);
        }
    }
    return 0;
}
