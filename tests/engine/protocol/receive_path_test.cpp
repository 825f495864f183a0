// Frames through the receive path: CheckFrame picks the exchange, DecodeFrame
// turns the characters into values and spans.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "core/exchange.h"
#include "core/message.h"
#include "engine/protocol/protocol.h"
#include "support/protocol_results.h"
#include "support/receive_fixtures.h"

namespace {

using kxtest::El;
using kxtest::Param;
using kxtest::RxChar;

// Parameters of the frames below: RTU address (part of the point identity),
// a point number, and the frame length (the last parameter).
ComponentList Components() { return {Param(0xFF, {0}, CKTComponent::kAttrPointId), Param(0xFF), Param(0xFF)}; }
// Bit n of a constant's addl mask stands for entry n of Components(), so 0x1 is its first entry.
// An element built with it takes its value from the frame: with nominal 0x00 it still accepts 0x05
// and decodes as 5.
constexpr LONGLONG kRtu = 0x1;     // addl bit of the RTU address
// Bit 2 is the third and last entry of Components(). Adding a parameter to that list without
// moving this bit would tie the length element to the wrong one.
constexpr LONGLONG kLength = 0x4;  // addl bit of the frame length

// Differs from the base only in m_security. With it the last character of a frame is a check code:
// it makes no value, and its span carries CEF_CHECK_CHARACTER and links to no value.
class LrcProtocol : public CProtocol {
public:
    LrcProtocol() { m_security = std::make_unique<CSecurityLRC>(); }
};

// Compared in message order, which is not always frame order: with m_funcIndex = 2 the frame 05 03
// 2A is expected as 3, 5, 0x2A.
struct ExpectedValue {
    int kind;
    // One value can pack several characters. For MCD with bit offset 8, the characters F0 0F give
    // 0x0F000000F0: the first character in the low 32 bits, the second from bit 32 up.
    ULONGLONG value;
};

// The link from one received character to the values it fed, as the half-open range from
// valueIndex to valueIndex + valueLink.
struct ExpectedSpan {
    LONG flags;
    // For a check character this is the number of values decoded before it, so it points one past
    // the last value.
    LONG valueIndex;
    // 0 for a check character, and more than 1 where values share a character. In 21 43 65, read
    // as 12-bit fields, 0x43 feeds both analog values, so its span is index 0, link 2.
    LONG valueLink;
};

// One frame taken through CheckFrame and then DecodeFrame, with what each must report. A row whose
// decodeStatus is FS_UNKNOWN gets only its status, flags and length checked, so values and spans
// listed there would go unnoticed.
struct FrameCase {
    const char* name;
    // The order matters, because matched is an index into this list and equal scores go to the
    // earlier exchange. In the tie row, entries 1 and 2 both fit 10 20 and entry 1 is expected.
    std::vector<std::vector<CKTExchangeElement>> exchanges;
    // Each character becomes exactly one span. An optional second member holds the error flags it
    // was received with, and these must reappear on that span alone.
    std::vector<RxChar> chars;
    // FALSE means more characters may follow, so a short frame yields FS_UNKNOWN. TRUE means the
    // data has ended, so the same frame is decoded from what is there and reports CEF_INCOMPLETE
    // if its length field promised more.
    BOOL complete;
    // Called without a check for being empty, and an empty std::function throws when called, so
    // rows with nothing to set pass NoSetup.
    std::function<void(CProtocol&)> setup;
    // Can be FS_COMPLETE although decoding fails later: choosing an exchange does not prove the
    // length, the check code or the character flags.
    FrameStatus checkStatus;   // CheckFrame
    int matched;               // index of the exchange chosen; -1 none
    FrameStatus decodeStatus;  // DecodeFrame
    // The flags of all characters joined, plus those of the frame. One character with CEF_PARITY
    // and another with CEF_FRAMING give both bits here.
    DWORD errorFlags;
    std::vector<ExpectedValue> values;
    std::vector<ExpectedSpan> spans = {};  // empty: not compared
    // With a length field this is the field plus m_lenBias: 3 + 2 = 5, even if only 3 characters
    // are there. An impossible total, such as 3 - 10 or 255 + 300000, falls back to the 3
    // characters received. An open frame without a length asks for one more than it has.
    int length = -1;                       // -1: not compared
};

void NoSetup(CProtocol&) {}

// Fields taken from the low end of the words, the first word lowest.
void LowEndFirst(CProtocol& p) {
    // Puts the first word lowest: 21 43 65 becomes 0x654321, from which 12-bit fields come out as
    // 0x321 and then 0x654.
    p.m_flags |= PF_LOW_WORD_FIRST;
    // Needed together with the word order above, since this one governs the end the fields are cut
    // from. The digital row sets neither, and its 0xA5 gives 0xA before 0x5.
    p.m_accumulator.m_lsbFirst = TRUE;
}

// A function-local static is built on first use, so the table is ready however early the suite
// instantiation asks for its size. The reference stays valid for the whole run.
const std::vector<FrameCase>& Cases() {
    // clang-format off
    static const std::vector<FrameCase> cases = {
        {"constants with a parameter, then data",
         {{El(0, ET_CONSTANT, 0x00, kRtu), El(0, ET_CONSTANT, 0x03), El(0, ET_DATA)}},
         {{0x05}, {0x03}, {0x2A}}, TRUE, NoSetup, FS_COMPLETE, 0, FS_COMPLETE, 0,
         {{ET_CONSTANT, 5}, {ET_CONSTANT, 3}, {ET_DATA, 0x2A}},
         {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}}},
        {"a score tie goes to the first exchange of the list",
         {{El(0, ET_CONSTANT, 0x10, kRtu), El(0, ET_DATA)}, {El(0, ET_CONSTANT, 0x10), El(0, ET_DATA)},
          {El(0, ET_CONSTANT, 0x10), El(0, ET_CONSTANT, 0x20)}},
         {{0x10}, {0x20}}, TRUE, NoSetup, FS_COMPLETE, 1, FS_COMPLETE, 0,
         {{ET_CONSTANT, 0x10}, {ET_DATA, 0x20}}, {}},
        {"an exchange without a length element takes all stored words",
         {{El(0, ET_CONSTANT, 0x01), El(0, ET_DATA, 0, 0, 0)}},
         {{0x01}, {0xAA}, {0xBB}, {0xCC}}, TRUE,
         [](CProtocol& p) { p.m_lenLoc = 2; p.m_lenWords = 1; },
         FS_COMPLETE, 0, FS_COMPLETE, 0,
         {{ET_CONSTANT, 1}, {ET_DATA, 0xAA}, {ET_DATA, 0xBB}, {ET_DATA, 0xCC}}, {}, 4},
        {"without a length element an open frame waits for its end",
         {{El(0, ET_CONSTANT, 0x01), El(0, ET_DATA, 0, 0, 0)}},
         {{0x01}, {0xAA}}, FALSE,
         [](CProtocol& p) { p.m_lenLoc = 2; p.m_lenWords = 1; },
         FS_COMPLETE, 0, FS_UNKNOWN, 0, {}, {}, 3},
        {"the length field completes the frame",
         {{El(0, ET_CONSTANT, 0x01), El(0, ET_CONSTANT, 0, kLength), El(0, ET_DATA, 0, 0, 0)}},
         {{0x01}, {0x03}, {0xAA}, {0xBB}, {0xCC}}, FALSE,
         [](CProtocol& p) { p.m_lenLoc = 2; p.m_lenWords = 1; p.m_lenBias = 2; },
         FS_COMPLETE, 0, FS_COMPLETE, 0,
         {{ET_CONSTANT, 1}, {ET_CONSTANT, 3}, {ET_DATA, 0xAA}, {ET_DATA, 0xBB}, {ET_DATA, 0xCC}}, {}, 5},
        {"a frame shorter than its length field asks for the rest",
         {{El(0, ET_CONSTANT, 0x01), El(0, ET_CONSTANT, 0, kLength), El(0, ET_DATA, 0, 0, 0)}},
         {{0x01}, {0x03}, {0xAA}}, FALSE,
         [](CProtocol& p) { p.m_lenLoc = 2; p.m_lenWords = 1; p.m_lenBias = 2; },
         FS_COMPLETE, 0, FS_UNKNOWN, 0, {}, {}, 5},
        {"a frame cut short by the end of data keeps what came",
         {{El(0, ET_CONSTANT, 0x01), El(0, ET_CONSTANT, 0, kLength), El(0, ET_DATA, 0, 0, 0)}},
         {{0x01}, {0x03}, {0xAA}}, TRUE,
         [](CProtocol& p) { p.m_lenLoc = 2; p.m_lenWords = 1; p.m_lenBias = 2; },
         FS_COMPLETE, 0, FS_ERROR, CEF_INCOMPLETE,
         {{ET_CONSTANT, 1}, {ET_CONSTANT, 3}, {ET_DATA, 0xAA}}, {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}}},
        {"a length shorter than the header ends the frame as an error",
         {{El(0, ET_CONSTANT, 0x01), El(0, ET_CONSTANT, 0, kLength), El(0, ET_DATA, 0, 0, 0)}},
         {{0x01}, {0x03}, {0xAA}}, FALSE,
         [](CProtocol& p) { p.m_lenLoc = 2; p.m_lenWords = 1; p.m_lenBias = -10; },
         FS_COMPLETE, 0, FS_ERROR, CEF_INCOMPLETE,
         {{ET_CONSTANT, 1}, {ET_CONSTANT, 3}, {ET_DATA, 0xAA}}, {}, 3},
        {"a length beyond any frame ends the frame as an error",
         {{El(0, ET_CONSTANT, 0x01), El(0, ET_CONSTANT, 0, kLength), El(0, ET_DATA, 0, 0, 0)}},
         {{0x01}, {0xFF}, {0xAA}}, FALSE,
         [](CProtocol& p) { p.m_lenLoc = 2; p.m_lenWords = 1; p.m_lenBias = 300000; },
         FS_COMPLETE, 0, FS_ERROR, CEF_INCOMPLETE,
         {{ET_CONSTANT, 1}, {ET_CONSTANT, 0xFF}, {ET_DATA, 0xAA}}, {}, 3},
        {"parity and framing errors stay with their characters",
         {{El(0, ET_CONSTANT, 0x05), El(0, ET_DATA), El(0, ET_DATA)}},
         {{0x05}, {0x11, CEF_PARITY}, {0x22, CEF_FRAMING}}, TRUE, NoSetup, FS_COMPLETE, 0, FS_ERROR,
         CEF_PARITY | CEF_FRAMING, {{ET_CONSTANT, 5}, {ET_DATA, 0x11}, {ET_DATA, 0x22}},
         {{0, 0, 1}, {CEF_PARITY, 1, 1}, {CEF_FRAMING, 2, 1}}},
        {"a frame of no exchange is kept as unknown data",
         {{El(0, ET_CONSTANT, 0x05)}},
         {{0x07}, {0x08, CEF_PARITY}}, TRUE, NoSetup, FS_UNKNOWN, -1, FS_ERROR, CEF_PARITY,
         {{ET_UNMATCHED, 0}}, {{0, 0, 1}, {CEF_PARITY, 0, 1}}},
        {"an open frame of no exchange waits for its end",
         {{El(0, ET_CONSTANT, 0x05)}},
         {{0x07}, {0x08}}, FALSE, NoSetup, FS_UNKNOWN, -1, FS_UNKNOWN, 0, {}, {}, 3},
        {"the check code is verified and its characters marked",
         {{El(0, ET_CONSTANT, 0x05), El(0, ET_DATA)}},
         {{0x05}, {0x2A}, {0x2F}}, TRUE, NoSetup, FS_COMPLETE, 0, FS_COMPLETE, 0,
         {{ET_CONSTANT, 5}, {ET_DATA, 0x2A}}, {{0, 0, 1}, {0, 1, 1}, {CEF_CHECK_CHARACTER, 2, 0}}},
        {"a wrong check code marks the check characters",
         {{El(0, ET_CONSTANT, 0x05), El(0, ET_DATA)}},
         {{0x05}, {0x2A}, {0x00}}, TRUE, NoSetup, FS_COMPLETE, 0, FS_ERROR, CEF_CHECK_CODE,
         {{ET_CONSTANT, 5}, {ET_DATA, 0x2A}},
         {{0, 0, 1}, {0, 1, 1}, {CEF_CHECK_CHARACTER | CEF_CHECK_CODE, 2, 0}}},
        {"an optional element that is not there is passed over",
         {{El(0, ET_CONSTANT, 0x01), El(0, ET_OPTIONAL, 0x99), El(0, ET_DATA)}},
         {{0x01}, {0x2A}}, TRUE, NoSetup, FS_COMPLETE, 0, FS_COMPLETE, 0, {{ET_CONSTANT, 1}, {ET_DATA, 0x2A}}},
        {"an optional element that is there is decoded",
         {{El(0, ET_CONSTANT, 0x01), El(0, ET_OPTIONAL, 0x99), El(0, ET_DATA)}},
         {{0x01}, {0x99}, {0x2A}}, TRUE, NoSetup, FS_COMPLETE, 0, FS_COMPLETE, 0,
         {{ET_CONSTANT, 1}, {ET_OPTIONAL, 0x99}, {ET_DATA, 0x2A}}},
        {"two digital fields in one character, high end first",
         {{El(0, ET_CONSTANT, 0x01), El(0, ET_DIGITAL, 0, 0, 2)}},
         {{0x01}, {0xA5}}, TRUE, [](CProtocol& p) { p.m_perDi = 4; }, FS_COMPLETE, 0, FS_COMPLETE, 0,
         {{ET_CONSTANT, 1}, {ET_DIGITAL, 0xA}, {ET_DIGITAL, 0x5}}, {{0, 0, 1}, {0, 1, 2}}},
        {"12-bit analog values across 8-bit characters",
         {{El(0, ET_ANALOG, 0, 0, 2), El(0, ET_DATA)}},
         {{0x21}, {0x43}, {0x65}, {0x7E}}, TRUE, [](CProtocol& p) { LowEndFirst(p); p.m_perAi = 12; }, FS_COMPLETE, 0,
         FS_COMPLETE, 0, {{ET_ANALOG, 0x321}, {ET_ANALOG, 0x654}, {ET_DATA, 0x7E}},
         {{0, 0, 1}, {0, 0, 2}, {0, 1, 1}, {0, 2, 1}}},
        {"12-bit analog values in 16-bit words lose no word",
         {{El(0, ET_ANALOG, 0, 0, 4), El(0, ET_DATA)}},
         {{0x4321}, {0x8765}, {0xCBA9}, {0x1234}}, TRUE,
         [](CProtocol& p) {
             // The three words 4321 8765 CBA9 join to 0xCBA987654321, exactly 48 bits, and split
             // into 0x321, 0x654, 0x987 and 0xCBA. The bits left over from one word have to carry
             // into the next field, and 0x1234 must still be there for the data element.
             LowEndFirst(p);
             p.m_wordSize = p.m_dataBits = 16;
             // The accumulator has its own unit size, which has to follow the word size. Left
             // behind, it would not take in whole 16-bit words.
             p.m_accumulator.m_unitBits = 16;
             p.m_perAi = 12;
             p.m_aiType = 7;
         },
         FS_COMPLETE, 0, FS_COMPLETE, 0,
         {{ET_ANALOG, 0x321}, {ET_ANALOG, 0x654}, {ET_ANALOG, 0x987}, {ET_ANALOG, 0xCBA}, {ET_DATA, 0x1234}}},
        {"a repeat group without a count runs to the end of the data",
         {{El(0, ET_CONSTANT, 0x01), El(0, ET_REPEAT, 1, 0, 0), El(0, ET_PULSE)}},
         {{0x01}, {0x03}, {0x04}, {0x05}}, TRUE, [](CProtocol& p) { p.m_perPi = 8; }, FS_COMPLETE, 0,
         FS_COMPLETE, 0, {{ET_CONSTANT, 1}, {ET_PULSE, 3}, {ET_PULSE, 4}, {ET_PULSE, 5}}},
        {"the function code goes first among the values",
         {{El(0, ET_CONSTANT, 0x00, kRtu), El(0, ET_CONSTANT, 0x03), El(0, ET_DATA)}},
         {{0x05}, {0x03}, {0x2A}}, TRUE, [](CProtocol& p) { p.m_funcIndex = 2; }, FS_COMPLETE, 0, FS_COMPLETE, 0,
         {{ET_CONSTANT, 3}, {ET_CONSTANT, 5}, {ET_DATA, 0x2A}}, {{0, 1, 1}, {0, 0, 1}, {0, 2, 1}}},
        {"MCD states and changes by the bit offset",
         {{El(0, ET_CONSTANT, 0x01), El(0, ET_MCD), El(0, ET_DATA)}},
         {{0x01}, {0xF0}, {0x0F}, {0x2A}}, TRUE, [](CProtocol& p) { p.m_mcdBitOffset = 8; }, FS_COMPLETE, 0,
         FS_COMPLETE, 0, {{ET_CONSTANT, 1}, {ET_MCD, 0x0F'0000'00F0ull}, {ET_DATA, 0x2A}}},
        {"an MCD bit offset of 0 decodes no points and goes on",
         {{El(0, ET_CONSTANT, 0x01), El(0, ET_MCD), El(0, ET_DATA)}},
         {{0x01}, {0xF0}, {0x0F}, {0x2A}}, TRUE, NoSetup, FS_COMPLETE, 0, FS_COMPLETE, 0,
         {{ET_CONSTANT, 1}, {ET_MCD, 0}, {ET_DATA, 0x2A}}},
    };
    // clang-format on
    return cases;
}

