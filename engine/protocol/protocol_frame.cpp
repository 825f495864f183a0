// Receive path of the protocol object: framing of stored characters and of
// raw line bits, the frame length, and the decoding of a frame element by
// element into the message's spans and values.
#include <algorithm>
#include <bit>
#include <climits>
#include <utility>
#include <vector>

#include "core/component.h"
#include "core/exchange.h"
#include "core/message.h"
#include "engine/protocol/protocol.h"

namespace {

// The longest frame a length field may announce, in words; a longer or a
// negative length ends the frame as an error instead of waiting for it.
constexpr LONGLONG kMaxFrameWords = 1 << 18;
// Decoder calls on one word that do not take it in: one per field of a word
// split into fields of one bit, one per parameter of a constant. A decoder
// that goes on past this would never end the frame.
constexpr int kMaxCallsOnOneWord = 72;

constexpr DWORD kCharacterErrors = 0xF;  // error flags of a character that count as errors

// A word read is the last of its character also for a reader that leaves
// the last-word mark alone for characters of one word.
bool IsLastWord(const ReceivedWord& w) {
    return w.lastWord != 0 || w.wordsPerCharacter <= 1 || w.wordInCharacter + 1 >= w.wordsPerCharacter;
}

LONG RawLow(const ReceivedWord& w) { return static_cast<LONG>(static_cast<DWORD>(w.raw)); }
LONG RawHigh(const ReceivedWord& w) { return static_cast<LONG>(static_cast<DWORD>(w.raw >> 32)); }

// The next record of the stored characters; false when there is none. A
// reader that does not move on is moved on, so no loop stands still.
bool ReadWord(CProtocol& p, const CQorBitArray& records, int& index, ReceivedWord& w) {
    const int at = index;
    w = ReceivedWord();
    if (!p.ReadNextWord(records, index, w)) {
        index = at;
        return false;
    }
    if (index <= at) index = at + 1;
    return true;
}

// A vector borrowed from a store kept per thread, so that decoding a frame
// reuses the room of the frames before it. A decoder that runs inside
// another (a family decoding a frame within a frame) finds the store empty
// and makes its own.
template <class T>
class Borrowed {
public:
    explicit Borrowed(std::vector<T>& store) : store_(store) {
        v.swap(store_);
        v.clear();
    }
    ~Borrowed() {
        v.clear();
        if (v.capacity() > store_.capacity()) v.swap(store_);
    }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;

    std::vector<T> v;

private:
    std::vector<T>& store_;
};

// Spans and values of a frame being decoded, in the message's form and
// order. A value knows the characters that carried it: until the flush its
// firstSpan and spanCount hold the first and last span of them (-1: none);
// the spans learn their values when the frame is handed to the message.
class FrameBuilder {
public:
    FrameBuilder() : spanStore_(SpanStore()), valueStore_(ValueStore()), spans_(spanStore_.v), values_(valueStore_.v) {}

    void Reserve(int characters) {
        spans_.reserve(static_cast<size_t>(std::max(characters, 0)));
        values_.reserve(static_cast<size_t>(std::max(characters, 0)));
    }

    int AddSpan(const ReceivedWord& w, DWORD extraFlags = 0) {
        spans_.push_back(MessageSpan{RawLow(w), RawHigh(w), static_cast<LONG>(w.errorFlags | extraFlags),
                                     static_cast<LONG>(valueCount_), 0});
        return spanCount_++;
    }
    // Kept apart from the vectors' sizes, which divide by the element size.
    int SpanCount() const { return spanCount_; }
    int ValueCount() const { return valueCount_; }

    // A value goes in at `position` of the message's order (one put before
    // others is the function code, once a frame: the few after it move).
    void InsertValue(int position, const ElementDecodeArgs& a, int first, int last) {
        const LONG format = static_cast<LONG>(a.displayFlags);
        MessageValue& v = position < valueCount_ ? *values_.emplace(values_.begin() + std::max(position, 0), a.kind,
                                                                    format, a.value, a.key, first, last)
                                                 : values_.emplace_back(a.kind, format, a.value, a.key, first, last);
        v.value.SignExtendToWidth();  // as an assignment would
        ++valueCount_;
    }

    // A value at the end, as InsertValue puts it there, whose value the
    // caller then decodes in place: it starts as CQorTypeData() makes it.
    CQorTypeData& AppendValueToDecode(const ElementDecodeArgs& a, int first, int last) {
        MessageValue& v = values_.emplace_back();
        v.kind = a.kind;
        v.format = static_cast<LONG>(a.displayFlags);
        v.key = a.key;
        v.firstSpan = first;
        v.spanCount = last;
        ++valueCount_;
        return v.value;
    }

    // One value of the given kind over every span.
    void CoverAll(int kind, int format) {
        MessageValue& v = values_.emplace_back();
        ++valueCount_;
        v.kind = kind;
        v.format = format;
        v.firstSpan = spans_.empty() ? -1 : 0;
        v.spanCount = spans_.empty() ? -1 : SpanCount() - 1;
    }

    // Appends the spans and values to the message, each span linked to the
    // values its character carries.
    void Flush(CKTMessage& message) {
        const LONG spanBase = static_cast<LONG>(message.GetSpanCount());
        const LONG valueBase = static_cast<LONG>(message.GetValueCount());
        const int spanCount = SpanCount();
        const LONG spansAfter = spanBase + spanCount;
        // Value indexes as the message counts them; a span of no value keeps
        // the index of the value that was next when it came. AddSpan made
        // them linked to no value.
        if (valueBase != 0)
            for (MessageSpan& s : spans_) s.valueIndex += valueBase;
        MessageSpan* const spans = spans_.data();
        MessageValue* const values = values_.data();
        for (int j = 0; j < valueCount_; ++j) {
            MessageValue& v = values[j];
            const int first = v.firstSpan;
            const int last = std::min(static_cast<int>(v.spanCount), spanCount - 1);
            if (first < 0 || first > last) {
                v.firstSpan = spansAfter;
                v.spanCount = 0;
                continue;
            }
            const LONG index = valueBase + static_cast<LONG>(j);
            for (MessageSpan* span = spans + first; span <= spans + last; ++span) {
                if (span->valueLink == 0) {
                    span->valueIndex = index;
                    span->valueLink = 1;
                } else {
                    const LONG low = std::min(span->valueIndex, index);
                    const LONG high = std::max(span->valueIndex + span->valueLink - 1, index);
                    span->valueIndex = low;
                    span->valueLink = high - low + 1;
                }
            }
            v.firstSpan = first + spanBase;
            v.spanCount = last - first + 1;
        }
        message.AppendValues(values, values_.size());
        message.AppendSpans(spans, spans_.size());
        spans_.clear();
        values_.clear();
        spanCount_ = valueCount_ = 0;
    }

private:
    static std::vector<MessageSpan>& SpanStore() {
        thread_local std::vector<MessageSpan> store;
        return store;
    }
    static std::vector<MessageValue>& ValueStore() {
        thread_local std::vector<MessageValue> store;
        return store;
    }

    Borrowed<MessageSpan> spanStore_;
    Borrowed<MessageValue> valueStore_;
    std::vector<MessageSpan>& spans_;
    std::vector<MessageValue>& values_;
    int spanCount_ = 0;   // spans_.size()
    int valueCount_ = 0;  // values_.size()
};

// The walk over an exchange's elements that turns the frame's words into
// values. Words are read one at a time; a word stays current while the
// decoders say that it still holds bits for the next value.
class FrameWalk final : public PointWordSource {
public:
    enum Outcome { kNext, kSkip, kNeedMore, kDataEnd, kFail };

    FrameWalk(CProtocol& p, const CQorBitArray& records, ComponentList& components, ValueList& values, WordList& words,
              DWORD& errorFlags, FrameBuilder& out, int direction)
        : p_(p),
          records_(records),
          components_(components),
          values_(values),
          words_(words),
          errorFlags_(errorFlags),
          out_(out),
          direction_(direction) {}

