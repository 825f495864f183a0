// The protocol table, the registry of protocol classes by id, and the
// document's protocol holder.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "engine/protocol/protocol.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/proto_factory.h"
#include "engine/registry/protocol_holder.h"
#include "engine/registry/protocol_table.h"

namespace {

// Ids no table row uses, for registrations of the tests alone.
constexpr int kFreeId = 900;
constexpr int kOtherFreeId = 901;

// A protocol class the tests register; `tag` tells the objects apart.
template <int Tag>
class TaggedProtocol : public CProtocol {
public:
    static constexpr int kTag = Tag;
};

// A factory that makes nothing.
class NullFactory : public CKTProtoFactoryAbstract {
public:
    std::unique_ptr<CProtocol> Create() override { return nullptr; }
};

template <int Tag>
bool IsTagged(const CProtocol* p) {
    return dynamic_cast<const TaggedProtocol<Tag>*>(p) != nullptr;
}

}  // namespace

// The table as stored: its size, its first and last rows and the end row
// after them.
TEST(ProtocolTable, RowsAsStoredWithTheEndRow) {
    const auto rows = ProtocolTableRows();
    ASSERT_EQ(rows.size(), 92u);
    EXPECT_EQ(rows.data(), ProtocolTable);
    const ProtocolTableRow& end = ProtocolTable[rows.size()];
    EXPECT_EQ(end.id, 113);
    EXPECT_EQ(end.id, protocol_id::kTableEnd);
    EXPECT_EQ(end.short_name, nullptr);
    EXPECT_EQ(end.key_name, nullptr);
    EXPECT_EQ(end.display_name, nullptr);

    // The stored order starts and ends as the table is kept.
    EXPECT_EQ(rows.front().id, 0);
    EXPECT_STREQ(rows.front().display_name, "Binary");
    EXPECT_EQ(rows[1].id, 27);
    EXPECT_EQ(rows.back().id, 62);
    EXPECT_STREQ(rows.back().display_name, "TRW DS-850");
}

// Every row is unique and reachable by its id, its short name, its key name
// and its display name.
TEST(ProtocolTable, EveryRowUniqueAndReachable) {
    std::set<int> ids;
    std::set<std::string> displayNames;
    std::multimap<std::string, int> byShort, byKey;
    for (const ProtocolTableRow& row : ProtocolTableRows()) {
        ASSERT_NE(row.short_name, nullptr);
        ASSERT_NE(row.key_name, nullptr);
        ASSERT_NE(row.display_name, nullptr);
        EXPECT_TRUE(ids.insert(row.id).second) << "id " << row.id;
        EXPECT_TRUE(displayNames.insert(row.display_name).second) << row.display_name;
        EXPECT_NE(row.id, protocol_id::kTableEnd);
        byShort.emplace(row.short_name, row.id);
        byKey.emplace(row.key_name, row.id);
    }
    for (const ProtocolTableRow& row : ProtocolTableRows()) {
        SCOPED_TRACE(row.display_name);
        EXPECT_EQ(FindProtocolRow(row.id), &row);
        EXPECT_EQ(ProtocolShortName(row.id), row.short_name);
        EXPECT_EQ(ProtocolKeyName(row.id), row.key_name);
        EXPECT_EQ(ProtocolDisplayName(row.id), row.display_name);
        const auto shortIds = byShort.equal_range(row.short_name);
        EXPECT_TRUE(std::any_of(shortIds.first, shortIds.second, [&](const auto& e) { return e.second == row.id; }));
        const auto keyIds = byKey.equal_range(row.key_name);
        EXPECT_TRUE(std::any_of(keyIds.first, keyIds.second, [&](const auto& e) { return e.second == row.id; }));
    }
    EXPECT_EQ(FindProtocolRow(protocol_id::kTableEnd), nullptr);
    EXPECT_EQ(FindProtocolRow(-1), nullptr);
    EXPECT_EQ(ProtocolDisplayName(kFreeId), "");
}