// The parameter is an index into Cases() rather than the row itself, so the test and the name
// generator look up the same row.
class FrameTableTest : public ::testing::TestWithParam<size_t> {};

// Uses one protocol object for both calls, and hands the direction, exchange, element index and
// length that CheckFrame leaves behind on to DecodeFrame.
TEST_P(FrameTableTest, ChecksAndDecodes) {
    const FrameCase& c = Cases()[GetParam()];
    SCOPED_TRACE(c.name);
    // The row's name selects the protocol: the text "check code" in it turns on LRC checking.
    // Renaming a row can therefore change what it tests. In the good row, 0x2F is the check
    // character for 05 2A.
    const bool checked = std::string(c.name).find("check code") != std::string::npos;
    std::unique_ptr<CProtocol> p = checked ? std::make_unique<LrcProtocol>() : std::make_unique<CProtocol>();
    // A default for rows without a length field. It has to come before setup, which replaces it
    // with 2 in the rows that have one.
    p->m_lenLoc = -1;
    p->m_pointSpcl = 2;
    c.setup(*p);
    ComponentList components = Components();
    // Owns the exchanges, as ExchangeList holds plain pointers. Both must outlive the two calls
    // below, because the chosen exchange is one of these pointers.
    std::vector<std::unique_ptr<CKTExchange>> owned;
    ExchangeList exchanges;
    for (const auto& elements : c.exchanges) {
        owned.push_back(std::make_unique<CKTExchange>(3));
        for (const CKTExchangeElement& e : elements) owned.back()->AddElement(e);
        exchanges.push_back(owned.back().get());
    }
    // Built after setup because the records are made for this protocol, whose word size and data
    // bits a row may have changed.
    const CQorBitArray records = kxtest::Records(*p, c.chars);

    int direction = 0;
    CKTExchange* exchange = nullptr;
    int elementIndex = 0;
    int length = 0;
    EXPECT_EQ(p->CheckFrame(records, &exchanges, components, direction, exchange, elementIndex, length), c.checkStatus);
    // A row with matched = -1 expects a null exchange. DecodeFrame is still called with it, and
    // keeps the characters as a single ET_UNMATCHED value.
    EXPECT_EQ(exchange, c.matched < 0 ? nullptr : exchanges[static_cast<size_t>(c.matched)]);

    CKTMessage message;
    DWORD errorFlags = 0;
    const FrameStatus status =
        p->DecodeFrame(records, c.complete, exchange, elementIndex, components, direction, message, errorFlags, length);
    EXPECT_EQ(status, c.decodeStatus);
    EXPECT_EQ(errorFlags, c.errorFlags);
    if (c.length >= 0) {
        EXPECT_EQ(length, c.length);
    }
    if (status == FS_UNKNOWN) return;  // an open frame: the message is not finished

    // An assertion rather than an expectation: the loop below indexes the message by the expected
    // count, which would run past the end of a shorter message.
    ASSERT_EQ(message.GetValueCount(), c.values.size());
    for (size_t i = 0; i < c.values.size(); ++i) {
        const MessageValue& v = message.GetValues()[i];
        EXPECT_EQ(v.kind, c.values[i].kind) << "value " << i;
        EXPECT_EQ(v.value.GetValue(), c.values[i].value) << "value " << i;
    }
    // Every character is in the message, whatever was decoded.
    EXPECT_EQ(message.GetSpanCount(), c.chars.size());
    // Also bounded by the real span count, since a mismatch above does not stop the test. Rows
    // with no spans listed skip the loop.
    for (size_t i = 0; i < c.spans.size() && i < message.GetSpanCount(); ++i) {
        const MessageSpan& s = message.GetSpans()[i];
        // Spans stand in the order of arrival, so span i must hold the value of character i, even
        // when the values have been reordered.
        EXPECT_EQ(s.rawLow, static_cast<LONG>(c.chars[i].value)) << "span " << i;
        EXPECT_EQ(s.flags, c.spans[i].flags) << "span " << i;
        EXPECT_EQ(s.valueIndex, c.spans[i].valueIndex) << "span " << i;
        EXPECT_EQ(s.valueLink, c.spans[i].valueLink) << "span " << i;
    }
    // Each value's spans are those linked to it.
    for (size_t i = 0; i < message.GetValueCount(); ++i) {
        const MessageValue& v = message.GetValues()[i];
        // The reverse direction of the link: a value names its spans as a start and a count, and
        // each span's range must contain that value. With 01 A5 in 4-bit digitals, span 1 has
        // index 1 and link 2, so it covers values 1 and 2.
        for (LONG s = v.firstSpan; s < v.firstSpan + v.spanCount; ++s) {
            const MessageSpan& span = message.GetSpans()[static_cast<size_t>(s)];
            if (span.valueLink == 0) continue;  // a check-code character under unknown data
            EXPECT_LE(span.valueIndex, static_cast<LONG>(i)) << "value " << i << " span " << s;
            EXPECT_GT(span.valueIndex + span.valueLink, static_cast<LONG>(i)) << "value " << i << " span " << s;
        }
    }
}