    bool lengthKnown = false;
    int frameEnd = INT_MAX;  // the word index where the frame's data ends
    int functionCode = 0;

    // The characters before index as spans that carry no value.
    void ReadLeading(int index) {
        while (p_.m_wordCursor < index) {
            ReceivedWord w;
            if (!ReadWord(p_, records_, p_.m_wordCursor, w)) break;
            errorFlags_ |= w.errorFlags & kCharacterErrors;
            if (w.valid) words_.push_back(static_cast<INT>(w.word));
            if (IsLastWord(w)) out_.AddSpan(w);
        }
    }

    Outcome Run(const CKTExchange& exchange, int& elementIndex);

    // After the walk: a word read but not used goes back to be read again; a
    // word partly used is done with, and so is the rest of its character.
    // With a known length the words left before the check code are kept as
    // spans (and counted into the check).
    void Finish() {
        if (cur_.has) {
            if (cur_.taken)
                Consume();
            else
                p_.m_wordCursor = cur_.index;
            cur_.has = false;
        }
        while (charSpan_ >= 0) {
            ReceivedWord w;
            const bool read = ReadWord(p_, records_, p_.m_wordCursor, w);
            if (read && w.valid) words_.push_back(static_cast<INT>(w.word));
            if (!read || IsLastWord(w)) {
                // Records of one word: the character's word is the one held.
                out_.AddSpan(oneWordRecords_ ? cur_.w : charFirst_);
                charSpan_ = -1;
            }
        }
        if (lengthKnown)
            while (Fetch(frameEnd) == kGot) Consume();
        if (cur_.has) {
            p_.m_wordCursor = cur_.index;
            cur_.has = false;
        }
    }

private:
    enum FetchResult { kGot, kEnd, kNoMore };

    struct Current {
        bool has = false;
        ReceivedWord w;
        int index = 0;       // word index of the word
        bool taken = false;  // the word is in the bit accumulator
        int span = -1;       // index of its character's span
    };

    // Reads the next word that is a word; characters without one become
    // spans of the value being decoded.
    FetchResult Fetch(int end = INT_MAX) {
        for (;;) {
            if (p_.m_wordCursor >= std::min(end, frameEnd)) return kEnd;
            const int at = p_.m_wordCursor;
            // Read in place: the current word is free while none is held.
            ReceivedWord& w = cur_.w;
            if (oneWordRecords_) {
                // As ReadWord would read it, without the call: always a
                // word, the first and last of its character.
                if (static_cast<unsigned>(at) >= recordCount_) {
                    w = ReceivedWord();
                    return kNoMore;
                }
                w.word = static_cast<DWORD>(ReadRecordFields(recordData_ + at * kRecordBytes, w)) & wordMask_;
                w.wordInCharacter = 0;
                w.lastWord = 1;
                p_.m_wordCursor = at + 1;
                errorFlags_ |= w.errorFlags & kCharacterErrors;
                charSpan_ = out_.SpanCount();
                cur_.has = true;
                cur_.index = at;
                cur_.taken = false;
                cur_.span = charSpan_;
                return kGot;
            }
            if (!ReadWord(p_, records_, p_.m_wordCursor, w)) {
                return kNoMore;
            }
            errorFlags_ |= w.errorFlags & kCharacterErrors;
            if (!w.valid) {
                if (IsLastWord(w)) {
                    const int span = out_.AddSpan(w);
                    charSpan_ = -1;
                    if (valueStart_ < 0) valueStart_ = span;
                }
                continue;
            }
            if (w.wordInCharacter == 0 || charSpan_ < 0) {
                charSpan_ = out_.SpanCount();
                charFirst_ = w;
            }
            cur_.has = true;
            cur_.index = at;
            cur_.taken = false;
            cur_.span = charSpan_;
            return kGot;
        }
    }

    // The current word is done with: into the word list, and its character
    // becomes a span once its last word is done.
    void Consume() {
        words_.push_back(static_cast<INT>(cur_.w.word));
        if (IsLastWord(cur_.w)) {
            out_.AddSpan(cur_.w);
            charSpan_ = -1;
        }
        cur_.has = false;
        ++progress_;
    }

    // For TakeBits, in a family that takes a point's words together: what
    // the walk does after a decoder call that took the current word into a
    // field and asked for the next, and then the next word's read, when that
    // word is a word of this frame read in place.
    bool NextWord(DWORD& word) override {
        // TakeBits has taken the current word in (the walk learns it from
        // offerTaken when the call returns).
        if (!cur_.has || !p_.m_receive.offerTaken) return false;
        const int at = p_.m_wordCursor;
        if (at >= frameEnd || static_cast<unsigned>(at) >= recordCount_) return false;
        MarkUsed();
        ++pointWordsTaken_;
        Consume();
        if (Fetch() != kGot) return false;  // not so: checked above
        callsOnWord_ = 0;
        cur_.taken = true;  // TakeBits takes it in
        args_.word = cur_.w.word;
        args_.wordsTaken = pointWordsTaken_;
        word = cur_.w.word;
        return true;
    }

    // The current word carries bits of the value being decoded.
    void MarkUsed() {
        if (valueStart_ < 0) valueStart_ = cur_.span;
        valueLast_ = cur_.span;
    }

    void AddValue(const ElementDecodeArgs& a, int position, bool shared) {
        const int first = valueStart_;
        const int last = first < 0 ? -1 : std::max(first, valueLast_);
        out_.InsertValue(position, a, first, last);
        ++progress_;
        partHeld_ = false;
        if (shared && last >= 0) {
            valueStart_ = valueLast_ = last;  // the character still holds bits of the next value
        } else {
            // Characters without a word read since belong to the next value.
            valueStart_ = last + 1 < out_.SpanCount() ? last + 1 : -1;
            valueLast_ = -1;
        }
    }

    int ElementNumber(int index) const { return index - runStart_; }

    // The decoder arguments with the inputs of a point of element j, the
    // same for each call on the point. The same object serves every call (a
    // fresh one per word costs more than the rest of the point's loop).
    ElementDecodeArgs& PointArgs(int j, int repetition) {
        ElementDecodeArgs& a = args_;
        a.exchange = exchange_;
        a.element = &element(j);
        a.elementNumber = ElementNumber(j);
        a.repetition = repetition;
        a.components = &components_;
        a.values = &values_;
        return a;
    }
    // The inputs of one call on the current word, its outputs emptied.
    void CallArgs(ElementDecodeArgs& a, int point) {
        a.functionCode = functionCode;
        a.word = cur_.w.word;
        a.wordsTaken = pointWordsTaken_;
        a.item = point;
        a.valuePosition = out_.ValueCount();
        a.value.Reset();
        a.key = PointKey();
        a.kind = 0;
        a.displayFlags = 0;
        p_.m_receive.offerTaken = cur_.taken;
        p_.m_receive.takeCalled = false;
    }

    // The element's decoder, with the words that follow offered to TakeBits
    // where the family takes a point's words together.
    UINT CallDecoder(ElementDecodeArgs& a) {
        if (!pullWords_) return p_.DecodeElement(a);
        struct Offer {
            Offer(CProtocol& protocol, PointWordSource& words) : p(protocol) { p.m_receive.pointWords = &words; }
            ~Offer() { p.m_receive.pointWords = nullptr; }
            CProtocol& p;
        } offer(p_, *this);
        return p_.DecodeElement(a);
    }

    // A constant that gave one word of a parameter of several words, whose
    // later words come in the next elements: its value is the whole
    // parameter, shown once with the last word (this word's character goes
    // with it).
    bool HoldsPartOfParameter(const CKTExchangeElement& el, const ElementDecodeArgs& a, UINT status,
                              bool accumulated) const {
        if (accumulated || status != BA_UNITS_IN_FIELD) return false;
        const int type = el.GetType();
        if (type != ET_CONSTANT && type != ET_OPTIONAL && type != ET_FILLIN && type != ET_OPTIONAL_ID) return false;
        const DWORD marker = static_cast<DWORD>(a.key.Get(PointKey::PointNumber));
        if (marker == 0 || (marker & (marker - 1)) != 0) return false;
        const auto c = static_cast<size_t>(std::countr_zero(marker));
        return c < components_.size() && components_[c].m_currentWord > 0;
    }

