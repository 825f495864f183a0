// Frames through the receive path: CheckFrame picks the exchange, DecodeFrame
// turns the characters into values and spans.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "core/exchange.h"
#include "core/message.h"
#include "engine/protocol.h"
#include "support/receive_fixtures.h"

namespace {

using kxtest::El;
using kxtest::Param;
using kxtest::RxChar;

// Parameters of the frames below: RTU address (part of the point identity),
// a point number, and the frame length (the last parameter).
ComponentList Components() {
    return {Param(0xFF, {0}, CKTComponent::kAttrPointId), Param(0xFF), Param(0xFF)};
}
// An addl bit is the position of a parameter in Components(): bit 0 is the first, bit 2 the third.
// Reordering that list means changing these masks too.
constexpr LONGLONG kRtu = 0x1;     // addl bit of the RTU address
constexpr LONGLONG kLength = 0x4;  // addl bit of the frame length

// Gives the protocol a check code, so that the last character of a frame is verified and not
// decoded as data. For 0x05 and 0x2A the right check character is 0x2F.
class LrcProtocol : public CProtocol {
public:
    LrcProtocol() { m_security = std::make_unique<CSecurityLRC>(); }
};

// The kind is the element type the value came from, or ET_UNMATCHED for a frame without an
// exchange. The number is what GetValue() returns.
struct ExpectedValue {
    int kind;
    ULONGLONG value;
};

// Describes one received character. It belongs to valueLink values starting at valueIndex: {0, 1,
// 2} means that the character carries bits of values 1 and 2. A link of 0 means that it belongs to
// no value, as with a check character.
struct ExpectedSpan {
    LONG flags;
    LONG valueIndex;
    LONG valueLink;
};

// One frame with its protocol settings, and what both steps of the receive path must make of it.
// The two statuses are separate because CheckFrame can already recognise the exchange from the
// first characters while DecodeFrame still has to wait for the rest.
struct FrameCase {
    const char* name;
    std::vector<std::vector<CKTExchangeElement>> exchanges;
    std::vector<RxChar> chars;
    // TRUE when the end of the data has been seen. With FALSE a frame that is too short gives
    // FS_UNKNOWN and waits; with TRUE the same characters give an error and keep the values
    // decoded so far.
    BOOL complete;
    // Runs after the test has set its defaults, so a case can override them.
    std::function<void(CProtocol&)> setup;
    int checkStatus;   // CheckFrame
    int matched;       // index of the exchange chosen; -1 none
    int decodeStatus;  // DecodeFrame
    DWORD errorFlags;
    std::vector<ExpectedValue> values;
    std::vector<ExpectedSpan> spans = {};  // empty: not compared
    int length = -1;                       // -1: not compared
};

void NoSetup(CProtocol&) {}

// Fields taken from the low end of the words, the first word lowest.
void LowEndFirst(CProtocol& p) {
    // The word order is held in two places, the protocol's flags and the accumulator, and the two
    // have to agree.
    p.m_flags |= PF_LOW_WORD_FIRST;
    p.m_accumulator.m_lsbFirst = TRUE;
}

// The table is built on the first call. The suite is instantiated during static initialisation and
// already needs its size then, which a plain global could not promise to have ready.
const std::vector<FrameCase>& Cases() {
    // In the length cases the field is the second character and the bias is added to it: 3 + 2
    // asks for 5 characters. A bias of -10 gives -7, and one of 300000 with field 0xFF gives
    // 300255; both end the frame as an error with the length set back to the 3 characters stored.
    // Without a length element, a complete frame has the length of its stored characters, and an
    // open one asks for one more than it has, such as 3 after 2.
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
             // Three 16-bit words hold four 12-bit values. With the low word first they form
             // 0xCBA987654321, which is cut from the low end into 0x321, 0x654, 0x987 and 0xCBA.
             // The fourth value ends exactly with the third word, so the data element must get
             // 0x1234 whole.
             LowEndFirst(p);
             // Word size, data bits and accumulator unit change together, since the bits are
             // counted in these units.
             p.m_wordSize = p.m_dataBits = 16;
             p.m_accumulator.m_unitBits = 16;
             p.m_perAi = 12;
             // Unsigned, because 0x987 and 0xCBA have the top bit of the field set and would come
             // out negative in two's complement.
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
    return cases;
}

// The parameter is an index into Cases() and not the case itself.
class FrameTableTest : public ::testing::TestWithParam<size_t> {};

// Runs one row through CheckFrame and then DecodeFrame, handing the exchange, element index,
// direction and length from the first to the second. Afterwards the message is compared from both
// sides: the values and spans against the table, and the links between them against each other.
TEST_P(FrameTableTest, ChecksAndDecodes) {
    const FrameCase& c = Cases()[GetParam()];
    SCOPED_TRACE(c.name);
    // The name of a case decides its protocol class. Renaming a row, or using these words in a new
    // one, changes whether a check code is expected.
    const bool checked = std::string(c.name).find("check code") != std::string::npos;
    std::unique_ptr<CProtocol> p = checked ? std::make_unique<LrcProtocol>() : std::make_unique<CProtocol>();
    // Starts without a length field; the cases that need one set its place in their setup.
    p->m_lenLoc = -1;
    p->m_pointSpcl = 2;
    c.setup(*p);
    ComponentList components = Components();
    // Owns the exchanges for the whole test, while the list holds plain pointers to them. Growth
    // of this vector moves the owning pointers but not the exchanges, so the list stays valid.
    std::vector<std::unique_ptr<CKTExchange>> owned;
    ExchangeList exchanges;
    for (const auto& elements : c.exchanges) {
        // The 3 is the number of parameters and has to match Components().
        owned.push_back(std::make_unique<CKTExchange>(3));
        for (const CKTExchangeElement& e : elements) owned.back()->AddElement(e);
        exchanges.push_back(owned.back().get());
    }
    // Built after the setup, because it is given the protocol and a case may have changed the word
    // size.
    const CQorBitArray records = kxtest::Records(*p, c.chars);

    int direction = 0;
    CKTExchange* exchange = nullptr;
    int elementIndex = 0;
    int length = 0;
    EXPECT_EQ(p->CheckFrame(records, &exchanges, components, direction, exchange, elementIndex, length),
              c.checkStatus);
    // Compares pointers, so an equal exchange at another place in the list would fail. With no
    // match the pointer stays null, and DecodeFrame is still called with it to store the
    // characters as unknown data.
    EXPECT_EQ(exchange, c.matched < 0 ? nullptr : exchanges[static_cast<size_t>(c.matched)]);

    CKTMessage message;
    DWORD errorFlags = 0;
    const int status = p->DecodeFrame(records, c.complete, exchange, elementIndex, components, direction, message,
                                      0, errorFlags, length);
    EXPECT_EQ(status, c.decodeStatus);
    EXPECT_EQ(errorFlags, c.errorFlags);
    // DecodeFrame may change the length that CheckFrame left, so it is compared only now.
    if (c.length >= 0) {
        EXPECT_EQ(length, c.length);
    }
    if (status == FS_UNKNOWN) return;  // an open frame: the message is not finished

    // Stops the test on a mismatch, as the loop below indexes both lists with one counter.
    ASSERT_EQ(message.GetValueCount(), c.values.size());
    for (size_t i = 0; i < c.values.size(); ++i) {
        const MessageValue& v = message.GetValues()[i];
        EXPECT_EQ(v.kind, c.values[i].kind) << "value " << i;
        EXPECT_EQ(v.value.GetValue(), c.values[i].value) << "value " << i;
    }
    // Every character is in the message, whatever was decoded.
    EXPECT_EQ(message.GetSpanCount(), c.chars.size());
    // The count above is checked without stopping, so the loop is bounded by both lists. It does
    // nothing for a case that gives no spans.
    for (size_t i = 0; i < c.spans.size() && i < message.GetSpanCount(); ++i) {
        const MessageSpan& s = message.GetSpans()[i];
        // The character is stored as received, even with a parity or framing error; the error is
        // in the flags alone.
        EXPECT_EQ(s.rawLow, static_cast<LONG>(c.chars[i].value)) << "span " << i;
        EXPECT_EQ(s.flags, c.spans[i].flags) << "span " << i;
        EXPECT_EQ(s.valueIndex, c.spans[i].valueIndex) << "span " << i;
        EXPECT_EQ(s.valueLink, c.spans[i].valueLink) << "span " << i;
    }
    // Each value's spans are those linked to it.
    for (size_t i = 0; i < message.GetValueCount(); ++i) {
        const MessageValue& v = message.GetValues()[i];
        // The reverse of the span table: a value names its characters by first span and count, and
        // each of these must name the value in turn. In the 12-bit case the second character has
        // index 0 and link 2, so it satisfies the check for value 0 and for value 1.
        for (LONG s = v.firstSpan; s < v.firstSpan + v.spanCount; ++s) {
            const MessageSpan& span = message.GetSpans()[static_cast<size_t>(s)];
            if (span.valueLink == 0) continue;  // a check-code character under unknown data
            EXPECT_LE(span.valueIndex, static_cast<LONG>(i)) << "value " << i << " span " << s;
            EXPECT_GT(span.valueIndex + span.valueLink, static_cast<LONG>(i)) << "value " << i << " span " << s;
        }
    }
}

// Takes in new rows of the table by its size, with no list to keep in step.
INSTANTIATE_TEST_SUITE_P(Frames, FrameTableTest, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // The test name is made from the case name. GoogleTest accepts only
                             // letters, digits and underscores and needs the names to be unique,
                             // so two cases must not differ in punctuation alone.
                             std::string name = Cases()[info.param].name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