// Makes one test per table row, so a new row needs no further registration.
INSTANTIATE_TEST_SUITE_P(Frames, FrameTableTest, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // be unique within the suite. Two row names that differ only in
                             // punctuation or spaces would collide here.
                             std::string name = Cases()[info.param].name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace

namespace {

// DecodeFrame of a whole frame in one call.
struct Decoded {
    FrameStatus status = FS_UNKNOWN;
    // Goes in as the first element to decode and comes out as the one after the last element used,
    // ready for the next direction of the same exchange.
    int elementIndex = 0;
    int length = 0;
    DWORD errorFlags = 0;
    CKTMessage message;
};

// Skips CheckFrame: the caller names the exchange and where in it to start. A response is decoded
// with direction 1 and the element index its request ended at.
Decoded Decode(CProtocol& p, const CQorBitArray& records, CKTExchange* exchange, BOOL complete, int direction = 0,
               int elementIndex = 0) {
    // An empty list, so the exchanges decoded this way must not carry addl bits.
    static ComponentList components;
    Decoded d;
    d.elementIndex = elementIndex;
    d.status = p.DecodeFrame(records, complete, exchange, d.elementIndex, components, direction, d.message,
                             d.errorFlags, d.length);
    return d;
}

TEST(RecordTest, IncompleteLastRecordHoldsNoWord) {
    CProtocol p;
    CQorBitArray records = kxtest::Records(p, {{0x05}, {0x2A}});
    UINT position = static_cast<UINT>(records.GetBitLength());
    // Written at the end of the second record, so the record bits are longer than two records but
    // shorter than three. Words must be counted by whole records only.
    ASSERT_TRUE(records.WriteBitsLsbFirst(0x77, &position, 16));  // part of a third record
    // Starts at the second word. A successful read moves the index on, and the failed one leaves
    // it at 2, so a later read can resume there.
    int index = 1;
    ReceivedWord w;
    EXPECT_TRUE(p.ReadNextWord(records, index, w));
    EXPECT_EQ(w.word, 0x2Au);
    EXPECT_FALSE(p.ReadNextWord(records, index, w));
    EXPECT_EQ(index, 2);

    // The frame has two words: it waits for the third, and at the end of the
    // data it is decoded without it.
    auto exchange = kxtest::Exchange("x", {El(0, ET_CONSTANT, 0x05), El(0, ET_DATA), El(0, ET_DATA)});
    const Decoded open = Decode(p, records, exchange.get(), FALSE);
    EXPECT_EQ(open.status, FS_UNKNOWN);
    // The length wanted, not the length present: two whole words are there and the third element
    // needs one more.
    EXPECT_EQ(open.length, 3);
    const Decoded ended = Decode(p, records, exchange.get(), TRUE);
    // The absent last element gives neither a value nor an error here, unlike a frame that ends
    // short of its own length field.
    EXPECT_EQ(ended.status, FS_COMPLETE);
    EXPECT_EQ(ended.message.GetValueCount(), 2u);
    EXPECT_EQ(ended.message.GetSpanCount(), 2u);
}

TEST(RecordTest, RequestThenResponseOfOneExchange) {
    CProtocol p;
    // Counts from 1, so this is the second word: 0x03 in the request and 0x83 in the response.
    p.m_funcIndex = 2;
    p.m_funcMask = 0x7F;
    auto exchange = kxtest::Exchange("x", {El(0, ET_CONSTANT, 0x01), El(0, ET_CONSTANT, 0x03), El(1, ET_CONSTANT, 0x01),
                                           El(1, ET_CONSTANT, 0x83), El(1, ET_DATA)});
    // The request goes first because it leaves two things for the response: m_requestFunction in
    // the protocol and the element index 2.
    const Decoded request = Decode(p, kxtest::Records(p, {{0x01}, {0x03}}), exchange.get(), TRUE);
    EXPECT_EQ(request.status, FS_COMPLETE);
    EXPECT_EQ(request.elementIndex, 2);  // the response elements follow
    EXPECT_EQ(request.message.GetCode(), 3);
    EXPECT_EQ(p.m_requestFunction, 3);

    const CQorBitArray received = kxtest::Records(p, {{0x01}, {0x83}, {0x2A}});
    const Decoded response = Decode(p, received, exchange.get(), TRUE, 1, 2);
    EXPECT_EQ(response.status, FS_COMPLETE);
    // Two request elements and three response elements, so decoding ends one past the last of the
    // five.
    EXPECT_EQ(response.elementIndex, 5);
    EXPECT_EQ(response.message.GetCode(), 3);  // 0x83 under the function mask
    EXPECT_EQ(p.m_responseFunction, 3);
    ASSERT_EQ(response.message.GetValueCount(), 3u);
    EXPECT_EQ(response.message.GetValues()[0].value.GetValue(), 0x83u);  // the function code first

    // A response that carries no function code of its own is labelled with
    // the request's.
    p.m_funcIndex = 2 | FI_RESPONSE_NO_CODE;
    // Set to 5 so that it differs from the 3 that 0x83 gives under the mask. A code of 5 can then
    // come only from the request.
    p.m_requestFunction = 5;
    const Decoded labelled = Decode(p, received, exchange.get(), TRUE, 1, 2);
    EXPECT_EQ(labelled.status, FS_COMPLETE);
    EXPECT_EQ(labelled.message.GetCode(), 5);
    EXPECT_EQ(labelled.message.GetValues()[1].value.GetValue(), 0x83u);  // in frame order
}

TEST(RecordTest, NoFrameStartKeepsTheCharacters) {
    struct NoStart : CProtocol {
        // Reports no frame start but moves start to 2, as if the first two of the three characters
        // had been passed over.
        FrameStart FindFrameStart(const CQorBitArray&, int, int& start) override {
            start = 2;
            return FrameStart::NotFound;
        }
    } p;
    const CQorBitArray records = kxtest::Records(p, {{0x01}, {0x02}, {0x03}});
    ComponentList components;
    CKTExchange* ex = nullptr;
    int elementIndex = 0;
    int length = 0;
    int direction = 0;
    EXPECT_EQ(p.CheckFrame(records, nullptr, components, direction, ex, elementIndex, length), FS_ERROR);
    DWORD errorFlags = 0;
    CKTMessage message;
    // The exchange is still null and the data has ended, yet the result is an error rather than an
    // unknown frame.
    EXPECT_EQ(p.DecodeFrame(records, TRUE, ex, elementIndex, components, 0, message, errorFlags, length), FS_ERROR);
    EXPECT_EQ(errorFlags, DWORD(CEF_INCOMPLETE));
    // As many spans as start says were passed over, so the third character is not part of this
    // message.
    EXPECT_EQ(message.GetSpanCount(), 2u);
}

// Calls the character readers directly. They share index and remaining as cursors, so the reads
// below depend on one another and have to stay in this order.
TEST(CharacterReadTest, CharactersIntoOneValueInEitherOrder) {
    CProtocol p;
    const CQorBitArray records = kxtest::Records(p, {{0x12}, {0x34, CEF_PARITY}, {0x56}});
    for (const bool lowFirst : {false, true}) {
        p.m_flags = lowFirst ? DWORD(PF_LOW_WORD_FIRST) : 0u;
        CKTMessage message;
        WordList words;
        DWORD errorFlags = 0;
        int index = 0;
        int remaining = 3;
        // The parity error of the second character makes the status FS_ERROR, but the value is
        // still built from both characters and stored.
        EXPECT_EQ(p.ReadCharsIntoMessage(records, index, message, words, errorFlags, remaining, 2, PT_AI), FS_ERROR);
        EXPECT_EQ(errorFlags, DWORD(CEF_PARITY));
        EXPECT_EQ(remaining, 1);
        // The words are listed in order of arrival for both settings. Only the way they combine
        // changes: 12 34 gives 0x1234, or 0x3412 with the low word first.
        EXPECT_EQ(words, (WordList{0x12, 0x34}));
        ASSERT_EQ(message.GetValueCount(), 1u);
        const MessageValue& v = message.GetValues()[0];
        EXPECT_EQ(v.value.GetValue(), lowFirst ? 0x3412u : 0x1234u);
        EXPECT_EQ(v.kind, ET_DATA);
        EXPECT_EQ(v.format, DSP_POSITIVE);
        EXPECT_EQ(v.key.Get(PointKey::PointType), PT_AI);
        EXPECT_EQ(v.firstSpan, 0);
        EXPECT_EQ(v.spanCount, 2);

        ULONGLONG value = 0;
        // Asks for two characters with one left. High word first, 0x56 keeps the upper place and
        // gives 0x5600; low word first it is simply 0x56.
        EXPECT_EQ(p.ReadCharsValue(records, index, message, words, errorFlags, remaining, 2, value), FS_ERROR);
        EXPECT_EQ(value, lowFirst ? 0x56u : 0x5600u);  // fewer characters than asked for
        // Nothing remains, which is reported as FS_UNKNOWN and not as an error.
        EXPECT_EQ(p.ReadCharValue(records, index, message, words, errorFlags, remaining, value), FS_UNKNOWN);
    }
}

// Line bits of stamped octets, least significant bit first, as the capture
// and adapter ports keep them.
FrameState LineBits(std::initializer_list<BYTE> octets) {
    FrameState frame(64);
    UINT cursor = 0;
    WORD stamp = 100;
    // Each octet gets its own stamp, counting from 100, so a stamp found later tells which octet a
    // bit came from.
    for (BYTE b : octets) frame.WriteBitsLsbFirst(b, &cursor, 8, stamp++);
    return frame;
}

// Characters of 12 bits do not line up with the octets that carry them, so this covers finding the
// frame, cutting characters across octet borders and keeping the position for later bits.
TEST(BitStreamTest, CharactersFromLineBitsAfterIdleBits) {
    CProtocol p;
    p.m_startBits = 0;  // the base reads every bit of a character as data
    p.m_dataBits = 12;  // 12-bit characters, one 8-bit word each
    ComponentList components;
    auto exchange = kxtest::Exchange("x", {El(0, ET_CONSTANT, 0x10), El(0, ET_DATA)});
    ExchangeList exchanges{exchange.get()};
    // Idle octet, characters 0x010 and 0x02A, then 8 bits of a third.
    FrameState frame = LineBits({0xFF, 0x10, 0xA0, 0x02, 0x55});
    BOOL frameEnd = FALSE;
    int direction = 0;
    CKTExchange* ex = nullptr;
    int elementIndex = 0;
    int length = 0;
    EXPECT_EQ(p.CheckBitStreamFrame(frame, frameEnd, &exchanges, components, direction, ex, elementIndex, length),
              FS_COMPLETE);
    EXPECT_EQ(ex, exchange.get());
    // The 8 idle bits and two characters of 12 bits make 32. The second character spans octets:
    // the upper half of 0xA0 gives its low four bits and 0x02 the rest, 0x02A.
    EXPECT_EQ(frame.FramingState()[0], 32u);  // the third character is not all there
    EXPECT_EQ(p.WordCountFromRecordBits(frame.CharRecords().GetBitLength()), 2);
    // The frame starts at bit 8, in the second octet, and the octets are stamped 100, 101 and so
    // on.
    EXPECT_EQ(frame.FramingState()[2], 101u);  // the stamp of the frame's first bit

    CKTMessage message;
    DWORD errorFlags = 0;
    EXPECT_EQ(p.DecodeBitStreamFrame(frame, FALSE, ex, elementIndex, components, direction, message, errorFlags,
                                     length),
              FS_COMPLETE);
    ASSERT_EQ(message.GetValueCount(), 2u);
    EXPECT_EQ(message.GetValues()[1].value.GetValue(), 0x2Au);
    // Two of the five words are held, so three more characters are needed, counted from bit 32: 36
    // + 32 = 68.
    EXPECT_EQ(p.GetNeededBits(5, frame, 0), 12 * 3 + 32);
    // Even when more words are held than asked for, at least one further character is requested:
    // 12 + 32 = 44.
    EXPECT_EQ(p.GetNeededBits(1, frame, 0), 12 * 1 + 32);

    // Only idle bits: no frame yet, and the idle bits are passed.
    FrameState idle = LineBits({0xFF, 0xFF});
    CKTExchange* none = nullptr;
    EXPECT_EQ(p.CheckBitStreamFrame(idle, frameEnd, &exchanges, components, direction, none, elementIndex, length),
              FS_MORE_DATA);
    // Both idle octets are consumed although no frame was found, so the next call does not look at
    // them again.
    EXPECT_EQ(idle.FramingState()[0], 16u);
}

}  // namespace

namespace {

// The frames of the receive-path benchmark decode as the exchange they were
// made for, at every length, however the characters arrive.
TEST(GenericLineTest, FramesDecodeAsTheirExchange) {
    kxtest::GenericLine line(50);
    // The records and the message are reused for every frame. The span counts below therefore also
    // show that nothing of an earlier, longer frame stays behind.
    CQorBitArray records;
    CKTMessage message;
    // From the shortest frame, 5 characters with no data, up to 800. The exchanges are the first,
    // one from the middle and the last of the 50.
    for (int length : {5, 6, 8, 9, 33, 800}) {
        for (int exchange : {0, 17, 49}) {
            SCOPED_TRACE(::testing::Message() << "length " << length << " exchange " << exchange);
            const std::vector<RxChar> frame = line.Frame(exchange, length, static_cast<unsigned>(length));
            const kxtest::Received r =
                kxtest::Receive(line.protocol, records, &line.exchanges, line.components, frame, message);
            EXPECT_EQ(r.status, FS_COMPLETE);
            EXPECT_EQ(r.exchange, line.exchanges[static_cast<size_t>(exchange)]);
            EXPECT_EQ(message.GetSpanCount(), frame.size());
            EXPECT_EQ(message.GetCode(), exchange);
            EXPECT_EQ(message.GetParamValue(0), static_cast<LONG>(kxtest::GenericLine::kStation));
            EXPECT_EQ(message.GetParamValue(1), length - 5);
            // Function code first, station, the length of two octets (one
            // value), then three words per analog and digital pair.
            const int data = length - 5;
            // Three values come before the data, and each three words add an analog of two words
            // and a digital of one. For length 33 the data is 28 words: nine pairs, so 3 + 18 = 21
            // values, and the one word over gives a span but no value.
            ASSERT_EQ(message.GetValueCount(), static_cast<UINT>(3 + 2 * (data / 3) + (data % 3 == 2 ? 1 : 0)));
            EXPECT_EQ(message.GetValues()[0].value.GetValue(), static_cast<ULONGLONG>(exchange));
            if (data >= 3) {
                const MessageValue& analog = message.GetValues()[3];
                EXPECT_EQ(analog.kind, ET_ANALOG);
                // The data starts after four header characters, and the first analog is two octets
                // with the low one first.
                const auto raw = static_cast<ULONGLONG>(frame[4].value | frame[5].value << 8);
                // Only the low 16 bits are compared, because a signed reading below zero would
                // have its upper bits set in the 64-bit value.
                EXPECT_EQ(static_cast<ULONGLONG>(analog.value.GetInt64()) & 0xFFFF, raw);
            }
        }
    }
    // A damaged check code, and a frame whose line went quiet early.
    std::vector<RxChar> damaged = line.Frame(3, 12, 1);
    // Flips one bit in the last character, which is the check character, so the data stays as made
    // and only CEF_CHECK_CODE is expected.
    damaged.back().value ^= 0x40;
    kxtest::Received r = kxtest::Receive(line.protocol, records, &line.exchanges, line.components, damaged, message);
    EXPECT_EQ(r.status, FS_ERROR);
    EXPECT_EQ(r.errorFlags, DWORD(CEF_CHECK_CODE));
    std::vector<RxChar> cut = line.Frame(3, 12, 1);
    // Keeps 7 of 12 characters, fewer than the length field promises. Only CEF_INCOMPLETE is
    // expected: the missing check character must not count as a wrong one as well.
    cut.resize(7);
    r = kxtest::Receive(line.protocol, records, &line.exchanges, line.components, cut, message, 0, TRUE);
    EXPECT_EQ(r.status, FS_ERROR);
    EXPECT_EQ(r.errorFlags, DWORD(CEF_INCOMPLETE));
    EXPECT_EQ(message.GetSpanCount(), 7u);
}

}  // namespace

namespace {

// Characters of two 4-bit words: a character becomes one span, also when
// the exchange ends after its first word.
TEST(RecordTest, CharacterOfTwoWordsIsOneSpan) {
    CProtocol p;
    p.m_wordSize = 4;
    // Set along with the word size so that the accumulator takes in 4-bit words too.
    p.m_accumulator.m_unitBits = 4;
    auto exchange = kxtest::Exchange("x", {El(0, ET_CONSTANT, 0x1), El(0, ET_DATA), El(0, ET_DATA)});
    const CQorBitArray records = kxtest::Records(p, {{0x21}, {0x43}});
    // Three words fill the three elements, so the frame is complete whether or not the data has
    // ended.
    for (const BOOL complete : {FALSE, TRUE}) {
        const Decoded d = Decode(p, records, exchange.get(), complete);
        EXPECT_EQ(d.status, FS_COMPLETE);
        const CKTMessage& message = d.message;
        ASSERT_EQ(message.GetValueCount(), 3u);
        // The low half of a character comes first: 21 43 reads as 1, 2, 3, 4. The fourth word has
        // no element and makes no value.
        EXPECT_EQ(message.GetValues()[2].value.GetValue(), 3u);
        ASSERT_EQ(message.GetSpanCount(), 2u);
        EXPECT_EQ(message.GetSpans()[0].valueIndex, 0);
        // The first character holds the words of values 0 and 1, so its one span links to both.
        EXPECT_EQ(message.GetSpans()[0].valueLink, 2);
        EXPECT_EQ(message.GetSpans()[1].valueIndex, 2);
        EXPECT_EQ(message.GetSpans()[1].valueLink, 1);
        EXPECT_EQ(message.GetValues()[2].firstSpan, 1);
        EXPECT_EQ(message.GetValues()[2].spanCount, 1);
    }
}

}  // namespace