    // The element index k elements on from j, stopping before an optional
    // element.
    int SkipTarget(int j, UINT status) const {
        int k = static_cast<int>(status & 0xFF);
        if (k == 0) k = 1;
        int t = j;
        for (int m = 1; m <= k; ++m) {
            t = j + m;
            if (m < k && t < count_ && IsOptionalType(element(t).GetType())) break;
        }
        return t;
    }

    const CKTExchangeElement& element(int j) const { return exchange_->GetElements()[static_cast<size_t>(j)]; }

    // No data is left in a frame of known length.
    bool DataEnded() const {
        return lengthKnown && !cur_.has && p_.m_wordCursor >= frameEnd && p_.m_accumulator.m_bitCount == 0;
    }

    Outcome DecodePoints(int j, int repetition, int& skipTo);
    Outcome DecodeOnePoint(int j, int repetition, int point, int& skipTo);
    DWORD PlainConstantParameter(const CKTExchangeElement& el) const;
    int PlainWordsLeft() const;
    void PlainConstantArgs(int repetition);
    bool DecodePlainConstant(int j, int repetition, int point);
    bool DecodePlainConstantRun(int& i);
    void DecodePlainConstantWord(const CKTExchangeElement& el, int i, int point, DWORD carried);
    int AlikePointWords(int values, int counted) const;
    int DecodeAlikePoints(int words, int points);
    Outcome DecodeGroup(int first, int last, int count, int& next);
    void SetFunctionCode(ElementDecodeArgs& a);
    void ClearAccumulatorAfterGroup(int last);

