// The frame walk's and the matching's shortcuts held against the general
// paths in every protocol family set up from the installed protocol data:
// a line that takes them (words read where their records lie, the words the
// leading constants are compared with read so, a point's words taken
// together, runs of alike points and constants of one parameter decoded by
// the walk) and a line that does not must give the same message, span by
// span and value by value, the same status, error flags, exchange and
// element, frame after frame.
//
// Input: bytes 0-1 select the family (its place among the registered ones,
// modulo their number), bit 0 of byte 2 the direction; the rest is the
// frame.
#include <map>
#include <memory>
#include <vector>

#include "engine/registry/proto_factory.h"
#include "fuzz/decode_compare.h"
#include "tests/support/protocol_line.h"

namespace {

struct LinePair {
    explicit LinePair(int id) : quick(id), full(id) { full.p().m_walkShortcuts = false; }
    bool Loaded() const { return quick.loaded && full.loaded; }
    kxtest::ProtocolLine quick;
    kxtest::ProtocolLine full;
};

const std::vector<int>& FamilyIds() {
    static const std::vector<int> ids = [] {
        std::vector<int> out;
        for (const auto& entry : ProtocolRegistry()) out.push_back(entry.first);
        return out;
    }();
    return ids;
}

// The family's two lines, set up when it is first chosen; null when its
// protocol data cannot be read.
LinePair* PairOf(int id) {
    static std::map<int, std::unique_ptr<LinePair>> pairs;
    std::unique_ptr<LinePair>& pair = pairs[id];
    if (!pair) pair = std::make_unique<LinePair>(id);
    return pair->Loaded() ? pair.get() : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > 512 || FamilyIds().empty()) return 0;
    const size_t choice = (static_cast<size_t>(data[0]) << 8 | data[1]) % FamilyIds().size();
    LinePair* pair = PairOf(FamilyIds()[choice]);
    if (!pair) return 0;
    const int direction = data[2] & 1;
    const kxtest::Octets frame(data + 3, data + size);
    CKTMessage full;
    CKTMessage quick;
    const kxtest::Received r = pair->full.Decode(frame, full, direction);
    const kxtest::Received s = pair->quick.Decode(frame, quick, direction);
    if (!kxfuzz::SameDecoding(pair->full, r, full, pair->quick, s, quick)) __builtin_trap();
    return 0;
}
