// Preparing exchanges for matching and matching received words against them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/exchange.h"
#include "engine/protocol/protocol.h"
#include "support/protocol_results.h"
#include "support/receive_fixtures.h"

namespace {

using kxtest::El;
using kxtest::Param;
using kxtest::RxChar;

// A constant 0x30 whose low nibble carries parameter 0 and whose high nibble
// carries parameter 1 (shifted up by 4).
class MatchTest : public ::testing::Test {
protected:
    // Both parameters are four bits wide. The second one's shift of -4 moves its value up, so 0xA
    // lands in the word as 0xA0. The last argument of El is a bit set of the parameters the
    // constant carries: 0x1 picks parameter 0 and 0x2 parameter 1.
    MatchTest() {
        components_ = {Param(0x0F, {0}), Param(0x0F, {-4})};
        exchange_ = kxtest::Exchange("x", {El(0, ET_CONSTANT, 0x30, 0x1)}, 2);
    }

    // A reference into the exchange itself, so what a test sets here is what the next
    // PrepareExchange works on.
    CKTExchangeElement& Constant() { return exchange_->GetElements()[0]; }

    // Answers the score this one constant adds, or -1 for no match, which no score can be mistaken
    // for. The mask and value it compares with come from PrepareExchange, so a test prepares first
    // and prepares again after each change.
    int Match(DWORD word) {
        int score = 0;
        const MatchResult status = p_.MatchConstant(word, 0, *exchange_, Constant(), score);
        return status == MatchResult::Matched ? score : -1;
    }