    CProtocol& p_;
    const CQorBitArray& records_;
    ComponentList& components_;
    ValueList& values_;
    WordList& words_;
    DWORD& errorFlags_;
    FrameBuilder& out_;
    const int direction_;
    const CKTExchange* exchange_ = nullptr;
    int count_ = 0;     // elements of the exchange
    int runStart_ = 0;  // first element of this direction's run
    Current cur_;
    int charSpan_ = -1;       // span index of the character being read; -1 between characters
    ReceivedWord charFirst_;  // its first word
    int valueStart_ = -1;     // first span of the value being decoded
    int valueLast_ = -1;
    unsigned progress_ = 0;        // words done with plus values given
    int callsOnWord_ = 0;          // decoder calls since the current word was read
    int pointWordsTaken_ = 0;      // words taken for the point being decoded
    bool pullWords_ = false;       // TakeBits may read a field's further words (NextWord)
    bool alikeAnalog_ = false;     // the family's analog points are alike (AnalogPointsAlike)
    bool plainConstants_ = false;  // the walk decodes constants itself (ConstantsDecodedPlainly)
    UINT lastStatus_ = 0;          // the status of the decoder call that ended the last point
    ElementDecodeArgs args_;       // the arguments of the decoder call being made
    // The first words of a parameter of several words, held for its last
    // word; shown as they are when the frame ends (a break, a cut) before it.
    ElementDecodeArgs heldPart_;
    bool partHeld_ = false;
    // Words read in place from records of one word per character (the base
    // reader's way), with the word mask.
    bool oneWordRecords_ = false;
    DWORD wordMask_ = 0;
    // The records whole, as they stand for the frame being decoded.
    static constexpr int kRecordBytes = kCharRecordBits / 8;
    const BYTE* recordData_ = nullptr;
    unsigned recordCount_ = 0;
};

void FrameWalk::SetFunctionCode(ElementDecodeArgs& a) {
    const LONG fi = p_.m_funcIndex;
    const DWORD code = cur_.w.word & p_.m_funcMask;
    bool own = false;
    if (direction_ == 0 && !(fi & FI_REQUEST_NO_CODE)) {
        p_.m_requestFunction = static_cast<LONG>(code);
        own = true;
    } else if (direction_ == 1 && !(fi & FI_RESPONSE_NO_CODE)) {
        p_.m_responseFunction = static_cast<LONG>(code);
        own = true;
    }
    functionCode = own ? static_cast<int>(code) : p_.m_requestFunction;
    a.functionCode = functionCode;
    // The function code goes first among the values, when it is the first
    // value of its character.
    if (own && !(fi & FI_KEEP_ORDER) && !cur_.taken && cur_.w.wordInCharacter == 0 && p_.m_accumulator.m_bitCount == 0)
        a.valuePosition = 0;
}

FrameWalk::Outcome FrameWalk::DecodeOnePoint(int j, int repetition, int point, int& skipTo) {
    const CKTExchangeElement& el = element(j);
    const bool functionElement = ElementNumber(j) == p_.FunctionElementNumber() && point == 0 && repetition == 0;
    int& wordsTaken = pointWordsTaken_;
    wordsTaken = 0;
    bool first = true;
    if (plainConstants_ && !functionElement && DecodePlainConstant(j, repetition, point)) return kNext;
    ElementDecodeArgs& a = PointArgs(j, repetition);
    for (;;) {
        if (!cur_.has) {
            const FetchResult f = Fetch();
            if (f == kNoMore) return lengthKnown ? kDataEnd : kNeedMore;
            if (f == kEnd) return kDataEnd;
            callsOnWord_ = 0;
        }
        CallArgs(a, point);
        if (first && functionElement) SetFunctionCode(a);
        first = false;
        const UINT status = CallDecoder(a);
        lastStatus_ = status;
        const bool accumulated = p_.m_receive.takeCalled;
        if (accumulated) cur_.taken = p_.m_receive.offerTaken;

        if (status & ES_SKIP) {
            skipTo = SkipTarget(j, status);
            return kSkip;
        }
        if ((status & 0xBF00) == 0) return kNext;  // the element decodes nothing here
        const bool used = accumulated ? cur_.taken : true;
        if (used) {
            MarkUsed();
            ++wordsTaken;
        }
        const bool valueDone = (status & (BA_EMPTY | BA_FIELD_IN_UNIT | BA_UNEVEN | BA_UNEVEN_EMPTY)) ||
                               ((status & BA_UNITS_IN_FIELD) && !(status & BA_MORE_INPUT));
        const bool keep = (status & BA_FIELD_IN_UNIT) || (accumulated && !cur_.taken);
        if (valueDone && HoldsPartOfParameter(el, a, status, accumulated)) {
            heldPart_ = a;
            partHeld_ = true;
        } else if (valueDone) {
            const bool shared = (status & BA_FIELD_IN_UNIT) || (accumulated && p_.m_accumulator.m_bitCount > 0);
            AddValue(a, a.valuePosition, shared);
        }
        if (!keep && cur_.has) Consume();
        if (cur_.has && ++callsOnWord_ > kMaxCallsOnOneWord) return kFail;  // it never lets go of the word
        if (!(status & BA_MORE_INPUT)) return kNext;
    }
}

// The one parameter that a constant's word carries, where the walk decodes
// the constant itself (ConstantsDecodedPlainly): its bit among the
// parameters; 0 for any other element, and while a word is held or a word's
// parameters are being worked through.
DWORD FrameWalk::PlainConstantParameter(const CKTExchangeElement& el) const {
    const int type = el.GetType();
    if ((type != ET_CONSTANT && type != ET_FILLIN) || cur_.has || p_.m_componentCursor != 0) return 0;
    const int componentCount = static_cast<int>(std::min<size_t>(components_.size(), 32));
    const DWORD carried =
        componentCount > 0 ? el.GetParamBits() & static_cast<DWORD>(CQorTypeData::WidthMask(componentCount)) : 0;
    return carried != 0 && (carried & (carried - 1)) == 0 ? carried : 0;  // not several that share the word
}

// The words a constant may still take in place: none past the frame's data
// or the records stored.
int FrameWalk::PlainWordsLeft() const {
    const int at = p_.m_wordCursor;
    if (at < 0) return 0;
    return std::max(0, std::min(frameEnd, static_cast<int>(std::min<unsigned>(recordCount_, INT_MAX))) - at);
}

// The arguments of a constant's words that stay the same along the
// element, as PointArgs and CallArgs set them; the rest are the word's.
void FrameWalk::PlainConstantArgs(int repetition) {
    ElementDecodeArgs& a = args_;
    a.exchange = exchange_;
    a.repetition = repetition;
    a.components = &components_;
    a.values = &values_;
    a.functionCode = functionCode;
    a.wordsTaken = 0;
    p_.m_receive.offerTaken = false;
    p_.m_receive.takeCalled = false;
}

// A constant of one parameter, where the family decodes constants with the
// base decoders (ConstantsDecodedPlainly): its word read in place and
// decoded as DecodeOnePoint would have it decoded through DecodeElement and
// DecodeConstant, without the calls. False, with nothing taken, for any
// other element and where no word is left (the general way answers it).
bool FrameWalk::DecodePlainConstant(int j, int repetition, int point) {
    const CKTExchangeElement& el = element(j);
    const DWORD carried = PlainConstantParameter(el);
    if (carried == 0 || PlainWordsLeft() == 0) return false;
    PlainConstantArgs(repetition);
    DecodePlainConstantWord(el, j, point, carried);
    return true;
}

// Constants of one parameter in a row from element i (a header's fields, one
// after the other), each decoded as DecodePlainConstant decodes it when Run
// reaches it through DecodePoints and DecodeOnePoint as a single point,
// without those calls. i moves past the constants done; false when none
// was. It stops, with nothing taken, at any element whose words the general
// way must answer.
bool FrameWalk::DecodePlainConstantRun(int& i) {
    const int start = i;
    const int functionElement = p_.FunctionElementNumber();
    PlainConstantArgs(0);
    for (; i < count_; ++i) {
        const CKTExchangeElement& el = element(i);
        const int count = el.GetCount();
        if (el.GetFlags() != direction_ || count < 1 || ElementNumber(i) == functionElement) break;
        const DWORD carried = PlainConstantParameter(el);
        // A word for each of its points, or the general way answers the end
        // of the data.
        if (carried == 0 || count > PlainWordsLeft()) break;
        for (int point = 0; point < count; ++point) DecodePlainConstantWord(el, i, point, carried);
    }
    return i != start;
}

// One word of a constant, point `point` of element i, which carries the one
// parameter `carried`; a word is there and the element's arguments are set
// (PlainConstantArgs).
void FrameWalk::DecodePlainConstantWord(const CKTExchangeElement& el, int i, int point, DWORD carried) {
    ElementDecodeArgs& a = args_;
    ReceivedWord& w = cur_.w;
    const int at = p_.m_wordCursor;
    w.word = static_cast<DWORD>(ReadRecordFields(recordData_ + at * kRecordBytes, w)) & wordMask_;
    w.wordInCharacter = 0;
    w.lastWord = 1;
    p_.m_wordCursor = at + 1;
    errorFlags_ |= w.errorFlags & kCharacterErrors;
    const int span = out_.SpanCount();
    cur_.index = at;
    cur_.taken = false;
    cur_.span = span;
    callsOnWord_ = 0;
    a.element = &el;
    a.elementNumber = ElementNumber(i);
    a.item = point;
    a.word = w.word;
    a.valuePosition = out_.ValueCount();
    a.kind = el.GetType();  // as DecodeElement sets it; the display format is the parameter's
    a.displayFlags = 0;
    // The parameter's decoding assigns the value and the key whole.
    const bool complete = p_.DecodeParameterWord(a, std::countr_zero(carried), el.GetFlags());
    lastStatus_ = complete ? BA_EMPTY : BA_UNITS_IN_FIELD;
    if (valueStart_ < 0) valueStart_ = span;
    valueLast_ = span;
    pointWordsTaken_ = 1;
    if (complete) {
        AddValue(a, a.valuePosition, false);
    } else {
        // The parameter's further words come in the next elements: its value
        // is shown with the last of them (HoldsPartOfParameter).
        heldPart_ = a;
        partHeld_ = true;
    }
    // The word is done with, and its character (one word) with it.
    words_.push_back(static_cast<INT>(w.word));
    out_.AddSpan(w);
    charSpan_ = -1;
    ++progress_;
}

// After an analog point decoded through the decoder: the words of each
// point after it, when those points are alike (AnalogPointsAlike) and this
// one took whole words from an empty accumulator into one value and left it
// empty, the count moved on by one; else 0. values and counted: the walk's
// values and the analog count before the point.
int FrameWalk::AlikePointWords(int values, int counted) const {
    if (lastStatus_ != BA_EMPTY || cur_.has || partHeld_ || p_.m_accumulator.m_bitCount != 0) return 0;
    if (out_.ValueCount() != values + 1 || p_.m_analogCount != counted + 1) return 0;
    return pointWordsTaken_;
}

// Up to `points` points of an alike run, each from its words as the decoder
// would give it: the field as TakeBits takes it, the value from the field,
// the point number one on; each word read, marked and kept as DecodeOnePoint
// and NextWord do it, the point's last character after its value. As many
// points as the frame holds the words of; how many.
int FrameWalk::DecodeAlikePoints(int words, int points) {
    const int left = std::min(frameEnd, static_cast<int>(recordCount_)) - p_.m_wordCursor;
    const int n = std::min(points, left / words);
    if (n <= 0) return 0;
    ElementDecodeArgs& a = args_;
    const UINT bits = static_cast<UINT>(std::max<LONG>(p_.m_perAi, 0));
    CBitAccumulator& accumulator = p_.m_accumulator;
    LONG& number = a.key.part[PointKey::PointNumber];
    ReceivedWord& w = cur_.w;
    w.wordInCharacter = 0;
    w.lastWord = 1;
    // A field of exactly the point's words, taken from the empty
    // accumulator, is the words joined in the accumulator's order and leaves
    // it empty: joined here without it.
    const UINT unit = accumulator.m_unitBits;
    const bool joined = unit - 1 < 64 && bits == unit * static_cast<UINT>(words) && bits <= 64;
    const bool lowFirst = accumulator.m_lsbFirst != FALSE;
    for (int point = 0; point < n; ++point) {
        ULONGLONG field = 0;
        int first = -1;
        for (int k = 0; k < words; ++k) {
            const int at = p_.m_wordCursor++;
            w.word = static_cast<DWORD>(ReadRecordFields(recordData_ + at * kRecordBytes, w)) & wordMask_;
            errorFlags_ |= w.errorFlags & kCharacterErrors;
            if (!joined) {
                accumulator.GetBits(bits, w.word, &field);
            } else {
                const ULONGLONG part = CBitAccumulator::LowBits(w.word, unit);
                field = lowFirst ? field | CBitAccumulator::ShiftLeft(part, k * static_cast<int>(unit))
                                 : CBitAccumulator::ShiftLeft(field, static_cast<int>(unit)) | part;
            }
            words_.push_back(static_cast<INT>(w.word));
            if (k == 0) first = out_.SpanCount();
            if (k + 1 < words) out_.AddSpan(w);
        }
        ++a.item;
        a.word = w.word;
        number = static_cast<LONG>(static_cast<DWORD>(number) + 1u);
        a.valuePosition = out_.ValueCount();
        // Decoded where the message keeps it (the walk's own value is not
        // read again before the next decoder call resets it).
        CQorTypeData& value = out_.AppendValueToDecode(a, first, out_.SpanCount());
        p_.DecodeAnalogField(field, value);
        value.SignExtendToWidth();  // as InsertValue's copy has it
        ++p_.m_analogCount;
        out_.AddSpan(w);
    }
    // As the last point's words leave the walk.
    cur_.has = false;
    cur_.taken = true;
    cur_.index = p_.m_wordCursor - 1;
    cur_.span = out_.SpanCount() - 1;
    charSpan_ = -1;
    callsOnWord_ = 0;
    pointWordsTaken_ = words;
    a.wordsTaken = words - 1;
    valueStart_ = valueLast_ = -1;
    progress_ += static_cast<unsigned>(n * (words + 1));
    return n;
}

FrameWalk::Outcome FrameWalk::DecodePoints(int j, int repetition, int& skipTo) {
    const CKTExchangeElement& el = element(j);
    // Alike analog points: the first through the decoder, the rest here.
    const bool alike = alikeAnalog_ && el.GetType() == ET_ANALOG &&
                       !(ElementNumber(j) == p_.FunctionElementNumber() && repetition == 0);
    int alikeWords = 0;
    int count = el.GetCount();
    bool untilEnd = false;
    if (count <= 0) {
        static const ValueList kNone;
        const int total =
            p_.GetPointCount(functionCode, *exchange_, el, ElementNumber(j), repetition, values_, components_, kNone);
        if (total != 0) {
            count = total - p_.CurrentPointNumber(el, total);
            if (count <= 0) return kNext;
        } else {
            untilEnd = true;
        }
    }
    for (int point = 0; untilEnd || point < count; ++point) {
        if (untilEnd && DataEnded()) return kNext;
        if (alikeWords > 0) {
            // The rest of the run at once, as far as the frame holds it; a
            // count until the data ends goes point by point.
            const int done = DecodeAlikePoints(alikeWords, untilEnd ? 1 : count - point);
            if (done > 0) {
                point += done - 1;
                continue;
            }
            alikeWords = 0;
        }
        const unsigned before = progress_;
        const bool fresh = alike && !cur_.has && !partHeld_ && p_.m_accumulator.m_bitCount == 0;
        const int values = out_.ValueCount();
        const int counted = p_.m_analogCount;
        lastStatus_ = 0;
        const Outcome o = DecodeOnePoint(j, repetition, point, skipTo);
        if (o != kNext) return (untilEnd && o == kDataEnd) ? kNext : o;
        if (progress_ == before) return kNext;  // nothing taken: the next point would take nothing either
        alikeWords = fresh ? AlikePointWords(values, counted) : 0;
    }
    return kNext;
}

void FrameWalk::ClearAccumulatorAfterGroup(int last) {
    const CKTExchangeElement& tail = element(last - 1);
    const bool sameKind =
        last < count_ && element(last).GetFlags() == tail.GetFlags() && element(last).GetType() == tail.GetType();
    if (sameKind) return;
    p_.m_accumulator.Clear();
    if (cur_.has && cur_.taken) Consume();  // what is left of the word belongs to no value
}

FrameWalk::Outcome FrameWalk::DecodeGroup(int first, int last, int count, int& next) {
    const bool untilEnd = count < 0;
    next = last;
    bool ended = false;
    for (int repetition = 0; !ended && (untilEnd || repetition < count); ++repetition) {
        if (untilEnd && DataEnded()) break;
        const unsigned before = progress_;
        for (int j = first; j < last;) {
            if (element(j).GetFlags() != direction_ || element(j).GetType() == ET_LINK) {
                ended = true;
                next = j;
                break;
            }
            int skipTo = j + 1;
            const Outcome o = DecodePoints(j, repetition, skipTo);
            if (o == kSkip) {
                ended = true;  // the group ends; the walk goes on where the skip leads
                if (skipTo > last) next = skipTo;
                j = skipTo;
                continue;
            }
            if (o == kDataEnd && untilEnd) {
                ended = true;
                break;
            }
            if (o != kNext) return o;
            ++j;
        }
        if (progress_ == before) break;  // a repetition that takes nothing ends the group
    }
    if (last > first) ClearAccumulatorAfterGroup(last);
    return kNext;
}

FrameWalk::Outcome FrameWalk::Run(const CKTExchange& exchange, int& elementIndex) {
    exchange_ = &exchange;
    count_ = exchange.GetElementCount();
    oneWordRecords_ = p_.ReadsWordRecordsInPlace();
    pullWords_ = oneWordRecords_ && p_.TakesPointWordsTogether();
    alikeAnalog_ = pullWords_ && p_.AnalogPointsAlike();
    plainConstants_ = oneWordRecords_ && p_.ConstantsDecodedPlainly();
    wordMask_ = p_.WordMask();
    recordData_ = records_.GetData();
    recordCount_ = static_cast<unsigned>(std::max<LONG>(records_.GetBitLength(), 0)) / kCharRecordBits;
    int i = std::clamp(elementIndex, 0, count_);
    runStart_ = exchange.DirectionRunStart(i, direction_);
    partHeld_ = false;
    Outcome result = kNext;
    while (i < count_) {
        const CKTExchangeElement& el = element(i);
        if (el.GetFlags() != direction_ || el.GetType() == ET_LINK) break;
        if (DataEnded()) break;
        if (el.GetType() == ET_REPEAT) {
            const int span = static_cast<int>(std::clamp<LONGLONG>(el.m_value.GetInt64(), 0, count_ - i - 1));
            int count = el.GetCount();
            if (count <= 0) {
                static const ValueList kNone;
                const int total =
                    p_.GetPointCount(functionCode, exchange, el, ElementNumber(i), 0, values_, components_, kNone);
                if (total != 0) {
                    const CKTExchangeElement& head = span > 0 ? element(i + 1) : el;
                    count = total - p_.CurrentPointNumber(head, total);
                    if (count <= 0) {
                        i += 1 + span;
                        continue;
                    }
                } else {
                    count = -1;  // until the frame's data ends
                }
            }
            int next = i + 1 + span;
            const Outcome o = DecodeGroup(i + 1, i + 1 + span, count, next);
            if (o == kNeedMore || o == kFail) {
                result = o;
                break;
            }
            if (o == kDataEnd) break;
            i = next;
            continue;
        }
        if (plainConstants_ && DecodePlainConstantRun(i)) continue;
        int skipTo = i + 1;
        const Outcome o = DecodePoints(i, 0, skipTo);
        if (o == kSkip) {
            i = skipTo;
            continue;
        }
        if (o == kNeedMore || o == kFail) {
            result = o;
            break;
        }
        if (o == kDataEnd) break;
        ++i;
    }
    // The frame ended inside a parameter: its words so far are shown, with
    // their characters.
    if (partHeld_ && result != kNeedMore) AddValue(heldPart_, heldPart_.valuePosition, false);
    elementIndex = i;
    return result;
}

// The characters from the word index up to limit as spans, for a frame that
// ends here: spans of no value, or with `linked` spans of the value that
// will follow them. Their words go into the word list when one is given.
void KeepCharacters(CProtocol& p, const CQorBitArray& records, int& index, int limit, CKTMessage& message,
                    DWORD& errorFlags, WordList* words = nullptr, bool linked = false) {
    while (index < limit) {
        ReceivedWord w;
        if (!ReadWord(p, records, index, w)) break;
        errorFlags |= w.errorFlags & kCharacterErrors;
        if (words && w.valid) words->push_back(static_cast<INT>(w.word));
        if (IsLastWord(w))
            message.AddSpan(RawLow(w), RawHigh(w), static_cast<int>(w.errorFlags),
                            static_cast<int>(message.GetValueCount()), linked ? 1 : 0, FALSE);
    }
}

int RoundToCharacters(LONGLONG words, int perCharacter) {
    const LONGLONG n = std::max(1, perCharacter);
    return static_cast<int>(std::clamp<LONGLONG>((words + n - 1) / n * n, 0, INT_MAX));
}

void ResetDecodeState(CProtocol& p, ComponentList& components) {
    p.m_accumulator.Clear();
    p.m_componentCursor = 0;
    p.m_digitalCount = p.m_mcdCount = p.m_analogCount = p.m_pulseCount = 0;
    for (CKTComponent& c : components) c.m_currentWord = 0;
}

}  // namespace

