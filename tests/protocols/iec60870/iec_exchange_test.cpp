// The IEC exchange records: their keys and defaults, the record of a
// document and of the exchange templates, copies, and the request content
// the master runners take from a linked exchange.
#include <gtest/gtest.h>

#include "core/struct_stream.h"
#include "protocols/iec60870/exchange_iec.h"

namespace {

namespace rk = iec::record_keys;

// The time quality goes to attribute 1 only when one is given. 0 is a real quality, so -1 stands
// for none and leaves the attribute absent, which HasAttribute1 can tell apart.
CQorTypeData Value(LONGLONG v, LONGLONG qualifier, LONGLONG timeQuality = -1) {
    CQorTypeData d(v, 32, TD_SIGNED);
    d.SetAttribute2(qualifier);
    if (timeQuality >= 0) d.SetAttribute1(timeQuality);
    return d;
}

// Turns an exchange into the text of its saved record, so that two exchanges can be compared with
// one string. State that Save does not write stays invisible here and needs its own checks.
std::string Written(const CKTExchange& e) {
    CKTDict d;
    e.Save(d);
    return CKTOutputStructStream::FormatRecord("exch_struct", d);
}

// An exchange with its fields set away from their defaults, so that a field lost on the way
// through a record or copy shows up as a difference.
std::unique_ptr<CKTExchangeIEC104> Filled() {
    auto e = std::make_unique<CKTExchangeIEC104>(CKTDict(), 3);
    e->SetName("Set Point");
    e->SetValueAt(0, 4);
    e->SetDLFrame(0x68);
    e->SetDLFunction(0xF3);
    e->SetDL104Control(0x000E0006);
    e->SetAPType(48);
    e->SetAPVSQ(2);
    // Cause 6 with the negative-confirm bit, 40h. A record that kept only the cause would lose the
    // bit.
    e->SetAPCOT(0x46);
    e->SetAPCTO(9);
    e->SetCommonAddress(0x0102);
    e->SetAPClass(1);
    e->SetAPInterrogation(1);
    e->ObjectAddresses() = {1000, 1001};
    // The two qualifiers differ in the select bit, 80h, which the CopyObjectsFrom test relies on.
    // The second time quality is 0, a value that is present but easily mistaken for none.
    e->ObjectValues() = {Value(-5, 0x80, 2), Value(7, 0x01, 0)};
    e->ObjectIncrements() = {Value(1, 0), Value(-1, 0)};
    return e;
}

TEST(IecExchangeRecordTest, DefaultsAndTheKeysARecordWithoutObjectsWrites) {
    const CKTExchangeIEC e;
    EXPECT_EQ(e.GetDLFrame(), 0x10);
    EXPECT_EQ(e.GetValues(), (std::vector<LONG>{NOT_SET, NOT_SET, NOT_SET}));
    EXPECT_EQ(e.GetCommonAddress(), NOT_SET);
    ASSERT_EQ(e.GetElementCount(), 1);
    // The single default element belongs to direction 1, the replies.
    EXPECT_EQ(e.GetElements()[0].GetFlags(), 1);

    CKTDict saved;
    e.Save(saved);
    // These keys are written even when their fields were not set, whereas the object lists below
    // are left out while they are empty.
    for (const char* key : {rk::kDLFrame, rk::kDLFunction, rk::kAPType, rk::kAPVSQ, rk::kAPCOT, rk::kAPCTO,
                            rk::kAPCommonAddress, rk::kAPClass, rk::kAPInterrogation})
        EXPECT_TRUE(saved.Has(key)) << key;
    for (const char* key : {rk::kAPObjValue, rk::kAPObjIncr, rk::kAPObjQualifier, rk::kAPObjTimeQualifier,
                            rk::kAPObjAddress, rk::kDL104Control})
        EXPECT_FALSE(saved.Has(key)) << key;

    // The link layer's frames.
    const CKTExchangeIEC poll(0x10, 0x5B, 3, 0);
    EXPECT_EQ(poll.GetDLFunction(), 0x5B);
    EXPECT_EQ(poll.GetValueAt(0), 3);
    // In a 104 exchange the second argument goes to the APCI control field, here STARTDT con, and
    // the link function stays 0.
    const CKTExchangeIEC104 u(0x68, 0x0B, 0, 0);
    EXPECT_EQ(u.GetDLFunction(), 0);
    EXPECT_EQ(u.GetDL104Control(), 0x0Bu);
    const CKTExchangeIEC103 p103(0x10, 0x5A, 2, 0);
    // The 103 class has eight values even when it is built from frame octets without a count.
    EXPECT_EQ(p103.GetValueCount(), 8);
    EXPECT_EQ(p103.GetValueAt(0), 2);
}

TEST(IecExchangeRecordTest, DocumentRecordLoadsBackWithQualifiersAndTimeQualities) {
    const auto e = Filled();
    CKTDict saved;
    e->Save(saved);
    const CKTExchangeIEC104 back(saved, 3);
    // Equal texts would also result if Save dropped the same field on both sides, so the getters
    // below check the fields one by one.
    EXPECT_EQ(Written(back), Written(*e));
    EXPECT_EQ(back.GetDL104Control(), 0x000E0006u);
    EXPECT_EQ(back.GetCommonAddress(), 0x0102);
    EXPECT_EQ(back.GetValueAt(1), 0x0102) << "value 1 follows the common address";
    EXPECT_EQ(back.GetAPCOT(), 0x46);
    EXPECT_EQ(back.ObjectAddresses(), (LongVector{1000, 1001}));
    ASSERT_EQ(back.ObjectValues().size(), 2u);
    EXPECT_EQ(back.ObjectValues()[0].GetInt64(), -5);
    EXPECT_EQ(back.ObjectValues()[0].GetAttribute2(), 0x80);
    EXPECT_EQ(back.ObjectValues()[0].GetAttribute1(), 2) << "a document keeps the time quality";
    EXPECT_EQ(back.GetFlagText(), "D       I      ") << "display, interrogation";
}

// Reads a template as it stands in a protocol file: the exchange line, two element lines, then the
// IEC block up to END.
TEST(IecExchangeRecordTest, TemplateRecordLeavesTheTimeQualityToTheValueText) {
    const std::string text =
        "[IEC104]\n"
        "\"Command\" 6 0 2000 values = [3] * * *\n"
        "  0 1 3 3 1 0\n"
        "  1 1 3 3 1 0\n"
        "  IEC\n"
        "  DLFrame = 104\n"
        "  DL104Control = 0\n"
        "  APType = 45\n"
        "  APObjAddress = [1] 5\n"
        "  APObjValue = {1} 1\n"
        "  APObjQualifier = [1] 81x\n"
        "  APObjTimeQualifier = [1] 2\n"
        "END\n"
        "[P-END]\n";
    CKTStructStream in;
    in.OpenText(text);
    CKTStructStream::Pos pos = 0;
    ASSERT_TRUE(in.FindSection("IEC104", pos));
    // FindSection reports where the section's content starts. The reads below go on from the
    // stream's position, so the stream has to be moved there first.
    in.Seek(pos);
    const std::vector<CString> exchangeKeys = {"name", "icon", "flags", "period", "values"};
    const std::vector<CString> elementKeys = {"flags", "type", "disp_fmt", "addl", "count", "value", "link"};
    CKTDict line;
    // Consumes the exchange line and leaves the stream at the element lines, so it has to come
    // before ReadElements.
    ASSERT_TRUE(in.ReadTokenRecord(exchangeKeys, line, nullptr));
    CKTExchangeIEC104 e(line, 3);
    // The constructor saw only the exchange line. The elements and the fields of the IEC block
    // reach the exchange with this call.
    EXPECT_TRUE(e.ReadElements(in, elementKeys, nullptr));
    EXPECT_EQ(e.GetElementCount(), 2);
    EXPECT_EQ(e.GetDLFrame(), 104);
    EXPECT_EQ(e.GetAPType(), 45);
    ASSERT_EQ(e.ObjectValues().size(), 1u);
    // The x suffix marks a hexadecimal number: 81x is 81h, select with qualifier 1.
    EXPECT_EQ(e.ObjectValues()[0].GetAttribute2(), 0x81);
    // The block does give a time quality of 2, but reading a template does not attach it to the
    // value. A document record, in the test above, does.
    EXPECT_FALSE(e.ObjectValues()[0].HasAttribute1());
}

// Sets state that the saved record does not show, then compares the copy constructor with Assign.
// They differ: the constructor resets the received common address to 0, while Assign takes it over
// as 7.
TEST(IecExchangeRecordTest, CopiesKeepRunTimeStateButNotTheOctets) {
    auto e = Filled();
    e->ReceivedObjectValues() = {Value(1, 0)};
    e->SetReceivedCommonAddress(7);
    e->SetReplyTypeId(100);
    e->Octets() = {1, 2, 3};
    const CKTExchangeIEC104 copy(*e);
    EXPECT_EQ(Written(copy), Written(*e));
    EXPECT_EQ(copy.ReceivedObjectValues().size(), 1u);
    EXPECT_EQ(copy.GetReplyTypeId(), 100);
    EXPECT_EQ(copy.GetReceivedCommonAddress(), 0);
    EXPECT_TRUE(copy.Octets().empty());

    CKTExchangeIEC104 assigned;
    assigned.Assign(*e);
    EXPECT_EQ(Written(assigned), Written(*e));
    EXPECT_EQ(assigned.GetReceivedCommonAddress(), 7);
}

TEST(IecExchangeRecordTest, CopyObjectsTakesEveryValueAndKeepsTheCommandsOwnSelectBit) {
    const auto source = Filled();  // set-point, first qualifier select, second execute
    CKTExchangeIEC104 sending;
    sending.SetName("Send");
    // Shorter than the source on purpose: the first value has a select bit of its own to keep, the
    // second has none.
    sending.ObjectValues() = {Value(0, 0x00)};  // one value, execute
    sending.CopyObjectsFrom(*source);
    EXPECT_EQ(sending.GetName(), "Send");
    EXPECT_EQ(sending.GetAPType(), 48);
    EXPECT_EQ(sending.GetDL104Control(), source->GetDL104Control());
    EXPECT_EQ(sending.ObjectAddresses(), source->ObjectAddresses());
    // Every value of the source, so that the second address does not go
    // out with a value of 0.
    ASSERT_EQ(sending.ObjectValues().size(), 2u);
    EXPECT_EQ(sending.ObjectValues()[0].GetInt64(), -5);
    // The source's 80h loses its select bit and takes the target's, which is clear, so 00h
    // results.
    EXPECT_EQ(sending.ObjectValues()[0].GetAttribute2(), 0x00) << "its own execute bit";
    EXPECT_EQ(sending.ObjectValues()[1].GetInt64(), 7);
    EXPECT_EQ(sending.ObjectValues()[1].GetAttribute2(), 0x01) << "the source's qualifier where it has none";
    // The source has two increments, but they are not part of the content that is copied.
    EXPECT_TRUE(sending.ObjectIncrements().empty());

    CKTExchangeIEC selecting;
    selecting.ObjectValues() = {Value(0, 0x80), Value(0, 0x80)};
    source->ObjectValues()[1].SetAttribute2(0x05);
    selecting.CopyObjectsFrom(*source);
    // 05h from the source with the select bit of the target's own 80h gives 85h.
    EXPECT_EQ(selecting.ObjectValues()[1].GetAttribute2(), 0x85) << "select kept, the rest from the source";

    // Not a command: the source's qualifier as it is.
    source->SetAPType(13);
    selecting.CopyObjectsFrom(*source);
    EXPECT_EQ(selecting.ObjectValues()[0].GetAttribute2(), 0x80);
    // The second value is the telling one. It held 85h from the copy before, so 05h shows that the
    // select bit is no longer carried over. The first would be 80h either way.
    EXPECT_EQ(selecting.ObjectValues()[1].GetAttribute2(), 0x05);
}

TEST(IecExchangeRecordTest, Iec103RecordKeepsFunctionTypeAndInformationNumber) {
    CKTExchangeIEC103 e(CKTDict(), 8);
    EXPECT_EQ(e.GetTOO(), 1);
    EXPECT_EQ(e.GetFunctionType(), NOT_SET);
    e.SetFunctionType(160);
    e.SetInfoNumber(16);
    e.GenericIdentNumbers() = {1, 2};
    // Function type and information number are kept in the exchange's value list, so the setters
    // and the indexed values must agree.
    EXPECT_EQ(e.GetValueAt(CKTExchangeIEC103::kFunctionTypeValue), 160);
    EXPECT_EQ(e.GetValueAt(CKTExchangeIEC103::kInfoNumberValue), 16);
    CKTDict saved;
    e.Save(saved);
    EXPECT_FALSE(saved.Has(rk::kAPKOD));
    const CKTExchangeIEC103 back(saved, 8);
    // The record carries the 103 fields through a save and a load, including the list of generic
    // identification numbers checked below.
    EXPECT_EQ(Written(back), Written(e));
    EXPECT_EQ(back.GetInfoNumber(), 16);
    EXPECT_EQ(back.GenericIdentNumbers(), (LongVector{1, 2}));
}

}  // namespace
