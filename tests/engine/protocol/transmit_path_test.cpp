// Frames through the transmit path: exchanges encoded into words, read back
// by the receive path; simulated values, length field, check code, line
// characters, idle fill and forced errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/exchange.h"
#include "core/message.h"
#include "engine/protocol/protocol.h"
#include "support/receive_fixtures.h"

namespace {

using kxtest::El;
using kxtest::Param;
using kxtest::RxChar;

// The words of an encoded word buffer.
WordList WordsOf(CProtocol& p, const CQorBitArray& buffer) {
    WordList words;
    UINT position = 0;
    // GetBitLength is signed. Without the clamp to 0, a negative length would turn into a huge
    // unsigned total and the loop would read far past the buffer.
    const UINT total = static_cast<UINT>(std::max<LONG>(buffer.GetBitLength(), 0));
    while (position < total) {
        ULONGLONG word = 0;
        // The loop relies on ReadWords to move position on past the word it has read; nothing else
        // in the loop does.
        p.ReadWords(buffer, position, 1, word, 0);
        words.push_back(static_cast<INT>(word));
    }
    return words;
}

struct Encoded {
    // Starts out as a failure: the tests take 0 for success and 1 for a frame that could not be
    // built.
    int status = 1;
    WordList words;
    // Goes in as the element to start from and comes out as the element at which encoding stopped.
    int elementIndex = 0;
};

// Runs the word stage alone, without prefix-free shortcuts or line bits: the words come back as
// they stand before TransmitFrame would turn them into line characters. The element index is
// worked on in the result, so the caller's own index stays as it was.
Encoded Encode(CProtocol& p, CKTExchange& exchange, ComponentList& components, int direction = 0, int index = 0,
               const ValueList& special = {}) {
    Encoded e;
    CQorBitArray buffer;
    e.elementIndex = index;
    e.status = p.EncodeExchange(buffer, exchange, e.elementIndex, components, special, direction);
    e.words = WordsOf(p, buffer);
    return e;
}

// Joins the two paths: each encoded word is handed to the receiver as one character, so bit order
// on the line and fill play no part in the round trips.
std::vector<RxChar> Characters(const WordList& words) {
    std::vector<RxChar> chars;
    for (INT w : words) chars.push_back({static_cast<DWORD>(w)});
    return chars;
}

// Fields from the low end of the words, the first word lowest: the order in
// which multi-octet values travel on most lines.
void LowEndFirst(CProtocol& p) {
    // The flag and the accumulator setting are changed together, for encoding and decoding alike.
    // With 8-bit words a 16-bit 0x1234 then travels as 0x34, 0x12.
    p.m_flags |= PF_LOW_WORD_FIRST;
    p.m_accumulator.m_lsbFirst = TRUE;
}

void WordSize(CProtocol& p, int bits) {
    // The word size, the data bits of a character and the accumulator's unit are kept equal here,
    // so that one word fills one character and fields are packed into units of that same size.
    p.m_wordSize = bits;
    p.m_dataBits = bits;
    p.m_accumulator.m_unitBits = static_cast<UINT>(bits);
}

// Takes the element by value and returns the changed copy, so it can be used inside an initializer
// list. The mask marks which states of an MCD element have changed.
CKTExchangeElement WithChanges(CKTExchangeElement e, MatchMask changes) {
    e.SetMatchMask(changes);
    return e;
}

// ---- encode, then decode ------------------------------------------------------------------------

struct DecodedValue {
    int kind;
    // For MCD points this holds two things: the change mask in the upper 32 bits and the states in
    // the lower ones.
    LONGLONG value;
};

struct RoundTrip {
    std::string name;
    // Runs after the test's own defaults, so it may override them.
    std::function<void(CProtocol&)> setup;
    ComponentList components;
    std::vector<CKTExchangeElement> elements;
    // One entry for each component, in the same order; NOT_SET where a parameter has no value.
    ValueList values;                   // the exchange's parameter values
    std::vector<DecodedValue> decoded;  // empty: not compared
    ValueList params = {};              // the decoded parameter values; empty: not compared
    // 0 for the request elements of the exchange, 1 for the response elements; used for encoding
    // and for receiving.
    int direction = 0;
};

// Builds a frame of one constant and then the numbers as analog points. The constant carries the
// format, for example 0xA5 for format 5, and is itself expected back as the first decoded value.
RoundTrip AnalogFormat(int format, int width, std::vector<LONGLONG> numbers) {
    RoundTrip t;
    t.name = "analog format " + std::to_string(format) + " of " + std::to_string(width) + " bits";
    t.setup = [format, width](CProtocol& p) {
        LowEndFirst(p);
        p.m_aiType = format;
        p.m_perAi = width;
        // The widest limits an int can give, so that each number used with this setup lies between
        // them, -16777216 and 1 << 30 included.
        p.m_analogLow = INT_MIN;
        p.m_analogHigh = INT_MAX;
    };
    t.elements.push_back(El(0, ET_CONSTANT, 0xA0 + format));
    t.decoded.push_back({ET_CONSTANT, 0xA0 + format});
    for (LONGLONG n : numbers) {
        t.elements.push_back(El(0, ET_ANALOG, n));
        t.decoded.push_back({ET_ANALOG, n});
    }
    return t;
}

// Works as AnalogFormat does, with 16-bit pulse fields; the leading constant counts from 0xB0
// instead of 0xA0, for example 0xB7 for format 7.
RoundTrip PulseFormat(int format, std::vector<LONGLONG> numbers) {
    RoundTrip t;
    t.name = "pulse format " + std::to_string(format);
    t.setup = [format](CProtocol& p) {
        LowEndFirst(p);
        p.m_piType = format;
        p.m_perPi = 16;
    };
    t.elements.push_back(El(0, ET_CONSTANT, 0xB0 + format));
    t.decoded.push_back({ET_CONSTANT, 0xB0 + format});
    for (LONGLONG n : numbers) {
        t.elements.push_back(El(0, ET_PULSE, n));
        t.decoded.push_back({ET_PULSE, n});
    }
    return t;
}

std::vector<RoundTrip> RoundTrips() {
    // The rows favour the largest and smallest numbers of a format, with small ones beside them.
    // Format 0 is tried from -2048 to 2047 and format 7 from 0 to 4095: both spans hold 4096
    // numbers, as many as 12 bits can tell apart. Format 4 reaches 99 in 12 bits and 999 in 16,
    // one decimal digit more for four more bits.
    std::vector<RoundTrip> cases = {
        // 12-bit fields packed into octets, three to four and a half words.
        AnalogFormat(0, 12, {-2048, 2047, -1}),
        AnalogFormat(1, 12, {-2047, 2047, 5}),
        AnalogFormat(2, 12, {-2047, 2047, 0}),
        AnalogFormat(3, 12, {-2048, 2047, 0}),
        AnalogFormat(4, 12, {-99, 99, 0}),
        AnalogFormat(4, 16, {-999, 999, -7}),
        AnalogFormat(5, 12, {-799, 799, 12}),
        AnalogFormat(6, 12, {-2048, 2047, 0}),
        AnalogFormat(7, 12, {0, 4095, 1}),
        AnalogFormat(8, 12, {-2047, 2048, 0}),
        AnalogFormat(9, 32, {0, -16777216, 12345}),
        AnalogFormat(9, 64, {-1, 1 << 30}),
        PulseFormat(0, {-2, 32767, 0}),
        PulseFormat(5, {9876, 0, 1}),
        PulseFormat(7, {65535, 0, 0x1234}),
    };
    for (DWORD swap : {DWORD(PF_SWAP_HALVES), DWORD(PF_SWAP_OCTETS), DWORD(PF_SWAP_HALVES | PF_SWAP_OCTETS)}) {
        // The four octets of 0x11223344 all differ, so a swap carried out on one side of the path
        // but not on the other gives a different number.
        RoundTrip t = AnalogFormat(0, 32, {0x11223344, -5});
        // The suffix is needed: the three cases would otherwise share the name "analog format 0 of
        // 32 bits", and gtest wants the names within a suite to be unique.
        t.name += swap == PF_SWAP_HALVES   ? " halves swapped"
                  : swap == PF_SWAP_OCTETS ? " octets swapped"
                                           : " both swapped";
        // Replaces the setup that AnalogFormat made, so the format and the analog limits stay at
        // the protocol's defaults here. The flag is captured by value because the loop variable is
        // gone by the time the test runs.
        t.setup = [swap](CProtocol& p) {
            LowEndFirst(p);
            p.m_perAi = 32;
            p.m_flags |= swap;
        };
        cases.push_back(t);
    }
    cases.push_back({"digital, MCD and point data",
                     [](CProtocol& p) {
                         LowEndFirst(p);
                         // The states 0xC3 and the change mask 0x18 each fit into eight bits, so a
                         // field of 16 has room for both. The message returns them as one number,
                         // (0x18 << 32) | 0xC3.
                         p.m_perMcd = 16;
                         p.m_mcdBitOffset = 8;
                     },
                     {},
                     {El(0, ET_CONSTANT, 0x01), El(0, ET_DIGITAL, 0xA5), El(0, ET_DIGITAL, 0x0F),
                      WithChanges(El(0, ET_MCD, 0xC3), 0x18), El(0, ET_POINTS, -3)},
                     {},
                     {{ET_CONSTANT, 1},
                      {ET_DIGITAL, 0xA5},
                      {ET_DIGITAL, 0x0F},
                      {ET_MCD, (0x18LL << 32) | 0xC3},
                      {ET_POINTS, -3}}});
    cases.push_back({"data of two words from the value parameter",
                     [](CProtocol& p) {
                         LowEndFirst(p);
                         // Parameters are numbered from 1 in this setting: 2 picks the second one,
                         // whose 0x1234 becomes the data. The element's own 2 is the width in
                         // words and is not sent. The other two parameters stay NOT_SET on the
                         // receiving side because no element carries them.
                         p.m_valueSpcl = 2;
                     },
                     {Param(0xFF), Param(0xFF), Param(0xFF)},
                     {El(0, ET_CONSTANT, 0x02), El(0, ET_DATA, 2)},
                     {NOT_SET, 0x1234, NOT_SET},
                     {{ET_CONSTANT, 2}, {ET_DATA, 0x1234}},
                     {NOT_SET, 0x1234, NOT_SET}});
    // Parameters in every coding: BCD in the high nibble and a bit counted
    // from the top in the low one; a single bit, complemented in requests,
    // for the point number (offset by the first control point); a signed
    // 16-bit value over two words.
    cases.push_back({"parameters in every coding",
                     [](CProtocol& p) {
                         p.m_pointSpcl = 3;
                         // The point number 105 counts as 105 - 100 = 5. An octet has no bit 105,
                         // so without the offset this parameter could not be coded as a single
                         // bit.
                         p.m_firstCtlPoint = 100;
                     },
                     {Param(0x0F, {-4}, 0, 1), Param(0x0F, {0}, 0, 2), Param(0xFF, {0}, 0, 3 | 0x200),
                      Param(0xFFFF, {0, 8}, 0, 4)},
                     {El(0, ET_CONSTANT, 0, 0x3), El(0, ET_CONSTANT, 0, 0x4), El(0, ET_CONSTANT, 0, 0x8),
                      El(0, ET_CONSTANT, 0, 0x8)},
                     {9, 2, 105, -300},
                     {},
                     {9, 2, 105, -300}});
    // In an octet the two's complement of 0x21 is 0x100 - 0x21 = 0xDF, and complementing 0xDF
    // again gives 0x21. The elements belong to direction 1, so both the encoder and the receiver
    // must be run for the response.
    cases.push_back({"a response's parameter in its two's complement",
                     [](CProtocol&) {},
                     {Param(0xFF, {0}, 0, 0x400)},
                     {El(1, ET_CONSTANT, 0x7E), El(1, ET_CONSTANT, 0, 0x1)},
                     {0x21},
                     {},
                     {0x21},
                     1});
    return cases;
}

class RoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, DecoderReadsBackWhatTheEncoderWrote) {
    const RoundTrip& t = GetParam();
    CProtocol p;
    // These defaults come before the case's setup, which may set them again, as the case with the
    // point number in parameter 3 does.
    p.m_pointSpcl = 0;
    p.m_lenLoc = -1;  // the last parameter is no frame length here
    t.setup(p);
    // A copy, because the test parameter is const while the encoder takes the list by a changeable
    // reference.
    ComponentList components = t.components;
    auto exchange = std::make_unique<CKTExchange>(static_cast<int>(components.size()));
    exchange->SetName("round trip");
    for (const CKTExchangeElement& e : t.elements) exchange->AddElement(e);
    exchange->SetValues(t.values);