// ---- frame length -------------------------------------------------------------------------------

FrameStatus CProtocol::GetFrameLength(const CQorBitArray& records, BOOL& complete, int start, CKTExchange* exchange,
                                      ComponentList& components, const ValueList& values, int direction, CKTMessage&,
                                      int& length) {
    const int stored = StoredWordCount(records);
    length = stored;
    if (!exchange || m_lenLoc == -1 || components.empty() || components.size() > 32) return FS_COMPLETE;
    // The frame length is the last exchange parameter.
    const int lengthComponent = static_cast<int>(components.size()) - 1;
    const std::vector<CKTExchangeElement>& elements = exchange->GetElements();
    const int found = exchange->FindElementWithValueBit(direction, lengthComponent);
    if (found < 0) return FS_COMPLETE;

    const LONGLONG needed = start + static_cast<LONGLONG>(m_lenLoc) * m_lenFactor;
    if (needed < 0 || needed > kMaxFrameWords) return FS_COMPLETE;  // settings that place no length field
    if (stored < needed) {
        length = static_cast<int>(needed);
        return complete ? FS_COMPLETE : FS_UNKNOWN;
    }

    ResetDecodeState(*this, components);
    CKTExchangeElement element = elements[static_cast<size_t>(found)];
    ValueList decoded = values;
    decoded.resize(components.size(), NOT_SET);
    ElementDecodeArgs a;
    a.exchange = exchange;
    a.element = &element;
    a.elementNumber = found - exchange->DirectionRunStart(found, direction);
    a.components = &components;
    a.values = &decoded;
    const LONGLONG first = (static_cast<LONGLONG>(m_lenLoc) - m_lenWords) * m_lenFactor + start;
    int index = static_cast<int>(std::clamp<LONGLONG>(first, 0, INT_MAX));
    const DWORD lengthBit = 1u << lengthComponent;
    bool done = false;
    for (int words = 0; !done && words <= 64; ++words) {
        ReceivedWord w;
        do {
            if (!ReadWord(*this, records, index, w)) {
                ResetDecodeState(*this, components);
                return FS_UNKNOWN;
            }
        } while (!w.valid);
        a.word = w.word;
        UINT status = 0;
        for (int calls = 0; calls <= 32; ++calls) {
            status = DecodeConstant(a);
            done = static_cast<DWORD>(a.key.part[PointKey::PointNumber]) == lengthBit &&
                   components[static_cast<size_t>(lengthComponent)].m_currentWord == 0;
            if (done || status != ES_COMPONENT_DONE) break;
        }
        if (!(status & BA_UNITS_IN_FIELD)) break;  // the element asks for no further word
    }
    ResetDecodeState(*this, components);
    complete = TRUE;
    const LONG value = decoded[static_cast<size_t>(lengthComponent)];
    const LONGLONG words =
        (static_cast<LONGLONG>(value) + m_lenBias) * m_lenFactor + GetCheckCodeTextWidth(direction) + start;
    if (!done || value == NOT_SET || words < needed || words > kMaxFrameWords) {
        // A length that no frame can have: the frame ends here as an error.
        length = stored;
        return FS_ERROR;
    }
    length = static_cast<int>(words);
    return FS_COMPLETE;
}

