// The DNP exchange record: its keys and their load defaults, the rows a
// file keeps, copying, and what the properties editor reads and writes.
#include <gtest/gtest.h>

#include "core/struct_stream.h"
#include "protocols/dnp3/dnp3_link.h"
#include "protocols/dnp3/exchange_dnp3.h"

namespace {

namespace rk = dnp3::record_keys;

// The width and TD_SIGNED are given here because a value carries its own type: a row made at load
// without a value is also TD_SIGNED.
CQorTypeData Int32(LONGLONG v) { return CQorTypeData(v, 32, TD_SIGNED); }
CQorTypeData Double(double v) {
    CQorTypeData d(0, 64, TD_DOUBLE);
    d = v;
    return d;
}

// Builds the dictionary from text, as a file would give it, so number formats such as a trailing x
// for hex pass through ParseEntry. An entry that fails to parse is reported with its key, and the
// rest are still read.
CKTDict Parsed(std::initializer_list<std::pair<const char*, const char*>> entries) {
    CKTDict d;
    for (const auto& [key, text] : entries) EXPECT_TRUE(d.ParseEntry(key, text, nullptr)) << key;
    return d;
}

// An exchange with something in every member a file keeps.
std::unique_ptr<CKTExchangeDNP> Filled() {
    auto e = std::make_unique<CKTExchangeDNP>(CKTDict(), 3);
    e->SetName("Operate");
    // Value 0 is the destination and value 1 the source. The exchange is made with three values,
    // and the third is left at NOT_SET.
    e->SetValueAt(0, 4);
    e->SetValueAt(1, 3);
    e->SetDLFunction(0xF3);  // DIR, PRM, FCB, FCV, user data with confirmation
    e->SetAPFunction(4);
    // FIR, FIN and CON (0xE0) with sequence 5.
    e->SetAPControl(0xE5);
    // These lists run in parallel, one entry per object row: row 0 is object 12 variation 1 with
    // qualifier 0x28, row 1 is object 41 variation 2 with qualifier 0x17. A row added to one list
    // needs its entry in the others.
    e->Objects() = {12, 41};
    e->Variations() = {1, 2};
    e->Qualifiers() = {0x28, 0x17};
    e->Ranges1() = {1, 2};
    e->Ranges2() = {0, 0};
    // Row 0 holds two values, of which a save keeps just the 5.
    e->Values() = {{Int32(5), Int32(6)}, {Double(2.5)}};
    // The quality of a value travels in its second attribute and is saved under a key of its own,
    // apart from the value.
    e->Values()[0][0].SetAttribute2(0x81);
    e->Increments() = {{Int32(1)}, {Int32(-1)}};
    e->Indexes() = {{7}, {1, 9}};
    // In order: relay type, control code, count, on time, off time, status.
    e->Control() = {dnp3::kMomentaryRelay, 0x41, 2, 250, 750, 4};
    return e;
}

// Gives the saved form as text, so two exchanges can be compared over every key Save writes. What
// Save leaves out, such as a row's second value or the run-time state, doesn't show in it.
std::string Written(const CKTExchange& e) {
    CKTDict d;
    e.Save(d);
    return CKTOutputStructStream::FormatRecord("exch_struct", d);
}

TEST(Dnp3ExchangeRecordTest, RecordWithoutDnpKeysTakesTheLoadDefaultsAndSavesEveryKey) {
    const CKTExchangeDNP e(CKTDict(), 3);
    EXPECT_EQ(e.GetDLFunction(), 0);
    EXPECT_EQ(e.GetAPFunction(), dnp3::kNoApplication);
    EXPECT_EQ(e.GetAPControl(), 0);
    EXPECT_EQ(e.Control().type, dnp3::kNoRelay);
    EXPECT_EQ(e.GetRowCount(), 0);
    // Default construction is a user-data frame instead.
    EXPECT_EQ(CKTExchangeDNP().GetDLFunction(), 4);

    // Save writes keys that still hold their defaults too, so none may be missing from a record
    // that was loaded empty.
    CKTDict saved;
    e.Save(saved);
    for (const char* key :
         {rk::kDLFunction, rk::kAPFunction, rk::kAPControl, rk::kAPObject, rk::kAPVariation, rk::kAPQualifier,
          rk::kAPRange1, rk::kAPRange2, rk::kAPValue, rk::kAPIncr, rk::kAPIndex, rk::kAPQuality, rk::kAPDOType,
          rk::kAPDOCtl, rk::kAPDOCount, rk::kAPDOOn, rk::kAPDOOff, rk::kAPDOStatus})
        EXPECT_TRUE(saved.Has(key)) << key;
    // An empty list is written as its count and a space, not left out.
    EXPECT_EQ(saved.FormatEntry(rk::kAPObject), "[0] ");
}

TEST(Dnp3ExchangeRecordTest, SavedRecordLoadsBackWithTheFirstValueOfEachRow) {
    const auto e = Filled();
    CKTDict saved;
    e->Save(saved);
    const CKTExchangeDNP back(saved, 3);

    // The texts agree although row 0 lost its second value, since Save writes the first value
    // alone on both sides.
    EXPECT_EQ(Written(back), Written(*e));
    EXPECT_EQ(back.GetName(), "Operate");
    EXPECT_EQ(back.GetValues(), (std::vector<LONG>{4, 3, NOT_SET}));
    EXPECT_EQ(back.GetDLFunction(), 0xF3);
    EXPECT_EQ(back.Qualifiers(), (LongVector{0x28, 0x17}));
    EXPECT_EQ(back.Indexes(), (LongVector2{{7}, {1, 9}}));
    EXPECT_EQ(back.Control(), e->Control());
    // The sizes are asserted before the rows are indexed, so a short result ends the test instead
    // of reading past the vector.
    ASSERT_EQ(back.Values().size(), 2u);
    ASSERT_EQ(back.Values()[0].size(), 1u) << "only a row's first value is kept";
    EXPECT_EQ(back.Values()[0][0].GetInt64(), 5);
    EXPECT_EQ(back.Values()[0][0].GetAttribute2(), 0x81) << "the quality";
    EXPECT_DOUBLE_EQ(back.Values()[1][0].GetDouble(), 2.5);
    EXPECT_EQ(back.Increments()[1][0].GetInt64(), -1);
}

TEST(Dnp3ExchangeRecordTest, LoadKeepsEightBitFieldsAndGrowsRowsForQualities) {
    // The x at the end marks hex. Each of these numbers is wider than eight bits and keeps its low
    // octet: 1C4 gives C4, 257 (0x101) gives 1, and -1 gives FF.
    const CKTDict d = Parsed({{rk::kDLFunction, "1C4x"},
                              {rk::kAPControl, "3C0x"},
                              {rk::kAPDOCtl, "141x"},
                              {rk::kAPDOCount, "257"},
                              {rk::kAPDOStatus, "-1"},
                              {rk::kAPValue, "{1} 12"},
                              {rk::kAPQuality, "[3] 1 2 3"}});
    const CKTExchangeDNP e(d, 3);
    EXPECT_EQ(e.GetDLFunction(), 0xC4);
    EXPECT_EQ(e.GetAPControl(), 0xC0);
    EXPECT_EQ(e.Control().control, 0x41);
    EXPECT_EQ(e.Control().count, 1);
    EXPECT_EQ(e.Control().status, 0xFF);
    ASSERT_EQ(e.Values().size(), 3u);
    EXPECT_EQ(e.Values()[0][0].GetInt64(), 12);
    // One value row meets three qualities, so two rows are added to hold the others; row r gets
    // quality r + 1.
    for (size_t r = 0; r < 3; ++r) {
        ASSERT_EQ(e.Values()[r].size(), 1u);
        EXPECT_EQ(e.Values()[r][0].GetAttribute2(), static_cast<LONGLONG>(r + 1));
    }
    // A row that exists just for its quality holds a signed 0.
    EXPECT_EQ(e.Values()[2][0].GetInt64(), 0);
    EXPECT_EQ(e.Values()[2][0].GetType(), TD_SIGNED);
}

TEST(Dnp3ExchangeRecordTest, TemplateElementsEndAtTheIndentedDnpLine) {
    const std::string text =
        "[DNP]\n"
        "\"Read\" 1 0 2000 values = [3] * * *\n"
        "  0 1 0 3 1 0\n"
        "  1 1 0 3 1 0\n"
        "  DNP\n"
        "  DLFunction = C4x\n"
        "  APFunction = 1\n"
        "  APObject = [1] 60\n"
        "END\n"
        "\"Plain\" 1 0 2000 values = [3] * * *\n"
        "  0 1 0 3 1 0\n"
        "DNP\n"
        "  APFunction = 2\n"
        "END\n"
        "[P-END]\n";
    CKTStructStream in;
    in.OpenText(text);
    CKTStructStream::Pos pos = 0;
    ASSERT_TRUE(in.FindSection("DNP", pos));
    in.Seek(pos);
    // Tokens are matched to keys by position: "Read" is the name, 1 the icon, 0 the flags and 2000
    // the period.
    const std::vector<CString> exchangeKeys = {"name", "icon", "flags", "period", "values"};
    // There are seven keys for the six tokens of each element line, so link gets nothing here.
    const std::vector<CString> elementKeys = {"flags", "type", "disp_fmt", "addl", "count", "value", "link"};
    std::vector<std::unique_ptr<CKTExchangeDNP>> read;
    // ReadElements must follow each exchange line, because it moves the stream past the elements
    // to where the next exchange can be read. The dictionary is reused, so it is cleared between
    // rounds lest one line's keys reach the next exchange.
    for (CKTDict line; in.ReadTokenRecord(exchangeKeys, line, nullptr); line.Clear()) {
        read.push_back(std::make_unique<CKTExchangeDNP>(line, 3));
        EXPECT_TRUE(read.back()->ReadElements(in, elementKeys, nullptr));
    }
    // The unindented record left in the stream must not turn up as a third exchange.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0]->GetElementCount(), 2);
    EXPECT_EQ(read[0]->GetDLFunction(), 0xC4);
    EXPECT_EQ(read[0]->Objects(), (LongVector{60}));
    // A "DNP" line that is not indented ends the elements; its record is
    // not the exchange's.
    EXPECT_EQ(read[1]->GetElementCount(), 1);
    EXPECT_EQ(read[1]->GetAPFunction(), dnp3::kNoApplication);
}

TEST(Dnp3ExchangeRecordTest, CopiesTakeTheDefinitionAndLeaveRunTimeState) {
    auto e = Filled();
    // Of what is set from here on, the next object and the count of objects sent do go along with
    // a copy; the received control block, the octets and the segment bounds don't.
    e->ReceivedControl() = {dnp3::kOtherRelay, 1, 1, 1, 1, 0};
    e->AddOctet(0xC0);
    e->SetSegment(1, 2);
    e->SetNextObject(1);
    e->SetObjectsSent(4);

    const CKTExchangeDNP copy(*e);
    EXPECT_EQ(Written(copy), Written(*e));
    EXPECT_EQ(copy.GetNextObject(), 1);
    EXPECT_EQ(copy.ReceivedControl(), dnp3::ControlRelayBlock{});
    EXPECT_TRUE(copy.Octets().empty());
    EXPECT_EQ(copy.GetSegmentEnd(), 0);

    // The target starts with link function 4 from default construction, so equal texts also show
    // that Assign overwrites what was there.
    CKTExchangeDNP assigned;
    assigned.Assign(*e);
    EXPECT_EQ(Written(assigned), Written(*e));
    EXPECT_EQ(assigned.GetObjectsSent(), 4);
    EXPECT_TRUE(assigned.Octets().empty());

    // The runners' copy of a request's content: name and timing stay.
    CKTExchangeDNP sending(CKTDict(), 3);
    sending.SetName("Send");
    sending.SetPeriod(0);
    sending.CopyObjectsFrom(*e);
    EXPECT_EQ(sending.GetName(), "Send");
    EXPECT_EQ(sending.GetPeriod(), 0);
    // The application function isn't copied either, so a caller that sends this content has to set
    // it.
    EXPECT_EQ(sending.GetAPFunction(), dnp3::kNoApplication);
    EXPECT_EQ(sending.GetDLFunction(), 0xF3);
    EXPECT_EQ(sending.GetValues(), e->GetValues());
    EXPECT_EQ(sending.Objects(), e->Objects());
    EXPECT_EQ(sending.Control(), e->Control());
}

TEST(Dnp3ExchangeRecordTest, LinkFrameHasOneConstantElementAndThreeAddressValues) {
    // The arguments are control, source, destination and LENGTH, the reverse of BuildLinkFrame,
    // which takes the destination first. The values still come out as destination 3, then source
    // 4.
    const CKTExchangeDNP ack(0x00, 4, 3, 5);
    EXPECT_EQ(ack.GetValues(), (std::vector<LONG>{3, 4, NOT_SET}));
    // LENGTH 5 counts the control octet and the two addresses, so there is no user data and no
    // application layer.
    EXPECT_EQ(ack.GetDLLength(), 5);
    EXPECT_FALSE(ack.HasApplicationLayer());
    ASSERT_EQ(ack.GetElementCount(), 1);
    EXPECT_EQ(ack.GetElements()[0].GetType(), ET_CONSTANT);
    EXPECT_EQ(ack.GetElements()[0].GetFlags(), 1);
    EXPECT_EQ(ack.GetElements()[0].GetAddl().GetInt64(), 3);
}

TEST(Dnp3ExchangeRecordTest, EditorResultIsAChangeWhenOnlyTheControlBlockDiffers) {
    auto e = Filled();
    dnp3::DnpExchangeProperties props = e->GetDnpProperties();
    // Properties just read must not count as a change.
    EXPECT_FALSE(e->DnpPropertiesDiffer(props));

    struct Case {
        const char* what;
        void (*change)(dnp3::DnpExchangeProperties&);
    };
    const Case cases[] = {
        {"control code", [](dnp3::DnpExchangeProperties& p) { p.control.control = 0x81; }},
        {"relay type", [](dnp3::DnpExchangeProperties& p) { p.control.type = dnp3::kLatchingRelay; }},
        {"on time", [](dnp3::DnpExchangeProperties& p) { p.control.onTime = 1; }},
        {"quality", [](dnp3::DnpExchangeProperties& p) { p.qualities[0] = 1; }},
        {"value", [](dnp3::DnpExchangeProperties& p) { p.values[1] = Double(3.5); }},
        {"link function", [](dnp3::DnpExchangeProperties& p) { p.linkFunction = 4; }},
        {"confirm", [](dnp3::DnpExchangeProperties& p) { p.applicationConfirm = FALSE; }},
        {"period", [](dnp3::DnpExchangeProperties& p) { p.frequency = 2.5; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy with one field altered, so a field the comparison
        // misses fails under its own name.
        dnp3::DnpExchangeProperties changed = props;
        c.change(changed);
        EXPECT_TRUE(e->DnpPropertiesDiffer(changed));
    }

    // Applying keeps DIR and FCB of the link control and every bit of the
    // application control but CON.
    dnp3::DnpExchangeProperties changed = props;
    changed.primary = FALSE;
    changed.frameCountValid = FALSE;
    changed.linkFunction = 9;
    changed.applicationConfirm = FALSE;
    changed.control.control = 0x81;
    changed.qualities = {2, 3};
    // Clears the mark first, so that IsChanged below reports what ApplyDnpProperties did.
    e->SetChanged(FALSE);
    e->ApplyDnpProperties(changed);
    EXPECT_TRUE(e->IsChanged());
    // 0xF3 keeps DIR and FCB (0xA0), loses PRM and FCV, and takes function 9.
    EXPECT_EQ(e->GetDLFunction(), 0xA9);
    // 0xE5 without CON (0x20); the sequence stays 5.
    EXPECT_EQ(e->GetAPControl(), 0xC5);
    EXPECT_EQ(e->Control().control, 0x81);
    // Qualities are given one per row, so the second goes to row 1.
    EXPECT_EQ(e->Values()[1][0].GetAttribute2(), 3);
    // Once applied, the same properties compare equal, so applying and comparing must cover the
    // same fields.
    EXPECT_FALSE(e->DnpPropertiesDiffer(changed));
}

}  // namespace
