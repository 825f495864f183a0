// PointKey: the identity of one point, six signed 32-bit parts. A part a
// protocol does not use holds NOT_SET. Maps keyed by points use operator<.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/file.h"
#include "platform/types.h"

// The 32-bit "not set" value of point parts and exchange parameters
// (written "*" in the text files).
inline constexpr LONG NOT_SET = INT32_MIN;

struct PointKey {
    enum Part { Reserved = 0, Rtu = 1, GroupCode = 2, GroupNumber = 3, PointType = 4, PointNumber = 5 };
    static constexpr int kParts = 6;

    LONG part[kParts] = {NOT_SET, NOT_SET, NOT_SET, NOT_SET, NOT_SET, NOT_SET};

    void Clear();
    // Stores value in part index (0-5; others are ignored) and returns it.
    int Set(int index, int value);
    // The part's value; -1 for an index above 5.
    int Get(UINT index) const { return index < kParts ? part[index] : -1; }
    void Init(int p0, int rtu, int groupCode, int groupNumber, int pointType, int pointNumber);

    bool operator==(const PointKey& other) const;
    // Part by part from part 0, each as an unsigned 32-bit number, so unset
    // parts sort after every non-negative value.
    bool operator<(const PointKey& other) const;

    // Record: the six parts, little-endian, 24 bytes. Capture version 1
    // records hold 20 bytes without part 2, which Read then leaves alone.
    void Write(CFile& file) const;
    void AppendRecord(std::vector<BYTE>& out) const;
    void Read(CFile& file, int captureVersion);
};