// ---- decoding ------------------------------------------------------------------------------------

FrameStatus CProtocol::DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange,
                                   int& elementIndex, ComponentList& components, int direction, CKTMessage& message,
                                   DWORD& errorFlags, int& length) {
    errorFlags = 0;
    m_wordCursor = 0;
    const bool endOfData = complete != FALSE;
    const int stored = StoredWordCount(records);
    const int perCharacter = WordsPerCharacter();
    message.Reset(static_cast<UINT>(components.size()));
    thread_local WordList wordStore;
    Borrowed<WordList::value_type> borrowedWords(wordStore);
    WordList& words = borrowedWords.v;
    FrameBuilder out;

    int start = 0;
    const FrameStart found = FindFrameStart(records, direction, start);
    if (found == FrameStart::MoreData) {
        length = start > stored ? start : stored + 1;
        return FS_UNKNOWN;
    }
    // The parameter values in room kept from the frames before.
    thread_local ValueList valueStore;
    Borrowed<ValueList::value_type> borrowedValues(valueStore);
    ValueList& values = borrowedValues.v;
    values.assign(message.GetParamValues().begin(), message.GetParamValues().end());
    FrameWalk walk(*this, records, components, values, words, errorFlags, out, direction);
    if (found == FrameStart::NotFound) {
        // No frame starts here: the characters before the start are kept.
        walk.ReadLeading(start > 0 ? start : stored);
        out.Flush(message);
        errorFlags |= CEF_INCOMPLETE;
        length = m_wordCursor;
        return FS_ERROR;
    }

    ResetDecodeState(*this, components);
    BOOL lengthKnown = complete;
    const FrameStatus lengthStatus =
        GetFrameLength(records, lengthKnown, start, exchange, components, values, direction, message, length);
    // A frame whose end is not where its length says: every character that
    // came is data, decoded and kept, and no check code is looked for.
    bool cutShort = false;
    if (lengthStatus == FS_ERROR) {
        cutShort = true;  // a length no frame can have
    } else if (lengthStatus == FS_UNKNOWN) {
        if (!endOfData) {
            length = RoundToCharacters(length, perCharacter);
            return FS_UNKNOWN;
        }
        cutShort = true;  // the length field itself was cut short
    } else if (lengthKnown && stored < length) {
        if (!endOfData) {
            length = RoundToCharacters(length, perCharacter);
            return FS_UNKNOWN;
        }
        cutShort = true;  // the line went quiet before the frame was all there
    }
    if (cutShort) {
        errorFlags |= CEF_INCOMPLETE;
        length = stored;
    }
    lengthKnown = lengthKnown || endOfData || cutShort;

    words.reserve(static_cast<size_t>(stored));
    out.Reserve(stored);
    ResetDecodeState(*this, components);
    m_receive.pointId = PointKey();
    FillPointId(components, values, m_receive.pointId);
    const int checkWords = GetCheckCodeSize();
    const int textWidth = GetCheckCodeTextWidth(direction);
    walk.lengthKnown = lengthKnown != FALSE;
    walk.frameEnd = cutShort ? length : lengthKnown ? std::max(0, length - checkWords - textWidth) : INT_MAX;
    walk.ReadLeading(start);
    const int from = static_cast<int>(words.size());

    // Check code and trailer; 4 when a frame whose end is not known yet
    // still lacks them. A frame that ended keeps what it has.
    auto verify = [&]() -> FrameStatus {
        if (cutShort) return FS_ERROR;
        const FrameStatus check = VerifyCheckCode(records, m_wordCursor, errorFlags, message, words, from, direction);
        if (check == FS_UNKNOWN) return FS_UNKNOWN;
        const FrameStatus trailer = CheckFrameTrailer(records, m_wordCursor, errorFlags, message, from, direction);
        if (trailer == FS_UNKNOWN) return FS_UNKNOWN;
        return check == FS_ERROR || trailer == FS_ERROR ? FS_ERROR : FS_COMPLETE;
    };
    auto endIncomplete = [&]() {
        KeepCharacters(*this, records, m_wordCursor, stored, message, errorFlags);
        errorFlags |= CEF_INCOMPLETE;
        length = stored;
        return FS_ERROR;
    };

    if (!exchange) {
        // Not a frame of any exchange: its characters are kept as one value
        // of unknown data.
        out.Flush(message);
        KeepCharacters(*this, records, m_wordCursor, lengthKnown ? walk.frameEnd : stored, message, errorFlags, &words,
                       true);
        if (!lengthKnown) {
            length = stored + 1;
            if (errorFlags == 0) return FS_UNKNOWN;
        } else {
            if (verify() == FS_UNKNOWN) errorFlags |= CEF_INCOMPLETE;
            KeepCharacters(*this, records, m_wordCursor, std::max(length, stored), message, errorFlags);
        }
        message.InsertValue(message.GetValueCount(), CQorTypeData(), PointKey(), ET_UNMATCHED, DSP_DEFAULT, 0,
                            static_cast<int>(message.GetSpanCount()), FALSE);
        return FS_ERROR;
    }

    PrepareChangedExchange(*exchange, components);
    walk.functionCode = direction == 1 ? m_requestFunction : 0;
    int index = elementIndex;
    const FrameWalk::Outcome outcome = walk.Run(*exchange, index);
    if (outcome == FrameWalk::kNeedMore) {
        length = RoundToCharacters(static_cast<LONGLONG>(stored) + 1, perCharacter);
        return FS_UNKNOWN;
    }
    if (outcome == FrameWalk::kFail) errorFlags |= CEF_INCOMPLETE;
    walk.Finish();
    out.Flush(message);
    message.GetParamValues() = values;
    message.SetCode(walk.functionCode);

    const FrameStatus check = verify();
    if (check == FS_UNKNOWN) {
        if (!endOfData) {
            length = RoundToCharacters(static_cast<LONGLONG>(stored) + 1, perCharacter);
            return FS_UNKNOWN;
        }
        return endIncomplete();
    }
    KeepCharacters(*this, records, m_wordCursor, std::max(length, m_wordCursor), message, errorFlags);

    // The elements up to the next LINK of this direction are done with.
    const ElementRange rest = exchange->DirectionRange(index, direction, true);
    if (rest.first == index) index = rest.end;
    elementIndex = index;
    if (!lengthKnown) length = std::max(length, m_wordCursor);
    return check == FS_ERROR || errorFlags != 0 ? FS_ERROR : FS_COMPLETE;
}