    CProtocol p_;
    ComponentList components_;
    std::unique_ptr<CKTExchange> exchange_;
};

TEST_F(MatchTest, ParameterLeftOpenIsNotCompared) {
    p_.PrepareExchange(*exchange_, components_);
    // The parameter's bits, 0x0F, are taken out of the mask. 0x35 and 0x3F both reduce to 0x30 and
    // match, while 0x45 reduces to 0x40 and does not.
    EXPECT_EQ(Constant().GetMatchMask(), 0xFFFFFFF0u);
    EXPECT_EQ(Match(0x35), 2);
    EXPECT_EQ(Match(0x3F), 2);
    EXPECT_EQ(Match(0x45), -1);
}

TEST_F(MatchTest, ParameterWithAValueOrADefaultIsCompared) {
    // With a value the parameter's bits are known: 0x30 with 5 merged in is 0x35, and the mask
    // stays full.
    exchange_->SetValueAt(0, 5);
    p_.PrepareExchange(*exchange_, components_);
    EXPECT_EQ(Constant().GetMatchMask(), kMatchAllBits);
    EXPECT_EQ(Constant().GetValue().GetValue(), 0x35u);
    EXPECT_EQ(Match(0x35), 2);
    EXPECT_EQ(Match(0x36), -1);

    // Preparing again with the value gone takes the special default.
    exchange_->SetValueAt(0, NOT_SET);
    p_.m_specialDefaults = {9};
    p_.PrepareExchange(*exchange_, components_);
    // The value is built from the constant's own 0x30 again. Merging 9 into the earlier 0x35 would
    // give 0x3D.
    EXPECT_EQ(Constant().GetValue().GetValue(), 0x39u);
    EXPECT_EQ(Match(0x39), 2);
    EXPECT_EQ(Match(0x35), -1);
}

TEST_F(MatchTest, ParameterShiftedIntoTheHighNibble) {
    // Only parameter 1 is carried now, and the constant leaves the high nibble clear for it: 0x05
    // with 0xA shifted up by 4 gives 0xA5.
    Constant().SetAddl(kxtest::Int32(0x2));
    Constant().SetValue(kxtest::Int32(0x05));
    exchange_->SetValueAt(1, 0xA);
    p_.PrepareExchange(*exchange_, components_);
    EXPECT_EQ(Constant().GetValue().GetValue(), 0xA5u);
    exchange_->SetValueAt(1, NOT_SET);
    p_.PrepareExchange(*exchange_, components_);
    // The open bits follow the shift, so the hole in the mask is the high nibble. 0x75 matches
    // because its low nibble is still the 5 that is compared.
    EXPECT_EQ(Constant().GetMatchMask(), 0xFFFFFF0Fu);
    EXPECT_EQ(Match(0x75), 2);
}

TEST_F(MatchTest, ScoreByWhatTheConstantCarries) {
    // No parameters: every bit compared, score 3.
    Constant().SetAddl(kxtest::Int32(0));
    p_.PrepareExchange(*exchange_, components_);
    EXPECT_EQ(Match(0x30), 3);
    // A parameter whose bits cover the whole word and have no value: nothing
    // is compared, score 1.
    Constant().SetAddl(kxtest::Int32(0x1));
    // Components are read while preparing, so the wider mask takes effect with the PrepareExchange
    // below.
    components_[0].m_mask = 0xFFFFFFFF;
    p_.PrepareExchange(*exchange_, components_);
    EXPECT_EQ(Constant().GetMatchMask(), 0u);
    EXPECT_EQ(Match(0x77), 1);
}

TEST_F(MatchTest, PreparingKeepsTheRunTimeFunctionCodes) {
    struct Spy : CProtocol {
        // Stays at -1 if the override is never called, which the check for 0x30 would show.
        LONG seen = -1;
        void ComputeMatchMask(int direction, int number, CKTExchangeElement& element, ComponentList& components,
                              const ValueList& values, const ValueList& specials) override {
            // Noted for number 0 only, so that calls with other numbers do not overwrite it. The
            // base class still does the work, so preparation runs as usual.
            if (number == 0) seen = m_requestFunction;
            CProtocol::ComputeMatchMask(direction, number, element, components, values, specials);
        }
    } spy;
    spy.m_funcIndex = 1;
    // Differs from the exchange's 0x30, so that the code seen during preparation and the one
    // restored after it can be told apart.
    spy.m_requestFunction = 7;
    spy.PrepareExchange(*exchange_, components_);
    EXPECT_EQ(spy.seen, 0x30);            // a family sees the exchange's function code while preparing
    EXPECT_EQ(spy.m_requestFunction, 7);  // the line's code is given back
}

// What MatchElement answers for each kind of element, and what a match adds
// to the score.
TEST_F(MatchTest, ElementAnswersByType) {
    struct Case {
        int type;
        DWORD word;
        MatchResult result;
        int score;
    };
    // The element compares with 0x30 in full, so a match on it scores 3. SameWord differs from
    // NoMatch in that the exchange stays in the running and the next element gets the same word. A
    // link never matches here, even on an equal word.
    const Case cases[] = {
        {ET_CONSTANT, 0x30, MatchResult::Matched, 3},     {ET_CONSTANT, 0x31, MatchResult::NoMatch, 0},
        {ET_FILLIN, 0x30, MatchResult::Matched, 3},       {ET_OPTIONAL, 0x30, MatchResult::Matched, 3},
        {ET_OPTIONAL, 0x31, MatchResult::SameWord, 0},  // not there: the word goes to the next element
        {ET_OPTIONAL_ID, 0x31, MatchResult::SameWord, 0}, {ET_LINK, 0x30, MatchResult::NoMatch, 0},
        {ET_DATA, 0x31, MatchResult::Matched, 0},  // any word, no score
    };
    Constant().SetAddl(kxtest::Int32(0));
    p_.PrepareExchange(*exchange_, components_);
    for (const Case& c : cases) {
        // A copy of the prepared constant: it keeps the mask and value, and changing its type
        // leaves the exchange as it was for the next case.
        CKTExchangeElement element = Constant();
        element.SetType(c.type);
        int score = 0;
        EXPECT_EQ(p_.MatchElement(c.word, *exchange_, 0, 0, score, element), c.result) << c.type << " " << c.word;
        EXPECT_EQ(score, c.score) << c.type << " " << c.word;
    }
}

// Whole exchanges against stored words.
class ExchangeMatchTest : public ::testing::Test {
protected:
    // Runs CheckFrame over the characters as if they had just been received. exchange and index go
    // both ways: on entry they name the expected exchange and the element to start from, on return
    // the match. Tests that call this repeatedly therefore pass on the last answer unless they
    // reset it. The list holds plain pointers, and the tests keep the exchanges alive.
    FrameStatus Check(const std::vector<RxChar>& chars, const std::vector<CKTExchange*>& list, CKTExchange*& exchange,
                      int& index, int direction = 0) {
        records_ = kxtest::Records(p_, chars);
        ExchangeList exchanges(list.begin(), list.end());
        int length = 0;
        return p_.CheckFrame(records_, &exchanges, components_, direction, exchange, index, length);
    }

