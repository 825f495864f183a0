// The acknowledge toggle of the protocols whose master flips one bit of its
// request for every good answer: the bit flips after each response decoded
// without error, and the next simulated request carries it. Decoding runs on
// the port threads while the runner's monitor thread encodes, so the bit is
// an atomic; a copy of a protocol object takes the bit as it stands.
#pragma once

#include <atomic>

#include "platform/types.h"

class CAckToggle {
public:
    CAckToggle() = default;
    CAckToggle(const CAckToggle& other) : m_bit(other.Bit()) {}
    CAckToggle& operator=(const CAckToggle& other) {
        m_bit.store(other.Bit(), std::memory_order_relaxed);
        return *this;
    }

    // The bit the next request carries (0 or 1).
    BYTE Bit() const { return m_bit.load(std::memory_order_relaxed); }
    // The bit a request carries when the family's forced error asks for the
    // wrong one: the bit inverted.
    BYTE BitForRequest(bool forceWrong) const { return static_cast<BYTE>(Bit() ^ (forceWrong ? 1 : 0)); }
    // A response was decoded: it flips only when the response had no error
    // flags. True when it flipped.
    bool OnResponse(DWORD errorFlags) {
        if (errorFlags) return false;
        m_bit.fetch_xor(1, std::memory_order_relaxed);
        return true;
    }
    // Sets the bit (0 or 1), as a run or a link reset starts.
    void Reset(BYTE bit = 0) { m_bit.store(static_cast<BYTE>(bit & 1), std::memory_order_relaxed); }

private:
    std::atomic<BYTE> m_bit{0};
};