FrameStatus CProtocol::VerifyCheckCode(const CQorBitArray& records, int& wordIndex, DWORD& errorFlags,
                                       CKTMessage& message, WordList& words, int from, int direction) {
    const int checkWords = GetCheckCodeSize();
    if (checkWords <= 0) return FS_COMPLETE;
    DWORD expected = 0;
    if (!ComputeCheckCode(words, from, direction, expected)) return FS_ERROR;
    const int bits = WordBits();
    ULONGLONG received = 0;
    int index = wordIndex;
    for (int i = 0; i < checkWords; ++i) {
        ReceivedWord w;
        do {
            if (!ReadWord(*this, records, index, w)) return FS_UNKNOWN;
        } while (!w.valid);
        received |= CBitAccumulator::ShiftLeft(w.word & WordMask(), i * bits);
    }
    const UINT width = static_cast<UINT>(std::min(64, checkWords * bits));
    const bool mismatch = CBitAccumulator::LowBits(received, width) != CBitAccumulator::LowBits(expected, width);
    if (mismatch) errorFlags |= CEF_CHECK_CODE;
    bool characterError = false;
    for (int i = 0; i < checkWords;) {
        ReceivedWord w;
        if (!ReadWord(*this, records, wordIndex, w)) break;
        errorFlags |= w.errorFlags & kCharacterErrors;
        if (w.errorFlags & kCharacterErrors) characterError = true;
        if (IsLastWord(w))
            message.AddSpan(RawLow(w), RawHigh(w),
                            static_cast<int>(w.errorFlags | (mismatch ? DWORD(CEF_CHECK_CODE) : 0u) |
                                             CEF_CHECK_CHARACTER),
                            static_cast<int>(message.GetValueCount()), 0, FALSE);
        if (w.valid) {
            words.push_back(static_cast<INT>(w.word));
            ++i;
        }
    }
    return mismatch || characterError ? FS_ERROR : FS_COMPLETE;
}

int CProtocol::CurrentPointNumber(const CKTExchangeElement& element, int limit) {
    int taken = 0;
    switch (element.GetType()) {
    case ET_ANALOG:
    case ET_XANALOG:
    case ET_POINTS:
    case ET_EXCEPTION: taken = m_analogCount; break;
    case ET_PULSE:
    case ET_XPULSE: taken = m_pulseCount; break;
    case ET_DIGITAL:
    case ET_XDIGITAL:
    case ET_SOE: taken = m_digitalCount; break;
    case ET_MCD:
    case ET_XMCD: taken = m_mcdCount; break;
    default: break;
    }
    return std::min(taken, limit);
}

// ---- characters read one by one ----------------------------------------------------------------

FrameStatus CProtocol::ReadCharValue(const CQorBitArray& records, int& wordIndex, CKTMessage& message, WordList& words,
                                     DWORD& errorFlags, int& remaining, ULONGLONG& value) {
    ReceivedWord w;
    for (;;) {
        if (!ReadWord(*this, records, wordIndex, w)) {
            value = 0;
            return FS_UNKNOWN;
        }
        if (IsLastWord(w))
            message.AddSpan(RawLow(w), RawHigh(w), static_cast<int>(w.errorFlags),
                            static_cast<int>(message.GetValueCount()), w.valid ? 1 : 0, FALSE);
        if (w.valid) break;
    }
    words.push_back(static_cast<INT>(w.word));
    errorFlags |= w.errorFlags & (CEF_PARITY | CEF_FRAMING);
    --remaining;
    value = w.word;
    return (w.errorFlags & kCharacterErrors) ? FS_ERROR : FS_COMPLETE;
}

FrameStatus CProtocol::ReadCharsValue(const CQorBitArray& records, int& wordIndex, CKTMessage& message, WordList& words,
                                      DWORD& errorFlags, int& remaining, int count, ULONGLONG& value) {
    value = 0;
    count = std::clamp(count, 0, 8);  // characters of 8 bits in one 64-bit value
    FrameStatus result = FS_COMPLETE;
    int n = count;
    if (remaining < count) {
        result = FS_ERROR;
        n = std::max(remaining, 0);
    }
    for (int i = 0; i < n; ++i) {
        ULONGLONG c = 0;
        const FrameStatus status = ReadCharValue(records, wordIndex, message, words, errorFlags, remaining, c);
        if (status == FS_UNKNOWN) return FS_UNKNOWN;
        if (status == FS_ERROR) result = FS_ERROR;
        const int at = (m_flags & PF_LOW_WORD_FIRST) ? 8 * i : 8 * (count - 1 - i);
        value |= CBitAccumulator::ShiftLeft(c & 0xFF, at);
    }
    return result;
}

FrameStatus CProtocol::ReadCharsIntoMessage(const CQorBitArray& records, int& wordIndex, CKTMessage& message,
                                            WordList& words, DWORD& errorFlags, int& remaining, int count,
                                            int pointType) {
    const int firstSpan = static_cast<int>(message.GetSpanCount());
    ULONGLONG value = 0;
    const FrameStatus status = ReadCharsValue(records, wordIndex, message, words, errorFlags, remaining, count, value);
    if (status == FS_UNKNOWN) return FS_UNKNOWN;
    PointKey key;
    key.part[PointKey::PointType] = pointType;
    const int width = std::clamp(count, 1, 8) * 8;
    message.InsertValue(message.GetValueCount(), CQorTypeData(static_cast<LONGLONG>(value), width, TD_UNSIGNED), key,
                        ET_DATA, DSP_POSITIVE, firstSpan, static_cast<int>(message.GetSpanCount()) - firstSpan, FALSE);
    return status;
}

// ---- framing on raw line bits -------------------------------------------------------------------