    CProtocol p_;
    ComponentList components_ = {Param(0xFF)};
    CQorBitArray records_;
};

// Both exchanges match 0x10, the first with score 2 for a constant with a parameter, the second
// with 3. The better score wins although it comes later in the list.
TEST_F(ExchangeMatchTest, TheConstantWithoutParametersWins) {
    auto withParameter = kxtest::Exchange("p", {El(0, ET_CONSTANT, 0x00, 0x1)}, 1);
    withParameter->SetValueAt(0, 0x10);
    auto plain = kxtest::Exchange("c", {El(0, ET_CONSTANT, 0x10)}, 1);
    CKTExchange* exchange = nullptr;
    int index = 0;
    EXPECT_EQ(Check({{0x10}}, {withParameter.get(), plain.get()}, exchange, index), FS_COMPLETE);
    EXPECT_EQ(exchange, plain.get());
}

TEST_F(ExchangeMatchTest, KnownHeaderLengthWaitsForTheHeader) {
    // Three words must be there before a match counts as complete. After 0x01 0x03 only b is left,
    // yet the answer is still to wait for more.
    p_.m_knownHeaderLength = 3;
    auto a = kxtest::Exchange("a", {El(0, ET_CONSTANT, 0x01), El(0, ET_CONSTANT, 0x02), El(0, ET_DATA)});
    auto b = kxtest::Exchange("b", {El(0, ET_CONSTANT, 0x01), El(0, ET_CONSTANT, 0x03), El(0, ET_DATA)});
    CKTExchange* exchange = nullptr;
    int index = 0;
    EXPECT_EQ(Check({{0x01}}, {a.get(), b.get()}, exchange, index), FS_MORE_DATA);
    EXPECT_EQ(Check({{0x01}, {0x03}}, {a.get(), b.get()}, exchange, index), FS_MORE_DATA);
    EXPECT_EQ(Check({{0x01}, {0x03}, {0x77}}, {a.get(), b.get()}, exchange, index), FS_COMPLETE);
    EXPECT_EQ(exchange, b.get());
    // 0x04 fits neither exchange, so the frame is refused at two words without waiting for the
    // third. exchange still names b on entry and is cleared by the failure.
    EXPECT_EQ(Check({{0x01}, {0x04}}, {a.get(), b.get()}, exchange, index), FS_UNKNOWN);
    EXPECT_EQ(exchange, nullptr);
}

TEST_F(ExchangeMatchTest, OptionalElementPassedOverWithTheSameWord) {
    p_.m_knownHeaderLength = 3;
    auto x = kxtest::Exchange("x", {El(0, ET_CONSTANT, 0x01), El(0, ET_OPTIONAL, 0x99), El(0, ET_CONSTANT, 0x02),
                                    El(0, ET_CONSTANT, 0x03)});
    CKTExchange* exchange = nullptr;
    int index = 0;
    // 0x02 is not the optional 0x99, so it is tried again on the next element and matches there.
    EXPECT_EQ(Check({{0x01}, {0x02}, {0x03}}, {x.get()}, exchange, index), FS_COMPLETE);
    // With the optional word present, the three header words end at 0x02, and the frame is
    // complete without the last constant, 0x03.
    EXPECT_EQ(Check({{0x01}, {0x99}, {0x02}}, {x.get()}, exchange, index), FS_COMPLETE);
    // 0x98 is passed on by the optional element and then fails against 0x02.
    EXPECT_EQ(Check({{0x01}, {0x98}, {0x02}}, {x.get()}, exchange, index), FS_UNKNOWN);
}

TEST_F(ExchangeMatchTest, CheckCodeCharactersAreNotMatched) {
    p_.m_knownHeaderLength = 2;
    auto x = kxtest::Exchange("x", {El(0, ET_CONSTANT, 0x01), El(0, ET_CONSTANT, 0x02)});
    CKTExchange* exchange = nullptr;
    int index = 0;
    // 0x55 is skipped, so 0x02 meets the second constant. Were it matched like the others, it
    // would fail there.
    EXPECT_EQ(Check({{0x01}, {0x55, CEF_CHECK_CHARACTER}, {0x02}}, {x.get()}, exchange, index), FS_COMPLETE);
}

TEST_F(ExchangeMatchTest, ExpectedExchangeIsTriedFirstFromItsElement) {
    // A request/response exchange and a response-only exchange that would
    // match the response better.
    auto pair = kxtest::Exchange("pair", {El(0, ET_CONSTANT, 0x01), El(1, ET_CONSTANT, 0x00, 0x1), El(1, ET_DATA)}, 1);
    auto other = kxtest::Exchange("other", {El(1, ET_CONSTANT, 0x81), El(1, ET_DATA)}, 1);
    // Index 1 is the first response element of pair. Its parameter has no value, so that constant
    // accepts 0x81 with a score of 2, against 3 for the constant in other.
    CKTExchange* exchange = pair.get();
    int index = 1;
    EXPECT_EQ(Check({{0x81}, {0x2A}}, {other.get(), pair.get()}, exchange, index, 1), FS_COMPLETE);
    EXPECT_EQ(exchange, pair.get());
    EXPECT_EQ(index, 1);
    // Without an expected exchange the list decides, from element 0.
    exchange = nullptr;
    index = 0;
    EXPECT_EQ(Check({{0x81}, {0x2A}}, {other.get(), pair.get()}, exchange, index, 1), FS_COMPLETE);
    EXPECT_EQ(exchange, other.get());
    EXPECT_EQ(index, 0);
    // A response finds the response elements of a request/response exchange.
    exchange = nullptr;
    // The search starts with index 0, a request element, and has to move on to element 1. The open
    // parameter there takes any octet, 0x44 included.
    EXPECT_EQ(Check({{0x44}}, {pair.get()}, exchange, index, 1), FS_COMPLETE);
    EXPECT_EQ(exchange, pair.get());
    EXPECT_EQ(index, 1);
}

TEST_F(ExchangeMatchTest, ChangedExchangesArePreparedAgain) {
    auto x = kxtest::Exchange("x", {El(0, ET_CONSTANT, 0x00, 0x1)}, 1);
    x->SetValueAt(0, 0x11);
    CKTExchange* exchange = nullptr;
    int index = 0;
    EXPECT_EQ(Check({{0x11}}, {x.get()}, exchange, index), FS_COMPLETE);
    EXPECT_FALSE(x->IsChanged());
    x->SetValueAt(0, 0x22);
    // The flag makes CheckFrame prepare the exchange again. Without that the value built from 0x11
    // would stay in the element, and 0x11 would go on matching.
    x->SetChanged(TRUE);
    EXPECT_EQ(Check({{0x11}}, {x.get()}, exchange, index), FS_UNKNOWN);
    EXPECT_EQ(Check({{0x22}}, {x.get()}, exchange, index), FS_COMPLETE);
}

TEST_F(ExchangeMatchTest, LinkedExchangeTakesTheCurrentExchangesValues) {
    auto response = kxtest::Exchange("response", {El(1, ET_CONSTANT, 0x00, 0x1), El(1, ET_DATA)}, 1);
    auto request = kxtest::Exchange("request", {El(0, ET_CONSTANT, 0x01), El(0, ET_LINK)}, 1);
    CKTExchangeElement& link = request->GetElements()[1];
    link.SetLink("response");
    // The response's constant carries parameter 0 but has no value for it. The 0x42 set here is
    // what it has to be compared with.
    request->SetValueAt(0, 0x42);
    records_ = kxtest::Records(p_, {{0x42}, {0x2A}});

    CKTExchange* exchange = request.get();
    int index = 1;
    int length = 0;
    int direction = 1;
    // The link has only a name so far. Matching needs the pointer that SetLinkPtr gives it.
    EXPECT_EQ(p_.MatchLinkedExchange(records_, nullptr, components_, direction, exchange, index, length, link),
              FS_UNKNOWN);  // the link is not resolved
    link.SetLinkPtr(response.get());
    EXPECT_EQ(p_.MatchLinkedExchange(records_, nullptr, components_, direction, exchange, index, length, link),
              FS_COMPLETE);
    EXPECT_EQ(exchange, response.get());
    EXPECT_EQ(index, 0);
    EXPECT_EQ(response->GetValueAt(0), NOT_SET);  // the linked exchange keeps its own values

    records_ = kxtest::Records(p_, {{0x43}, {0x2A}});
    // The match above moved exchange on to the response, so it is set back to the request, whose
    // values are to be used.
    exchange = request.get();
    // 0x43 is refused because the request's 0x42 is compared. With the response's own unset value
    // the parameter would be open, and any octet would match.
    EXPECT_EQ(p_.MatchLinkedExchange(records_, nullptr, components_, direction, exchange, index, length, link),
              FS_UNKNOWN);
}

}  // namespace
