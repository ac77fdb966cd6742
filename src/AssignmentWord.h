#ifndef TAVLIN_ASSIGNMENTWORD_H
#define TAVLIN_ASSIGNMENTWORD_H

#include <cstdint>
#include <vector>

// FastPAM keeps each object's nearest and second-nearest medoid position in
// one int: the nearest in bits 0-14, the second in bits 16-30. Bit 15 (and
// the sign bit) stay clear, so no word equals -1, the mark of an object not
// yet assigned. A word holds positions 0 ... 32767, which bounds k.
namespace AssignmentWord {

constexpr std::uint32_t NEAREST_MASK = 0x7FFF;
constexpr int SECOND_SHIFT = 16;
// How many medoid positions a word can hold.
constexpr int CAPACITY = static_cast<int>(NEAREST_MASK) + 1;

inline int nearestOf(int word) {
    return static_cast<int>(static_cast<std::uint32_t>(word) & NEAREST_MASK);
}

inline int secondOf(int word) {
    return static_cast<int>(static_cast<std::uint32_t>(word) >> SECOND_SHIFT);
}

inline int makeWord(int second, int nearest) {
    return static_cast<int>((static_cast<std::uint32_t>(second) << SECOND_SHIFT) |
                            static_cast<std::uint32_t>(nearest));
}

// Whether object o is the medoid its own word points to.
inline bool isMedoid(const int* words, const std::vector<int>& medoids, int o) {
    return medoids[nearestOf(words[o])] == o;
}

}  // namespace AssignmentWord

#endif