// Variants share a parameter section but not their templates.
TEST(ProtocolTable, SharedShortNamesKeepTheirKeyNames) {
    struct Case {
        int id;
        const char* shortName;
        const char* keyName;
        const char* displayName;
    };
    const Case cases[] = {
        {5, "CON300", "CON300", "Conitel 300"},
        {104, "CON300", "CON300CWED", "Conitel 300 (CW Edison)"},
        {46, "TEJAS5XLAN", "TEJAS5X", "Tejas Series V TCP (2 Byte RTU)"},
        {109, "DNPLAN", "DNP", "DNP 3.0 (LAN/WAN)"},
        {100, "SPA-bus", "SPA-bus", "SPA-bus"},
        {45, "PGE", "PGE", "PG&E"},
        {32, "GENERIC", "GENERIC", "Asynch Generic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ProtocolShortName(c.id), c.shortName);
        EXPECT_EQ(ProtocolKeyName(c.id), c.keyName);
        EXPECT_EQ(ProtocolDisplayName(c.id), c.displayName);
    }
}

TEST(ProtocolRegistry, FirstRegistrationWins) {
    ASSERT_EQ(ProtocolRegistry().count(kFreeId), 0u);
    {
        CKTProtoFactory<TaggedProtocol<1>, kFreeId> first;
        {
            CKTProtoFactory<TaggedProtocol<2>, kFreeId> second;
            ASSERT_EQ(ProtocolRegistry().at(kFreeId), &first.GetElem());
            EXPECT_TRUE(IsTagged<1>(ProtocolRegistry().at(kFreeId)->Create().get()));
        }
        // Destroying the second leaves the first registered.
        ASSERT_EQ(ProtocolRegistry().count(kFreeId), 1u);
        EXPECT_EQ(ProtocolRegistry().at(kFreeId), &first.GetElem());
    }
    EXPECT_EQ(ProtocolRegistry().count(kFreeId), 0u);
}

TEST(ProtocolRegistry, ElementNamesComeFromTheTable) {
    CKTProtoFactory<TaggedProtocol<1>, 104> conitel;
    const CKTPFElem& elem = conitel.GetElem();
    EXPECT_EQ(elem.GetId(), 104);
    EXPECT_EQ(elem.GetShortName(), "CON300");
    EXPECT_EQ(elem.GetKeyName(), "CON300CWED");
    EXPECT_EQ(elem.GetDisplayName(), "Conitel 300 (CW Edison)");

    CKTProtoFactory<TaggedProtocol<2>, kFreeId> unnamed;
    EXPECT_EQ(unnamed.GetElem().GetDisplayName(), "");
    EXPECT_EQ(unnamed.GetElem().GetShortName(), "");
    EXPECT_EQ(unnamed.GetElem().GetKeyName(), "");
}

// The engine registers the generic character protocol itself; the Amtrak id
// belongs to its family.
TEST(ProtocolRegistry, EngineRegistersTheGenericCharacterProtocol) {
    ASSERT_EQ(ProtocolRegistry().count(CProtocolAsynch::kProtocolId), 1u);
    const auto protocol = ProtocolRegistry().at(CProtocolAsynch::kProtocolId)->Create();
    EXPECT_NE(dynamic_cast<CProtocolAsynch*>(protocol.get()), nullptr);
    EXPECT_EQ(ProtocolRegistry().count(27), 0u);
}

TEST(CProtocolHolder, SelectsRegisteredProtocols) {
    CKTProtoFactory<TaggedProtocol<1>, kFreeId> a;
    CKTProtoFactory<TaggedProtocol<2>, kOtherFreeId> b;
    CProtocolHolder holder;
    EXPECT_EQ(holder.GetProtocol(), nullptr);

    ASSERT_TRUE(holder.SelectProtocol(kFreeId));
    EXPECT_TRUE(IsTagged<1>(holder.GetProtocol()));
    EXPECT_EQ(holder.GetProtocolId(), kFreeId);

    ASSERT_TRUE(holder.SelectProtocol(kOtherFreeId));
    EXPECT_TRUE(IsTagged<2>(holder.GetProtocol()));
    EXPECT_EQ(holder.GetProtocolId(), kOtherFreeId);
}

// A failed selection changes nothing: the holder never names an id without
// an object of it.
TEST(CProtocolHolder, FailedSelectionKeepsTheCurrentProtocol) {
    CKTProtoFactory<TaggedProtocol<1>, kFreeId> a;
    NullFactory nothing;
    CKTPFElem empty(kOtherFreeId, &nothing);

    CProtocolHolder fresh;
    EXPECT_FALSE(fresh.SelectProtocol(kFreeId + 50));
    EXPECT_EQ(fresh.GetProtocol(), nullptr);

    CProtocolHolder holder;
    ASSERT_TRUE(holder.SelectProtocol(kFreeId));
    CProtocol* current = holder.GetProtocol();
    for (int id : {kFreeId + 50, kOtherFreeId}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(holder.SelectProtocol(id));
        EXPECT_EQ(holder.GetProtocol(), current);
        EXPECT_EQ(holder.GetProtocolId(), kFreeId);
    }
}

TEST(CProtocolHolder, NamesAndIdsOfRegisteredProtocols) {
    CKTProtoFactory<TaggedProtocol<1>, 5> conitel300;
    CKTProtoFactory<TaggedProtocol<2>, 104> conitel300cw;

    EXPECT_EQ(CProtocolHolder::IdFromDisplayName("Conitel 300"), 5);
    EXPECT_EQ(CProtocolHolder::IdFromDisplayName("Conitel 300 (CW Edison)"), 104);
    EXPECT_EQ(CProtocolHolder::IdFromDisplayName("conitel 300"), -1);   // case matters
    EXPECT_EQ(CProtocolHolder::IdFromDisplayName("Conitel 2000"), -1);  // in the table, not registered
    EXPECT_EQ(CProtocolHolder::IdFromDisplayName("Asynch Generic"), CProtocolAsynch::kProtocolId);

    // 5 and 104 read one parameter section but different templates.
    EXPECT_EQ(CProtocolHolder::ShortNameOf(5), "CON300");
    EXPECT_EQ(CProtocolHolder::ShortNameOf(104), "CON300");
    EXPECT_EQ(CProtocolHolder::KeyNameOf(5), "CON300");
    EXPECT_EQ(CProtocolHolder::KeyNameOf(104), "CON300CWED");
    EXPECT_EQ(CProtocolHolder::DisplayNameOf(104), "Conitel 300 (CW Edison)");
    // Names exist only for registered ids.
    EXPECT_EQ(CProtocolHolder::DisplayNameOf(6), "");
    EXPECT_EQ(CProtocolHolder::ShortNameOf(6), "");
    EXPECT_EQ(CProtocolHolder::KeyNameOf(6), "");

    CProtocolHolder holder;
    EXPECT_TRUE(IsTagged<2>(holder.CreateByDisplayName("Conitel 300 (CW Edison)").get()));
    EXPECT_EQ(holder.CreateByDisplayName("Conitel 2000"), nullptr);
    EXPECT_EQ(holder.GetProtocol(), nullptr);  // created objects belong to the caller
}

TEST(CProtocolHolder, ListsDisplayNamesInIdOrderOnce) {
    CKTProtoFactory<TaggedProtocol<1>, 104> conitel300cw;
    CKTProtoFactory<TaggedProtocol<2>, 5> conitel300;
    CKTProtoFactory<TaggedProtocol<3>, kFreeId> unnamed;  // no table row: no name to list
    std::vector<CString> names = {"stale"};
    CProtocolHolder::ListDisplayNames(names);

    std::vector<CString> expected;
    for (const auto& [id, elem] : ProtocolRegistry())
        if (!elem->GetDisplayName().IsEmpty()) expected.push_back(elem->GetDisplayName());
    EXPECT_EQ(names, expected);
    const auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(at("Conitel 300"), at("Asynch Generic"));
    EXPECT_LT(at("Asynch Generic"), at("Conitel 300 (CW Edison)"));
    EXPECT_EQ(std::count(names.begin(), names.end(), CString("Conitel 300")), 1);
}

// Without a current protocol the holder answers with Binary's id, or -1 when
// Binary is not linked in.
TEST(CProtocolHolder, DefaultIdIsTheProtocolNamedBinary) {
    CProtocolHolder holder;
    if (ProtocolRegistry().count(0) == 0) {
        EXPECT_EQ(holder.GetProtocolId(), -1);
        CKTProtoFactory<TaggedProtocol<1>, 0> binary;
        EXPECT_EQ(holder.GetProtocolId(), 0);
    } else {
        EXPECT_EQ(holder.GetProtocolId(), 0);
    }
}
