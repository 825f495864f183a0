// Every point a frame carries belongs to an RTU: the Point Values view
// lists the points of one RTU at a time, so a point whose key holds no RTU
// is never shown. Every template of every character protocol, both
// directions, written as the RTU and the master write it and read back.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/registry/protocol_ids.h"
#include "tests/support/protocol_line.h"

using namespace kxtest;

namespace {

// The points of a message as the document takes them.
std::vector<PointKey> DocumentPoints(CProtocol& p, const CKTMessage& m) {
    std::vector<PointKey> collected;
    std::vector<CQorTypeData> values;
    m.CollectPointValues(collected, values);
    std::vector<PointKey> keys;
    std::vector<CQorTypeData> expanded;
    for (size_t i = 0; i < collected.size(); ++i) p.ExpandPointValues({collected[i], values[i], &keys, &expanded});
    return keys;
}

}  // namespace

TEST(PointKeys, EveryPointReadBackNamesItsRtu) {
    std::ostringstream missing;
    int framesWithPoints = 0;
    for (const auto& [id, factory] : ProtocolRegistry()) {
        // DNP3's keys are kept by its own tests.
        if (id == protocol_id::kDnp1 || id == protocol_id::kDnp3 || id == protocol_id::kDnp3Lan) continue;
        ProtocolLine line(id);
        if (!line.loaded || line.p().WordBits() != 8) continue;
        for (CKTExchange* e : line.exchanges) {
            for (int direction : {0, 1}) {
                if (e->FindElementByFlags(0, direction, FALSE) < 0) continue;
                const Octets frame = line.Encode(*e, direction, direction == 1 ? e->GetValues() : ValueList());
                if (frame.empty()) continue;
                CKTMessage m;
                const Received r =
                    direction == 1 ? line.DecodeAnswer(frame, m, *e, e->GetValues()) : line.Decode(frame, m, direction);
                if (r.status != FS_COMPLETE || r.exchange != e) continue;  // not read back as written
                const std::vector<PointKey> points = DocumentPoints(line.p(), m);
                if (!points.empty()) ++framesWithPoints;
                for (const PointKey& key : points)
                    if (key.Get(PointKey::Rtu) == NOT_SET) {
                        missing << id << " " << factory->GetShortName().c_str() << " \"" << e->GetName().c_str()
                                << "\" direction " << direction << " type " << key.Get(PointKey::PointType) << " point "
                                << key.Get(PointKey::PointNumber) << "\n";
                        break;
                    }
            }
        }
    }
    EXPECT_GT(framesWithPoints, 50);
    EXPECT_EQ(missing.str(), "");
}
