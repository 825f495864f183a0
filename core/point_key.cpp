/*
 * Compares and stores the six parts of a point's identity. Ordering and the record format both
 * walk the part array by index, so a part's index decides its weight in sorting and its place in
 * the record.
 */
#include "core/point_key.h"

void PointKey::Clear() {
    for (LONG& p : part) p = NOT_SET;
}

int PointKey::Set(int index, int value) {
    if (index >= 0 && index < kParts) part[index] = value;
    return value;
}

void PointKey::Init(int p0, int rtu, int groupCode, int groupNumber, int pointType, int pointNumber) {
    part[0] = p0;
    part[1] = rtu;
    part[2] = groupCode;
    part[3] = groupNumber;
    part[4] = pointType;
    part[5] = pointNumber;
}

bool PointKey::operator==(const PointKey& other) const {
    for (int i = 0; i < kParts; ++i)
        if (part[i] != other.part[i]) return false;
    return true;
}

bool PointKey::operator<(const PointKey& other) const {
    for (int i = 0; i < kParts; ++i) {
        // The cast turns NOT_SET into 2147483648, just above the largest non-negative part; -1
        // becomes 4294967295 and sorts after it.
        auto a = static_cast<std::uint32_t>(part[i]), b = static_cast<std::uint32_t>(other.part[i]);
        if (a != b) return a < b;
    }
    return false;
}

void PointKey::AppendRecord(std::vector<BYTE>& out) const {
    for (LONG p : part) AppendLE<std::int32_t>(out, p);
}

void PointKey::Write(CFile& file) const {
    std::vector<BYTE> record;
    record.reserve(kParts * 4);
    AppendRecord(record);
    file.Write(record.data(), record.size());
}

void PointKey::Read(CFile& file, int captureVersion) {
    // Filled as a copy, so a skipped part 2 keeps its value and an exception midway leaves this
    // key unchanged.
    PointKey k = *this;
    for (int i = 0; i < kParts; ++i) {
        if (captureVersion == 1 && i == GroupCode) continue;
        k.part[i] = file.ReadLE<std::int32_t>();
    }
    *this = k;
}