namespace {

// Line bits held by the frame state: 8 data bits per stamped byte.
UINT LineBitCount(const FrameState& frame) {
    return FrameState::RawToDataBit(static_cast<UINT>(std::max<LONG>(frame.GetBitLength(), 0)) / 24 * 24);
}

// Words of the frame state's framing words.
enum FramingWord { FW_CURSOR = 0, FW_READER = 1, FW_START_TIME = 2, FW_FRAME = 3 };
// Bit of word FW_FRAME: the frame ended at a gap or a broken character (a
// protocol may keep its own state in the low bits of that word).
constexpr DWORD kFrameEnded = 0x80000000u;

// Characters from the line bits into the frame's character records. True
// when a gap or closing flag ended the frame.
bool ExtractCharacters(CProtocol& p, FrameState& frame, BOOL& frameEnd, int direction) {
    DWORD* framing = frame.FramingState();
    CQorBitArray& records = frame.CharRecords();
    if (framing[FW_FRAME] & kFrameEnded) {
        // The frame ended at a gap or a broken character: what comes after
        // belongs to no character of it.
        frameEnd = TRUE;
        return true;
    }
    UINT cursor = framing[FW_CURSOR];
    DWORD state = framing[FW_READER];
    const UINT end = LineBitCount(frame);
    const int perCharacter = p.WordsPerCharacter();
    bool gap = false;
    while (cursor < end || frameEnd) {
        ULONGLONG raw = 0;
        ULONGLONG data = 0;
        DWORD flags = 0;
        const UINT before = cursor;
        const FrameStatus status = p.ExtractCharacter(frame, cursor, direction, raw, data, flags, state, frameEnd);
        if (status == FS_UNKNOWN) break;
        if (status == FS_COMPLETE) {
            UINT position = static_cast<UINT>(std::max<LONG>(records.GetBitLength(), 0));
            if (!p.StoreCharRecord(records, position, static_cast<DWORD>(raw), static_cast<DWORD>(raw >> 32), flags,
                                   perCharacter, static_cast<DWORD>(data), static_cast<DWORD>(data >> 32)))
                break;
        } else if (status == FS_ERROR) {
            // A character the reader marks as broken (a framing error) ends
            // the frame and stays in it, so the frame shows where it broke;
            // an unmarked one is the line gone idle.
            if (flags & kCharacterErrors) {
                UINT position = static_cast<UINT>(std::max<LONG>(records.GetBitLength(), 0));
                p.StoreCharRecord(records, position, static_cast<DWORD>(raw), static_cast<DWORD>(raw >> 32), flags,
                                  perCharacter, static_cast<DWORD>(data), static_cast<DWORD>(data >> 32));
            }
            if (records.GetBitLength() > 0) {
                frameEnd = TRUE;
                gap = true;
                framing[FW_FRAME] |= kFrameEnded;
            }
            break;
        }
        if (cursor == before && status != FS_ERROR) break;  // a reader that does not move on
    }
    framing[FW_CURSOR] = cursor;
    framing[FW_READER] = state;
    return gap;
}

}  // namespace

FrameStatus CProtocol::HuntStartBit(FrameState& frame, UINT& cursor) {
    if (frame.CharRecords().GetBitLength() > 0) return FS_COMPLETE;  // a frame is under way
    const UINT end = LineBitCount(frame);
    if (cursor >= end) return FS_UNKNOWN;
    const WORD startBit = (m_flags & PF_INVERT_DATA) ? 1 : 0;
    const bool msbFirst = (m_flags & PF_MSB_FIRST) != 0;
    while (cursor < end) {
        UINT at = cursor;
        WORD stamp = 0;
        const WORD bit = msbFirst ? frame.ReadBitsMsbFirst(&at, 1, &stamp) : frame.ReadBitsLsbFirst(&at, 1, &stamp);
        if (bit == kBitReadError) break;
        if (bit == startBit) {
            frame.FramingState()[FW_START_TIME] = stamp;
            return FS_COMPLETE;
        }
        cursor = at;
    }
    return FS_UNKNOWN;
}

FrameStatus CProtocol::ExtractCharacter(FrameState& frame, UINT& cursor, int, ULONGLONG& raw, ULONGLONG& data,
                                        DWORD& errorFlags, DWORD&, BOOL) {
    const int bits = std::clamp(GetCharacterBits(), 1, 64);
    const bool msbFirst = (m_flags & PF_MSB_FIRST) != 0;
    UINT at = cursor;
    ULONGLONG value = 0;
    for (int done = 0; done < bits;) {
        const int piece = std::min(16, bits - done);
        WORD stamp = 0;
        const UINT before = at;
        const WORD part = msbFirst ? frame.ReadBitsMsbFirst(&at, static_cast<UINT>(piece), &stamp)
                                   : frame.ReadBitsLsbFirst(&at, static_cast<UINT>(piece), &stamp);
        if (at == before) return FS_UNKNOWN;  // the bits are not all there yet
        if (msbFirst)
            value = CBitAccumulator::ShiftLeft(value, piece) | part;
        else
            value |= CBitAccumulator::ShiftLeft(part, done);
        done += piece;
    }
    cursor = at;
    raw = data = value;
    errorFlags = 0;
    return FS_COMPLETE;
}

int CProtocol::GetNeededBits(int wordCount, const FrameState& frame, int) {
    const LONGLONG stored = StoredWordCount(frame.CharRecords());
    LONGLONG rest = static_cast<LONGLONG>(wordCount) - stored;
    if (rest <= 0) rest = 1;
    const LONGLONG bits = static_cast<LONGLONG>(GetCharacterBits()) * (rest / std::max(1, WordsPerCharacter())) +
                          frame.FramingState()[FW_CURSOR];
    return static_cast<int>(std::clamp<LONGLONG>(bits, 0, INT_MAX - 7));
}

FrameStatus CProtocol::CheckBitStreamFrame(FrameState& frame, BOOL& frameEnd, const ExchangeList* exchanges,
                                           ComponentList& components, int& direction, CKTExchange*& exchange,
                                           int& elementIndex, int& length) {
    UINT cursor = frame.FramingState()[FW_CURSOR];
    if (HuntStartBit(frame, cursor) == FS_UNKNOWN) {
        frame.FramingState()[FW_CURSOR] = cursor;
        length = static_cast<int>(std::max<LONG>(frame.GetBitLength(), 0) / 24) + 1;
        return FS_MORE_DATA;
    }
    frame.FramingState()[FW_CURSOR] = cursor;
    const bool gap = ExtractCharacters(*this, frame, frameEnd, direction);
    if ((m_flags & PF_NEED_FRAME_END) && !frameEnd) {
        length = static_cast<int>(std::max<LONG>(frame.GetBitLength(), 0) / 24) + 1;
        return FS_MORE_DATA;
    }
    const CQorBitArray& records = frame.CharRecords();
    if (records.GetBitLength() > 0) {
        const FrameStatus status =
            CheckFrame(records, exchanges, components, direction, exchange, elementIndex, length);
        if (status == FS_MORE_DATA && !gap) length = (GetNeededBits(length, frame, direction) + 7) / 8;
        return status;
    }
    length = static_cast<int>(std::max<LONG>(frame.GetBitLength(), 0) / 24) + 1;
    return gap ? FS_ERROR : FS_MORE_DATA;
}

FrameStatus CProtocol::DecodeBitStreamFrame(FrameState& frame, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                                            ComponentList& components, int direction, CKTMessage& message,
                                            DWORD& errorFlags, int& length) {
    BOOL frameEnd = complete;
    UINT cursor = frame.FramingState()[FW_CURSOR];
    if (HuntStartBit(frame, cursor) != FS_UNKNOWN) {
        frame.FramingState()[FW_CURSOR] = cursor;
        ExtractCharacters(*this, frame, frameEnd, direction);
    }
    const FrameStatus status = DecodeFrame(frame.CharRecords(), frameEnd, exchange, elementIndex, components, direction,
                                           message, errorFlags, length);
    if (status != FS_UNKNOWN) return status;
    if (frameEnd) {
        errorFlags |= CEF_INCOMPLETE;
        return FS_ERROR;
    }
    length = (GetNeededBits(length, frame, direction) + 7) / 8;
    return FS_UNKNOWN;
}
