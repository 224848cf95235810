// Random bytes eight at a time, for payloads that must not repeat where one
// draw a byte would set the pace (the loop's fixed-size packets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// splitmix64: every 64-bit word once per period, so no stretch of a long
// payload repeats an earlier one.
class BlockRandom {
public:
    explicit BlockRandom(uint64_t seed) : m_state(seed) {}

    uint64_t Next()
    {
        uint64_t z = m_state += 0x9E3779B97F4A7C15u;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

    // A word a step, in the host's byte order; the rest of the last word is dropped.
    void Fill(uint8_t *bytes, size_t count)
    {
        for (; count >= sizeof(uint64_t); bytes += sizeof(uint64_t), count -= sizeof(uint64_t)) {
            const uint64_t word = Next();
            std::memcpy(bytes, &word, sizeof word);
        }
        if (count > 0) {
            const uint64_t word = Next();
            std::memcpy(bytes, &word, count);
        }
    }

private:
    uint64_t m_state;
};