    const Encoded sent = Encode(p, *exchange, components, t.direction);
    ASSERT_EQ(sent.status, 0);
    // Encoding must have stopped just past the last element; a smaller index would mean that part
    // of the exchange was left out.
    EXPECT_EQ(sent.elementIndex, static_cast<int>(t.elements.size()));

    // The receiving side knows none of the parameters: it reads them from
    // the frame.
    auto copy = std::make_unique<CKTExchange>(*exchange);
    copy->SetValues(ValueList(t.values.size(), NOT_SET));
    copy->SetChanged(TRUE);
    // The list holds plain pointers. The unique_ptr above stays the owner and must outlive the
    // receiving.
    ExchangeList list{copy.get()};
    // Taken from the test parameter again and not from the list the encoder used, so that nothing
    // the encoder may have left there can help the decoder.
    ComponentList rxComponents = t.components;
    CQorBitArray records;
    CKTMessage message;
    const kxtest::Received r =
        kxtest::Receive(p, records, &list, rxComponents, Characters(sent.words), message, t.direction, TRUE);
    // Compares pointers: the receiver must have recognised the frame as the copy with the unset
    // parameters, or the values below would say nothing about decoding.
    ASSERT_EQ(r.exchange, copy.get());
    EXPECT_EQ(r.status, FS_COMPLETE);
    if (!t.decoded.empty()) {
        // Must be an ASSERT: the loop below uses the message's index on the expected list and
        // would run past its end if the message held more values.
        ASSERT_EQ(message.GetValueCount(), t.decoded.size());
        for (UINT i = 0; i < message.GetValueCount(); ++i) {
            int kind = 0;
            int format = 0;
            CQorTypeData value;
            PointKey key;
            message.GetValue(i, kind, value, key, format);
            EXPECT_EQ(kind, t.decoded[i].kind) << i;
            EXPECT_EQ(value.GetInt64(), t.decoded[i].value) << i;
        }
    }
    if (!t.params.empty()) {
        EXPECT_EQ(message.GetParamValues(), t.params);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTripTest, ::testing::ValuesIn(RoundTrips()),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // so "digital, MCD and point data" becomes
                             // "digital__MCD_and_point_data". Case names that differ in
                             // punctuation alone would collide.
                             std::string name;
                             // The cast to unsigned char below matters: isalnum is undefined for
                             // the negative values a plain char can have.
                             for (char c : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// ---- frames with a length field and a check code ------------------------------------------------------

TEST(TransmitFrameTest, LengthFieldFunctionCodeAndCheckCodeOfAGenericFrame) {
    kxtest::GenericLine line(3);
    CProtocol& p = line.protocol;
    CKTExchange& exchange = *line.exchanges[2];
    // Set before encoding because both values enter the frame and its check: 0x1234 goes out low
    // octet first as 0x34, 0x12.
    exchange.GetElements()[5].SetValue(kxtest::Int32(0x1234));  // the analog point
    exchange.GetElements()[6].SetValue(kxtest::Int32(0x5A));    // the digital field

    const Encoded sent = Encode(p, exchange, line.components);
    ASSERT_EQ(sent.status, 0);
    // Station, function code, the length of what follows the header less the
    // check (3, low octet first), the 16-bit analog, the digital field, the check.
    const INT check = 0x11 ^ 0x02 ^ 0x03 ^ 0x34 ^ 0x12 ^ 0x5A;
    EXPECT_EQ(sent.words, (WordList{0x11, 0x02, 0x03, 0x00, 0x34, 0x12, 0x5A, check}));
    // Besides writing the words, encoding a request leaves its function code in the protocol.
    EXPECT_EQ(p.m_requestFunction, 2);

    CQorBitArray records;
    CKTMessage message;
    const kxtest::Received r =
        kxtest::Receive(p, records, &line.exchanges, line.components, Characters(sent.words), message);
    // The frame is offered to all exchanges of the line, and the receiver must pick the very one
    // that was encoded.
    EXPECT_EQ(r.exchange, &exchange);
    EXPECT_EQ(r.status, FS_COMPLETE) << "the length field did not end the frame";
    EXPECT_EQ(r.errorFlags, 0u);
}

// A length field that counts units of two words, at the place the receive
// side reads it from.
TEST(TransmitFrameTest, LengthFactorCountsAndPlacesTheFieldAsTheReceiverReadsIt) {
    CProtocol p;
    LowEndFirst(p);
    p.m_pointSpcl = 0;
    p.m_lenLoc = 2;
    p.m_lenWords = 1;
    p.m_lenFactor = 2;
    p.m_lenBias = 0;
    // As the last parameter it takes the frame length. The shifts 0 and 8 belong to the two
    // elements marked 0x1: the first carries the low octet, the second the octet above it.
    ComponentList components = {Param(0xFFFF, {0, 8})};  // the frame length, over two words
    auto exchange = kxtest::Exchange("units",
                                     {El(0, ET_CONSTANT, 0x68), El(0, ET_CONSTANT, 0x00), El(0, ET_CONSTANT, 0, 0x1),
                                      El(0, ET_CONSTANT, 0, 0x1), El(0, ET_DATA, 0, 0, 3), El(0, ET_CONSTANT, 0x16)},
                                     1);
    const Encoded sent = Encode(p, *exchange, components);
    ASSERT_EQ(sent.status, 0);
    ASSERT_EQ(sent.words.size(), 8u);
    EXPECT_EQ(sent.words[2], 4);  // 8 words in units of 2
    EXPECT_EQ(sent.words[3], 0);

    ExchangeList list{exchange.get()};
    CQorBitArray records;
    CKTMessage message;
    std::vector<RxChar> chars = Characters(sent.words);
    chars.push_back({0x99});  // the start of the next frame
    // Nine characters go in but the frame has eight, so a receiver that ignored the length field
    // would take in the ninth as well.
    const kxtest::Received r = kxtest::Receive(p, records, &list, components, chars, message);
    EXPECT_EQ(r.status, FS_COMPLETE);
    EXPECT_EQ(message.GetSpanCount(), 8u) << "the frame did not end where its length field says";

    // An odd number of words is counted up to whole units.
    exchange->GetElements()[4].SetCount(4);
    // The fourth data word makes 9 words, and 9 / 2 rounded up is 5.
    EXPECT_EQ(Encode(p, *exchange, components).words[2], 5);
}

class PrefixedProtocol : public kxtest::LrcProtocol {
public:
    // The return value says how many prefix characters to send, and character says which one: 0xFF
    // twice.
    int GetFramePrefix(int, DWORD& character) override {
        character = 0xFF;
        return 2;
    }
};

// Gives the same 16-bit check whatever the words are, so that the test sees only how a check of
// two words is laid out in the frame.
class FixedCheck : public CSecurity {
public:
    FixedCheck() : CSecurity(2) {}
    std::unique_ptr<CSecurity> Clone() const override { return std::make_unique<FixedCheck>(*this); }
    BOOL ComputeRangeCheck(std::span<const INT>, int, int, int, DWORD& out) override {
        out = 0xBB3D;
        return TRUE;
    }
};

TEST(TransmitFrameTest, CheckCodeAfterThePrefixAndLeastSignificantWordFirst) {
    ComponentList components;
    auto exchange = kxtest::Exchange("x", {El(0, ET_CONSTANT, 0x01), El(0, ET_CONSTANT, 0x02)});

    PrefixedProtocol prefixed;
    EXPECT_EQ(Encode(prefixed, *exchange, components).words, (WordList{0xFF, 0xFF, 0x01, 0x02, 0x01 ^ 0x02}));

    CProtocol two;
    two.m_security = std::make_unique<FixedCheck>();
    // The check 0xBB3D goes out with 0x3D first, although LowEndFirst was not applied to this
    // protocol: the order of check words does not hang on that setting.
    EXPECT_EQ(Encode(two, *exchange, components).words, (WordList{0x01, 0x02, 0x3D, 0xBB}));
}

TEST(TransmitFrameTest, EachDirectionEndsAtTheOtherDirectionOrALink) {
    CProtocol p;
    ComponentList components;
    auto exchange = kxtest::Exchange("x", {El(0, ET_CONSTANT, 0x01), El(0, ET_CONSTANT, 0x02), El(1, ET_CONSTANT, 0x81),
                                           El(1, ET_LINK), El(1, ET_CONSTANT, 0x82)});
    Encoded request = Encode(p, *exchange, components, 0, 0);
    EXPECT_EQ(request.words, (WordList{0x01, 0x02}));
    // Index 2 is the first element of the other direction, which is where the response below
    // starts.
    EXPECT_EQ(request.elementIndex, 2);
    // Begins where the request stopped. The link at index 3 ends the response, so the 0x82 behind
    // it is not sent, and the index stays on the link instead of moving past it.
    Encoded response = Encode(p, *exchange, components, 1, 2);
    EXPECT_EQ(response.words, (WordList{0x81}));
    EXPECT_EQ(response.elementIndex, 3);  // on the link
}

// A REPEAT group runs its elements (count) times; a group or element of
// count 0 runs for the points the protocol still expects, once when it
// knows none.
class CountingProtocol : public CProtocol {
public:
    // 0 stands for a number of points the protocol does not know.
    int points = 0;
    int GetPointCount(int, const CKTExchange&, const CKTExchangeElement&, int, int, const ValueList&,
                      const ComponentList&, const ValueList&) override {
        return points;
    }
};

TEST(TransmitFrameTest, RepeatGroupsAndPointCounts) {
    CountingProtocol p;
    // Two digital fields fit into an octet, which shows whether neighbouring fields were packed
    // together or started a new word.
    p.m_perDi = 4;
    LowEndFirst(p);
    ComponentList components;
    // In a REPEAT element the value is the number of elements that form the group and the count is
    // how often the group runs: here the next 2 elements, 3 times. The digital element at the end
    // has count 0 and leaves its number of runs to GetPointCount.
    auto exchange = kxtest::Exchange("x", {El(0, ET_CONSTANT, 0x01), El(0, ET_REPEAT, 2, 0, 3), El(0, ET_DIGITAL, 0x5),
                                           El(0, ET_CONSTANT, 0xEE), El(0, ET_DIGITAL, 0x3, 0, 0)});
    // Digital fields of 4 bits: each repetition's field shares no word with
    // the constant that follows it; the last element runs once.
    EXPECT_EQ(Encode(p, *exchange, components).words, (WordList{0x01, 0x05, 0xEE, 0x05, 0xEE, 0x05, 0xEE, 0x03}));
    p.points = 3;  // three digital points in the frame, and the group's field took 4: nothing is left
    exchange->GetElements()[1].SetCount(1);
    EXPECT_EQ(Encode(p, *exchange, components).words, (WordList{0x01, 0x05, 0xEE}));

    // Fields of one kind share words across a group's repetitions.
    auto packed = kxtest::Exchange("y", {El(0, ET_REPEAT, 1, 0, 4), El(0, ET_DIGITAL, 0x9)});
    // Four repetitions of 4 bits make 16 bits, so two words. In the first exchange the constant
    // between the fields prevented this, and each field took a word of its own.
    EXPECT_EQ(Encode(p, *packed, components).words, (WordList{0x99, 0x99}));
}

TEST(TransmitFrameTest, FailuresSendNothing) {
    struct Case {
        const char* name;
        // Gets the index by reference as well, so that a case can break the starting point and not
        // only the protocol or the exchange.
        std::function<void(CProtocol&, CKTExchange&, int&)> setup;
    };
    const Case cases[] = {
        {"element index past the elements", [](CProtocol&, CKTExchange&, int& index) { index = 2; }},
        {"negative element index", [](CProtocol&, CKTExchange&, int& index) { index = -1; }},
        {"an element without an encoder",
         [](CProtocol&, CKTExchange& e, int&) { e.GetElements()[1].SetType(ET_NONE); }},
        {"a length field outside the frame",
         [](CProtocol& p, CKTExchange& e, int&) {
             // The frame has two words, so a length field at 5 lies beyond its end. Marking the
             // second element with parameter 1 below makes it carry the length.
             p.m_lenLoc = 5;
             p.m_lenWords = 1;
             e.GetElements()[1].SetAddl(kxtest::Int32(0x1));
         }},
        {"more words than a frame holds",
         [](CProtocol&, CKTExchange& e, int&) { e.GetElements()[1] = El(0, ET_DATA, 1, 0, kMaxEncodedWords); }},
        {"a check code that cannot be computed",
         [](CProtocol& p, CKTExchange&, int&) {
             // Does not override the range check, so the computation falls back on CSecurity's
             // own, which must make the whole frame fail.
             class NoCheck : public CSecurity {
             public:
                 NoCheck() : CSecurity(1) {}
             };
             p.m_security = std::make_unique<NoCheck>();
         }},
    };
    for (const Case& c : cases) {
        // Each case gets a new protocol and a new exchange, so that one case's damage does not
        // reach the next.
        CProtocol p;
        p.m_pointSpcl = 0;
        ComponentList components = {Param(0xFF)};
        // Two elements of one word each. Index 2 is therefore the first one past the end, and
        // kMaxEncodedWords data words in place of the second element make the frame one word too
        // long.
        auto exchange = kxtest::Exchange("x", {El(0, ET_CONSTANT, 0x01), El(0, ET_CONSTANT, 0x02)}, 1);
        int index = 0;
        c.setup(p, *exchange, index);
        // Read after the setup, which may have changed it: the index must be kept even where it
        // was out of range to begin with.
        const int before = index;
        CQorBitArray lineBits;
        EXPECT_EQ(p.TransmitFrame(lineBits, *exchange, index, components, {}, 0), 1) << c.name;
        EXPECT_EQ(index, before) << c.name;
        // The first constant could have been encoded in several of these cases, yet no bit of it
        // may reach the line: a frame is sent whole or not at all.
        EXPECT_EQ(lineBits.GetBitLength(), 0) << c.name;
    }
}

// ---- simulated values ---------------------------------------------------------------------------

TEST(SimulatedValueTest, ValuesMoveByTheirStepBeforeEachTransmission) {
    struct Case {
        const char* name;
        int type;
        LONG value;
        LONG step;
        std::vector<LONGLONG> sent;  // on three transmissions
        LONG finalStep;
    };
    // A ramp turns before it would pass a limit: 2040 + 10 is too high, so the step becomes -10
    // and 2030 is the next value, with no stop at the limit itself. Pulse counts run 65535, 0, 1.
    // Digital and MCD values are combined with the step by XOR: 0x0F ^ 0x01 = 0x0E, then 0x0F
    // again.
    const Case cases[] = {
        {"an analog ramp turns at analog high", ET_ANALOG, 2040, 10, {2030, 2020, 2010}, -10},
        {"and at analog low", ET_XANALOG, -2040, -10, {-2030, -2020, -2010}, 10},
        {"a ramp inside the limits keeps its step", ET_POINTS, 0, 1, {1, 2, 3}, 1},
        {"a pulse count wraps to 0", ET_PULSE, 65534, 1, {65535, 0, 1}, 1},
        {"digital bits toggle by the step", ET_DIGITAL, 0x0F, 0x01, {0x0E, 0x0F, 0x0E}, 0x01},
        {"MCD states toggle too", ET_MCD, 0x3, 0x2, {0x1, 0x3, 0x1}, 0x2},
        {"a constant stays", ET_CONSTANT, 0x42, 0, {0x42, 0x42, 0x42}, 0},
    };
    for (const Case& c : cases) {
        CProtocol p;
        p.m_pointSpcl = 0;
        // The step sits in the element's additional value. For a constant that same place holds
        // the mask of parameters, hence the 0 in the last row.
        auto exchange = kxtest::Exchange("x", {El(0, c.type, c.value, c.step)});
        std::vector<LONGLONG> sent;
        for (int i = 0; i < 3; ++i) {
            // The move comes before the value is read, so the starting value, such as 2040, is not
            // itself among the values sent.
            p.AdvanceExchangeValues(*exchange);
            sent.push_back(exchange->GetElement(0).GetValue().GetInt64());
        }
        EXPECT_EQ(sent, c.sent) << c.name;
        // The turned step is stored back in the element; otherwise the ramp would run into the
        // limit again on the next transmission.
        EXPECT_EQ(exchange->GetElement(0).GetAddl().GetInt64(), c.finalStep) << c.name;
    }
}

TEST(SimulatedValueTest, EncodingSendsTheMovedValue) {
    CProtocol p;
    LowEndFirst(p);
    p.m_perAi = 16;
    ComponentList components;
    auto exchange = kxtest::Exchange("x", {El(0, ET_ANALOG, 2040, 10)});
    // Nothing here calls AdvanceExchangeValues, so the encoder must do it: 2040 turns to 2030,
    // which is 0x07EE and goes out as 0xEE, 0x07.
    EXPECT_EQ(Encode(p, *exchange, components).words, (WordList{2030 & 0xFF, 2030 >> 8}));
}

TEST(SimulatedValueTest, LinkedExchangesMoveOnceEachAlsoInACycle) {
    CProtocol p;
    auto a = kxtest::Exchange("a", {El(0, ET_ANALOG, 10, 1), El(0, ET_LINK)});
    auto b = kxtest::Exchange("b", {El(1, ET_PULSE, 20, 1), El(1, ET_LINK), El(1, ET_LINK)});
    a->GetElements()[1].SetLinkPtr(b.get());
    b->GetElements()[1].SetLinkPtr(a.get());  // back to a
    b->GetElements()[2].SetLinkPtr(b.get());  // and to itself
    // The walk starts at a, follows its link to b and there meets links back to a and to b itself.
    // It has to remember where it has been: otherwise values would move more than once or the walk
    // would not end. Elements of both directions are moved.
    p.AdvanceExchangeValues(*a);
    EXPECT_EQ(a->GetElement(0).GetValue().GetInt64(), 11);
    EXPECT_EQ(b->GetElement(0).GetValue().GetInt64(), 21);
}

// ---- parameter codings ---------------------------------------------------------------------------

TEST(ParameterCodingTest, BitCountedFromTheTopIsNothingOutsideTheField) {
    // A 4-bit field: values 0 to 3 are one bit from the top down; 4 and more
    // (and negative ones) have no bit in the field.
    CProtocol p;
    p.m_pointSpcl = 0;
    const struct {
        // Within the field the code is 0x8 >> value: 0 gives 0x8 and 3 gives 0x1.
        LONGLONG value;
        DWORD code;
    } cases[] = {{0, 0x8}, {3, 0x1}, {4, 0}, {5, 0}, {-1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(p.EncodeComponentValue(0, 0, c.value, 0x0F, 2) & 0x0Fu, c.code) << c.value;
        // Nothing is encoded into the constant either.
        ComponentList components = {Param(0x0F, {0}, 0, 2)};
        auto exchange = kxtest::Exchange("x", {El(0, ET_CONSTANT, 0xA0, 0x1)}, 1);
        exchange->SetValueAt(0, static_cast<LONG>(c.value));
        // The coded bit is joined to the constant: value 0 gives 0xA8, while 4 leaves 0xA0 as it
        // was.
        EXPECT_EQ(Encode(p, *exchange, components).words, (WordList{static_cast<INT>(0xA0 | c.code)})) << c.value;
    }
}

// ---- exception points ---------------------------------------------------------------------------

TEST(ExceptionEncoderTest, PointNumberBelowTheValueWhateverTheirWidths) {
    // Point number parameter 1 with a 4-bit mask: 4 bits of point number,
    // then the value; the second point of the kind counts one on.
    CProtocol p;
    LowEndFirst(p);
    WordSize(p, 16);
    p.m_pointSpcl = 1;
    // 12 bits of value and 4 bits of point number fill one 16-bit word exactly.
    p.m_perAi = 12;
    p.m_perPi = 12;
    p.m_mcdBitOffset = 1;
    ComponentList components = {Param(0x0F)};
    auto exchange = kxtest::Exchange("x",
                                     {El(0, ET_XANALOG, 0x123, 0, 2), El(0, ET_XPULSE, 0x456),
                                      WithChanges(El(0, ET_XMCD, 0x1), 0x0)},
                                     1);
    // Index 0 here is the parameter that m_pointSpcl calls 1.
    exchange->SetValueAt(0, 5);
    const Encoded sent = Encode(p, *exchange, components);
    ASSERT_EQ(sent.status, 0);
    // Two analog points 5 and 6 (16 bits each), pulse point 5, MCD point 5
    // with the state in bit 1 of its pair (positive bit offset) in a field
    // of a word and the point number, padded to whole words.
    EXPECT_EQ(sent.words, (WordList{0x1235, 0x1236, 0x4565, 0x0025, 0x0000}));
}

// ---- line characters and fill ------------------------------------------------------------------

TEST(LineBitsTest, WordsBecomeLineCharactersInTheLineBitOrder) {
    struct Case {
        const char* name;
        DWORD flags;
        int dataBits;
        int wordBits;
        std::vector<LONG> words;
        std::vector<BYTE> line;
    };
    // In the first row 0x35, 0011 0101, is sent as 1010 1100, 0xAC. With inversion 0x01 becomes
    // 0xFE. Of two nibble words the first fills the low half of the character, so 0x1 and 0x2 give
    // 0x21. Two 12-bit characters make 24 bits and fill three octets without a gap.
    const Case cases[] = {
        {"each octet bit-reversed", 0, 8, 8, {0x01, 0x80, 0x35}, {0x80, 0x01, 0xAC}},
        {"most significant bit first", PF_MSB_FIRST, 8, 8, {0x01, 0x80, 0x35}, {0x01, 0x80, 0x35}},
        {"inverted", PF_MSB_FIRST | PF_INVERT_DATA, 8, 8, {0x01, 0x80}, {0xFE, 0x7F}},
        {"two nibble words to a character", PF_MSB_FIRST, 8, 4, {0x1, 0x2, 0xA, 0xB}, {0x21, 0xBA}},
        {"12-bit characters run on", PF_MSB_FIRST, 12, 12, {0xABC, 0x123}, {0xAB, 0xC1, 0x23}},
        // Each character reversed, not each octet: 0011 1101 0101, 1100 0100 1000.
        {"12-bit characters least significant bit first", 0, 12, 12, {0xABC, 0x123}, {0x3D, 0x5C, 0x48}},
    };
    for (const Case& c : cases) {
        CProtocol p;
        p.m_pointSpcl = 0;
        p.m_flags = c.flags;
        p.m_dataBits = c.dataBits;
        p.m_wordSize = c.wordBits;
        auto exchange = std::make_unique<CKTExchange>(0);
        for (LONG w : c.words) exchange->AddElement(El(0, ET_CONSTANT, w));
        ComponentList components;
        CQorBitArray lineBits(4);
        UINT junk = 0;
        CProtocol::AppendBits(lineBits, junk, 0xFFFFFFFF, 32, FALSE);  // left over from an earlier frame
        int index = 0;
        ASSERT_EQ(p.TransmitFrame(lineBits, *exchange, index, components, {}, 0), 0) << c.name;
        // The comparison takes in the number of octets too, so any of the four junk octets left
        // behind would show up as extra or wrong data.
        std::vector<BYTE> line(lineBits.GetData(), lineBits.GetData() + lineBits.GetByteCount());
        EXPECT_EQ(line, c.line) << c.name;
    }
}

// The line bits in line order: the adapter sends each octet most
// significant bit first.
std::string Bits(const CQorBitArray& bits) {
    std::string s;
    for (UINT i = 0; i < static_cast<UINT>(bits.GetBitLength()); ++i) {
        // ReadBitsMsbFirst takes a pointer to the position, so it gets a copy and the loop counter
        // stays under the loop's control.
        UINT at = i;
        s += bits.ReadBitsMsbFirst(&at, 1) ? '1' : '0';
    }
    return s;
}

TEST(LineBitsTest, FillBeforeAndAfterTheFrameUpToWholeOctets) {
    CProtocol p;
    p.m_flags = PF_MSB_FIRST;
    CQorBitArray lineBits;
    UINT at = 0;
    CProtocol::AppendBits(lineBits, at, 0x00, 8, FALSE);
    // Asks for 10 bits before and 3 after the frame: 10 + 8 + 3 = 21, filled up to 24, which
    // leaves 6 ones at the end. The frame is all zeros so that it stands out from the fill.
    p.WriteFillBits(lineBits, 0, 10, 3);
    EXPECT_EQ(Bits(lineBits), std::string(10, '1') + std::string(8, '0') + std::string(6, '1'));
}

// ---- forced errors ----------------------------------------------------------------------------

// The line bits of one frame (two constants and an XOR check) with 10 fill
// bits before and after it.
CQorBitArray FrameWithFill(LONG forceError, unsigned seed = 1) {
    kxtest::LrcProtocol p;
    p.m_pointSpcl = 0;
    p.m_forceError = forceError;
    // Must come before the frame is built, since the errors are decided while the frame and its
    // fill are written.
    p.SeedRandom(seed);
    auto exchange = kxtest::Exchange("x", {El(0, ET_CONSTANT, 0x81), El(0, ET_CONSTANT, 0x42)});
    ComponentList components;
    CQorBitArray lineBits;
    int index = 0;
    p.TransmitFrame(lineBits, *exchange, index, components, {}, 0);
    // Has to follow TransmitFrame, which replaces whatever the buffer held.
    p.WriteFillBits(lineBits, 0, 10, 10);
    return lineBits;
}

std::vector<int> ChangedBits(const CQorBitArray& a, const CQorBitArray& b) {
    const std::string x = Bits(a);
    const std::string y = Bits(b);
    std::vector<int> changed;
    // Runs to the longer of the two lengths and counts missing bits as changed, so a frame that
    // grew or shrank is noticed too.
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i)
        if (i >= x.size() || i >= y.size() || x[i] != y[i]) changed.push_back(static_cast<int>(i));
    return changed;
}

TEST(ForcedErrorTest, EachSettingDamagesItsBitsOfEveryFrame) {
    // Line order: 10 fill bits, the three characters least significant bit
    // first (the check character from bit 26, its bit 0 first), 10 fill
    // bits from bit 34, 4 more to the octet.
    struct Case {
        LONG forceError;
        std::vector<int> changed;
    };
    const Case cases[] = {
        {0, {}},
        {FE_PARITY, {}},        // the base class sends no parity bit
        {FE_CHECK_CODE, {26}},  // bit 0 of the check value
        {FE_FRAMING, {1, 42}},  // the second fill bit on the line, the fill bit two before the frame's end
        {FE_CHECK_CODE | FE_FRAMING, {1, 26, 42}},
    };
    const CQorBitArray clean = FrameWithFill(0);
    // 10 + 24 + 10 = 44 bits, filled up to 48. The bit positions in the table hold only for this
    // layout: 26 is 10 + 16, and 42 is 44 - 2.
    ASSERT_EQ(clean.GetBitLength(), 48);
    for (const Case& c : cases)
        for (unsigned frame = 0; frame < 3; ++frame)
            EXPECT_EQ(ChangedBits(clean, FrameWithFill(c.forceError, frame)), c.changed) << c.forceError;
}

TEST(ForcedErrorTest, NegativeSettingDamagesAboutOneFrameInTen) {
    const CQorBitArray clean = FrameWithFill(0);
    int checks = 0;
    int fills = 0;
    for (unsigned frame = 0; frame < 2000; ++frame) {
        // Each frame has its own seed, as one seed would give 2000 equal frames. The setting names
        // the check code alone, yet fill bits are expected to be damaged as well: when negative,
        // the setting does not limit the kind of error.
        const std::vector<int> changed = ChangedBits(clean, FrameWithFill(-FE_CHECK_CODE, frame));
        for (int bit : changed) {
            EXPECT_TRUE(bit == 1 || bit == 26 || bit == 42) << bit;
            if (bit == 26) ++checks;
            if (bit == 42) ++fills;
        }
    }
    // One in ten of 2000 frames is 200; the bounds leave 100 on either side for chance.
    EXPECT_GT(checks, 100);
    EXPECT_LT(checks, 300);
    EXPECT_GT(fills, 100);
    EXPECT_LT(fills, 300);
}

TEST(ForcedErrorTest, IsErrorForcedByMaskSignAndRepeat) {
    CProtocol p;
    // With a positive setting the mask decides, so these answers are expected without seeding the
    // random numbers.
    p.m_forceError = FE_CHECK_CODE;
    EXPECT_TRUE(p.IsErrorForced(FE_CHECK_CODE, FALSE, 10));
    EXPECT_FALSE(p.IsErrorForced(FE_CHECK_CODE, TRUE, 10));  // the first character only
    EXPECT_FALSE(p.IsErrorForced(FE_PARITY, FALSE, 10));
}

// ---- file elements --------------------------------------------------------------------------

class FileElementTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number and the test's name keep the directories of tests that run at the
        // same time apart, so one TearDown does not delete another's files.
        dir_ =
            std::filesystem::temp_directory_path() / ("kx_file_element_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        p_.m_pointSpcl = 0;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& text) {
        const std::filesystem::path path = dir_ / name;
        // Binary mode keeps \r\n and \n as the test wrote them. The stream is a temporary and
        // closes at the end of this statement, so the file is complete before its path is handed
        // out.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // The path travels as the value of the ET_BLOCK element. The constant in front shows that the
    // rest of the frame is sent even when the file gives no words.
    Encoded EncodeFile(const std::string& path) {
        auto exchange = kxtest::Exchange("file", {El(0, ET_CONSTANT, 0x01), El(0, ET_BLOCK)});
        exchange->GetElements()[1].SetValue(CQorTypeData(CString(path)));
        ComponentList components;
        return Encode(p_, *exchange, components);
    }

    std::filesystem::path dir_;
    // Kept in the fixture because the notice stays with the protocol that encoded the file and is
    // read after EncodeFile returns.
    CProtocol p_;
};

TEST_F(FileElementTest, TokensOfEachLineBecomeWords) {
    const std::string path = Write("frame.txt", "  10 1Fx 17o\r\n\"AB\" nothing -1\n\n\t7");
    const Encoded sent = EncodeFile(path);
    ASSERT_EQ(sent.status, 0);
    // The suffix sets the base: 1Fx is hexadecimal and 17o octal, 15. A quoted string gives one
    // word per character, a token that is no number gives none, and -1 is cut to the 8 bits of a
    // word, 0xFF. Blanks, tabs and empty lines only separate.
    EXPECT_EQ(sent.words, (WordList{0x01, 10, 0x1F, 017, 'A', 'B', 0xFF, 7}));
    EXPECT_EQ(p_.TakeTransmitNotice(), CString());
}

TEST_F(FileElementTest, AFileThatCannotBeReadGivesNoWordsAndSaysSo) {
    // Two ways to fail: a file that does not exist, and a path that exists but is a directory.
    for (const std::string& path : {(dir_ / "missing.txt").string(), dir_.string()}) {
        const Encoded sent = EncodeFile(path);
        // An unreadable file is not an encoding failure: the status stays 0 and the notice is the
        // only sign of it.
        ASSERT_EQ(sent.status, 0) << path;
        EXPECT_EQ(sent.words, (WordList{0x01})) << path;
        // Taking the notice also clears it, so the second round cannot pass on the message of the
        // first.
        const CString notice = p_.TakeTransmitNotice();
        EXPECT_NE(notice.Find("cannot be read"), -1) << path;
        EXPECT_NE(notice.Find(path.c_str()), -1) << path;
    }
}

TEST_F(FileElementTest, AFileLongerThanTheLongestFrameIsCut) {
    std::string text;
    for (int i = 0; i < kMaxEncodedWords + 100; ++i) text += "5\n";
    const Encoded sent = EncodeFile(Write("long.txt", text));
    ASSERT_EQ(sent.status, 0);
    // The constant takes one place, so kMaxEncodedWords - 1 words of the file remain. Too much
    // file is cut and reported, unlike a data element that is too long, which makes the whole
    // frame fail.
    ASSERT_EQ(sent.words.size(), static_cast<size_t>(kMaxEncodedWords));
    EXPECT_EQ(sent.words[1], 5);
    EXPECT_EQ(sent.words.back(), 5);
    EXPECT_NE(p_.TakeTransmitNotice().Find("longer than the longest frame"), -1);
    EXPECT_EQ(p_.TakeTransmitNotice(), CString());  // taken
}

}  // namespace
