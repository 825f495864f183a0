// Exchange matching: which exchange of the document a received frame belongs
// to. Constants are prepared with the exchange's parameter values and a match
// mask (bits of parameters that are left open are ignored); a frame's leading
// words are then compared with the constants of each exchange.
#include <algorithm>
#include <utility>

#include "core/component.h"
#include "core/exchange.h"
#include "engine/protocol/protocol.h"

namespace {

// Words of a frame's start kept while CheckFrame matches (matching reads no
// further than the known header length).
constexpr int kMatchWordCacheSize = 4096;
// Matches of one element on the same word.
constexpr int kMaxMatchesOnOneWord = 64;

// What a matching word of a constant adds to the exchange's score: most for
// a constant without parameters, least for one whose parameters are all
// left open.
int ConstantScore(const CKTExchangeElement& element) {
    if (element.GetParamBits() == 0) return 3;
    return element.GetMatchMask() != 0 ? 2 : 1;
}

// Keeps the words of one CheckFrame call: room for every word stored (up to
// the cache's size), none read yet.
class MatchWordScope {
public:
    MatchWordScope(CProtocol& p, const CQorBitArray& records) : p_(p) {
        auto& r = p_.m_receive;
        r.matchRecords = &records;
        const size_t words = static_cast<size_t>(std::clamp(p_.StoredWordCount(records), 0, kMatchWordCacheSize));
        r.matchNext.assign(words, 0);
        if (r.matchWords.size() < words) r.matchWords.resize(words);
        r.leadStart = -1;
    }
    ~MatchWordScope() { p_.m_receive.matchRecords = nullptr; }
    MatchWordScope(const MatchWordScope&) = delete;
    MatchWordScope& operator=(const MatchWordScope&) = delete;

private:
    CProtocol& p_;
};

// ReadMatchWord, for the matching loops here.
inline const ReceivedWord* ReadKeptWord(CProtocol& p, const CQorBitArray& records, int& index, ReceivedWord& scratch) {
    auto& r = p.m_receive;
    const size_t at = static_cast<size_t>(index);
    const bool cached = r.matchRecords == &records && index >= 0 && at < r.matchNext.size();
    if (cached && r.matchNext[at] > 0) {
        index = r.matchNext[at];
        return &r.matchWords[at];
    }
    ReceivedWord& word = cached ? r.matchWords[at] : scratch;
    word = ReceivedWord();
    if (!p.ReadWordAt(records, index, word)) return nullptr;
    if (index <= static_cast<int>(at)) index = static_cast<int>(at) + 1;
    if (cached) r.matchNext[at] = index;
    return &word;
}

// The exchange of the list that matches the frame with the highest score,
// the first in list order on a tie. Where the leading constants decide, an
// exchange they turn down or take is not walked.
FrameStatus MatchExchangeList(CProtocol& p, const CQorBitArray& records, const ExchangeList& exchanges,
                              ComponentList& components, int start, int direction, CKTExchange*& exchange,
                              int& elementIndex, int& length) {
    const bool leadDecides = p.LeadingConstantsDecide(records, start, direction);
    int bestScore = -1;
    for (CKTExchange* candidate : exchanges) {
        if (!candidate) continue;
        p.PrepareChangedExchange(*candidate, components);
        int index = 0;
        int score = 0;
        FrameStatus status = FS_UNKNOWN;
        CProtocol::LeadMatch lead = CProtocol::LeadMatch::Open;
        if (leadDecides) lead = p.MatchLeadingConstants(records, start, *candidate, 0, direction, index, score);
        if (lead == CProtocol::LeadMatch::Rejected) continue;
        if (lead == CProtocol::LeadMatch::Matched) {
            status = FS_COMPLETE;
        } else {
            index = 0;
            status = p.MatchExchangeElements(records, start, *candidate, index, score, components, direction);
        }
        if (status == FS_MORE_DATA) {
            exchange = nullptr;
            elementIndex = 0;
            length = p.StoredWordCount(records) + 1;
            return FS_MORE_DATA;
        }
        if (status == FS_COMPLETE && score > bestScore) {
            bestScore = score;
            exchange = candidate;
            elementIndex = index;
        }
    }
    return exchange ? FS_COMPLETE : FS_UNKNOWN;
}

}  // namespace

DWORD CProtocol::StationParameters() { return 0; }

bool CProtocol::SetMatchAnyStation(bool on) {
    const DWORD open = on ? StationParameters() : 0;
    if (open == m_openParameters) return false;
    m_openParameters = open;
    return true;
}

void CProtocol::NoteRequest(const CKTMessage&, CKTExchange*, int, const StreamKey&) {}

bool CProtocol::FindRequest(const CQorBitArray&, const StreamKey&, bool& found, PairedRequest&) {
    found = false;
    return false;
}

const ReceivedWord* CProtocol::ReadMatchWord(const CQorBitArray& records, int& index, ReceivedWord& scratch) {
    return ReadKeptWord(*this, records, index, scratch);
}

void CProtocol::PrepareExchange(CKTExchange& exchange, ComponentList& components) {
    // The function code is set as encoding sets it, so that a family can
    // look at it while its constants are prepared; the run-time codes of
    // the frames on the line are given back afterwards.
    const LONG requestFunction = m_requestFunction;
    const LONG responseFunction = m_responseFunction;
    const int functionElement = FunctionElementNumber();
    const ValueList values = exchange.GetValues();
    int direction = -1;
    int number = 0;
    for (CKTExchangeElement& element : exchange.GetElements()) {
        if (element.GetFlags() != direction) {
            direction = element.GetFlags();
            number = 0;
            for (CKTComponent& component : components) component.m_currentWord = 0;
        }
        if (number == functionElement) {
            const DWORD code = element.GetValueWord();
            if (direction == 0 && !(m_funcIndex & FI_REQUEST_NO_CODE))
                m_requestFunction = static_cast<LONG>(code & m_funcMask);
            if (direction == 1 && !(m_funcIndex & FI_RESPONSE_NO_CODE))
                m_responseFunction = static_cast<LONG>(code & m_funcMask);
        }
        CKTExchangeElement prepared = element;
        if (PrepareElementMatch(direction, number, prepared, components, values, m_specialDefaults) != 0) {
            element = prepared;
            ++number;
        }
    }
    for (CKTComponent& component : components) component.m_currentWord = 0;
    m_requestFunction = requestFunction;
    m_responseFunction = responseFunction;
}

int CProtocol::PrepareElementMatch(int direction, int elementNumber, CKTExchangeElement& element,
                                   ComponentList& components, const ValueList& values, const ValueList& specialValues) {
    if (!IsConstantType(element.GetType())) return 0;
    ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    return 1;
}

void CProtocol::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                 ComponentList& components, const ValueList& values, const ValueList& specialValues) {
    const DWORD carried = element.GetParamBits();
    if (carried == 0) {
        element.SetMatchMask(kMatchAllBits);
        return;
    }
    DWORD v = element.GetValueWord();
    DWORD match = kMatchAllBits;
    const int count = static_cast<int>(std::min<size_t>(components.size(), 32));
    for (int c = 0; c < count; ++c) {
        if (!(carried & (1u << c))) continue;
        CKTComponent& stored = components[static_cast<size_t>(c)];
        const CKTComponent& component = AdjustedComponent(direction, elementNumber, element, c, stored);
        const bool open = (m_openParameters >> c) & 1u;
        LONG t = open ? NOT_SET : ValueAt(values, c);
        if (t == NOT_SET && !open) t = ValueAt(specialValues, c);
        DWORD code = 0;
        if (t != NOT_SET) code = EncodeComponentValue(-1, c, t, component.m_mask, component.m_format);
        const int words = std::max(1, component.m_wordsPer);
        const int current = std::clamp(stored.m_currentWord, 0, words - 1);
        const int shift = component.GetShift(current);
        stored.m_currentWord = current + 1 >= words ? 0 : current + 1;
        DWORD bits;
        if (shift < 0) {
            bits = static_cast<DWORD>(CBitAccumulator::ShiftLeft(component.m_mask, -shift));
            code = static_cast<DWORD>(CBitAccumulator::ShiftLeft(code, -shift));
        } else {
            bits = static_cast<DWORD>(CBitAccumulator::ShiftRight(component.m_mask, shift));
            code = static_cast<DWORD>(CBitAccumulator::ShiftRight(code, shift));
        }
        v &= ~bits;
        if (t == NOT_SET)
            match &= ~bits;  // a parameter left open: its bits are not compared
        else
            v |= bits & code;
    }
    element.SetValue(CQorTypeData(static_cast<LONG>(v), 32, TD_SIGNED));
    element.SetMatchMask(match);
}

MatchResult CProtocol::MatchConstant(DWORD word, int, const CKTExchange&, const CKTExchangeElement& element,
                                     int& score) {
    const DWORD m = element.GetMatchMask() & WordMask();
    const DWORD value = element.GetValueWord();
    if ((word & m) != (value & m)) return MatchResult::NoMatch;
    score += ConstantScore(element);
    return MatchResult::Matched;
}

MatchResult CProtocol::MatchElement(DWORD word, const CKTExchange& exchange, int, int elementNumber, int& score,
                                    const CKTExchangeElement& element) {
    switch (element.GetType()) {
    case ET_CONSTANT:
    case ET_FILLIN: return MatchConstant(word, elementNumber, exchange, element, score);
    case ET_OPTIONAL:
    case ET_OPTIONAL_ID:
        // Not there: it is passed over and the same word is tried on the
        // element after it, as the frame decoder does.
        return MatchConstant(word, elementNumber, exchange, element, score) == MatchResult::Matched
                   ? MatchResult::Matched
                   : MatchResult::SameWord;
    case ET_LINK: return MatchResult::NoMatch;
    default: return MatchResult::Matched;
    }
}

namespace {

constexpr size_t kMaxLead = CProtocol::ReceiveState::kMaxLeadWords;

// The leading constants of the direction from element `from` on, as the
// walk meets them: up to the first element that is not a plain constant,
// and no further than the known header length (at most kMaxLead words).
// Out of line: a frame's matching mostly finds the views built.
[[gnu::noinline]] void BuildLeadView(const CKTExchange& exchange, int from, int direction, LONG knownHeaderLength,
                                     DWORD wordMask, ExchangeLeadView& view) {
    const std::vector<CKTExchangeElement>& elements = exchange.GetElements();
    const ElementRange run = exchange.DirectionRange(from, direction);
    view.first = run.first;
    view.header = knownHeaderLength;
    view.wordMask = wordMask;
    view.runs.clear();
    const size_t limit = std::min(kMaxLead, static_cast<size_t>(std::max<LONG>(1, knownHeaderLength)));
    size_t k = 0;
    int score = 0;
    for (int i = run.first; i < run.end && k < limit; ++i) {
        const CKTExchangeElement& element = elements[static_cast<size_t>(i)];
        const int type = element.m_type;
        if ((type != ET_CONSTANT && type != ET_FILLIN) || element.m_count < 1) break;
        const size_t words = std::min(limit - k, static_cast<size_t>(element.m_count));
        const DWORD mask = element.m_matchMask & wordMask;
        if (mask != 0)  // a run that compares no bits passes every word
            view.runs.push_back(ExchangeLeadView::Run{mask, element.GetValueWord() & mask, static_cast<int>(k),
                                                      static_cast<int>(words)});
        score += ConstantScore(element) * static_cast<int>(words);  // as MatchConstant scores each word
        k += words;
    }
    view.words = static_cast<int>(k);
    view.score = score;
    view.built = true;
}

// The words the leading constants are compared with, from the frame's
// start word on, read once for every exchange: as many as have come, up to
// the limit (words that are not words and check characters passed over).
[[gnu::noinline]] void ReadLeadWords(CProtocol& p, const CQorBitArray& records, int wordIndex, size_t limit) {
    auto& r = p.m_receive;
    if (r.leadStart != wordIndex) {
        r.leadStart = wordIndex;
        r.leadCursor = wordIndex;
        r.leadCount = 0;
    }
    if (p.ReadsWordRecordsInPlace()) {
        // Records of one word each, read where they lie as ReadWordAt reads
        // them, without the cache of read words.
        const DWORD mask = p.WordMask();
        ReceivedWord word;
        while (r.leadCount < limit && ReadOneWordRecord(records, r.leadCursor, mask, word)) {
            ++r.leadCursor;
            if (word.errorFlags & CEF_CHECK_CHARACTER) continue;
            r.leadWords[r.leadCount] = word.word;
            r.leadNext[r.leadCount] = r.leadCursor;
            ++r.leadCount;
        }
        return;
    }
    ReceivedWord scratch;
    while (r.leadCount < limit) {
        const ReceivedWord* word = ReadKeptWord(p, records, r.leadCursor, scratch);
        if (!word) break;
        if (word->valid && !(word->errorFlags & CEF_CHECK_CHARACTER)) {
            r.leadWords[r.leadCount] = word->word;
            r.leadNext[r.leadCount] = r.leadCursor;
            ++r.leadCount;
        }
    }
}

}  // namespace

ExchangeLeadView& CProtocol::KeptLeadView(CKTExchange& exchange, int direction) {
    const DWORD wordMask = WordMask();
    ExchangeLeadView& view = exchange.GetLeadView(direction);
    if (!view.built || view.stamp != exchange.GetElementsStamp() || view.header != m_knownHeaderLength ||
        view.wordMask != wordMask) {
        BuildLeadView(exchange, 0, direction, m_knownHeaderLength, wordMask, view);
        view.stamp = exchange.GetElementsStamp();
    }
    return view;
}

void CProtocol::PrepareChangedExchange(CKTExchange& exchange, ComponentList& components) {
    if (!exchange.IsChanged()) return;
    PrepareExchange(exchange, components);
    exchange.SetChanged(FALSE);
}

void CProtocol::PrepareExchangesForMatching(const ExchangeList& exchanges, ComponentList& components) {
    for (CKTExchange* exchange : exchanges) {
        if (!exchange) continue;
        PrepareChangedExchange(*exchange, components);
        for (const int direction : {0, 1}) KeptLeadView(*exchange, direction);
    }
}

// The exchange's leading constants against the frame's words, in the
// walk's order but without its calls. Rejected when a word fails its
// constant, where the walk would turn the exchange down; Matched when they
// all match and cover the known header length, where the walk would take
// it. The word cursor and the score are then left as the walk leaves them.
// Words that have not come yet leave the decision to the walk.
CProtocol::LeadMatch CProtocol::MatchLeadingConstants(const CQorBitArray& records, int wordIndex, CKTExchange& exchange,
                                                      int from, int direction, int& first, int& score) {
    auto& r = m_receive;
    if (r.matchRecords != &records) return LeadMatch::Open;  // outside CheckFrame: no words kept
    const DWORD wordMask = WordMask();
    const bool kept = direction == 0 || direction == 1;  // an exchange keeps a view of each
    ExchangeLeadView* view = kept ? &KeptLeadView(exchange, direction) : &r.leadScratch;
    if (!kept) {
        BuildLeadView(exchange, 0, direction, m_knownHeaderLength, wordMask, *view);
        view->stamp = exchange.GetElementsStamp();
    }
    if (from > view->first) {  // past the direction's first element: not the kept view
        view = &r.leadScratch;
        BuildLeadView(exchange, from, direction, m_knownHeaderLength, wordMask, *view);
    }
    first = view->first;
    if (view->words == 0) return LeadMatch::Open;
    const size_t header = static_cast<size_t>(std::max<LONG>(1, m_knownHeaderLength));
    const size_t limit = std::min(kMaxLead, header);
    if (r.leadStart != wordIndex || r.leadCount < limit) ReadLeadWords(*this, records, wordIndex, limit);
    const DWORD* words = r.leadWords.data();
    const size_t have = r.leadCount;
    for (const ExchangeLeadView::Run& run : view->runs) {
        const size_t end = static_cast<size_t>(run.offset + run.words);
        for (size_t k = static_cast<size_t>(run.offset); k < end; ++k) {
            if (k >= have) return LeadMatch::Open;
            if ((words[k] & run.mask) != run.value) {
                m_wordCursor = r.leadNext[k];
                return LeadMatch::Rejected;
            }
        }
    }
    const size_t covered = static_cast<size_t>(view->words);
    if (covered != header || covered > have) return LeadMatch::Open;
    // The walk takes the exchange on the header's last word.
    score = view->score;
    m_wordCursor = r.leadNext[covered - 1];
    return LeadMatch::Matched;
}

bool CProtocol::LeadingConstantsDecide(const CQorBitArray&, int, int) { return m_plainConstantMatch; }

FrameStatus CProtocol::MatchExchangeElements(const CQorBitArray& records, int wordIndex, CKTExchange& exchange,
                                             int& elementIndex, int& score, ComponentList&, int direction) {
    // Matching only reads the exchange, so what is kept of its constants
    // stays valid from frame to frame.
    const std::vector<CKTExchangeElement>& elements = std::as_const(exchange).GetElements();
    const int n = static_cast<int>(elements.size());
    score = 0;
    m_wordCursor = wordIndex;
    int i = exchange.DirectionRange(elementIndex, direction).first;
    elementIndex = i;
    const int first = i;
    if (m_plainConstantMatch) {
        int leadFirst = first;
        switch (MatchLeadingConstants(records, wordIndex, exchange, first, direction, leadFirst, score)) {
        case LeadMatch::Rejected: return FS_UNKNOWN;
        case LeadMatch::Matched: return FS_COMPLETE;
        case LeadMatch::Open: break;
        }
    }
    ReceivedWord scratch;
    int extra = 0;  // header words the passed-over optional elements stand for
    int matched = 0;
    MatchResult result = MatchResult::None;
    const ReceivedWord* word = nullptr;
    while (i < n) {
        const CKTExchangeElement& element = elements[static_cast<size_t>(i)];
        if (element.GetFlags() != direction) break;
        const int count = element.GetCount();
        int taken = 0;
        int next = i + 1;
        for (int sameWord = 0;; ++sameWord) {
            if (!HasFlag(result, MatchResult::SameWord)) {
                sameWord = 0;
                // The next word that is a word: not a character without one,
                // not a character of the check code.
                do {
                    word = ReadKeptWord(*this, records, m_wordCursor, scratch);
                    if (!word) return FS_MORE_DATA;
                } while (!word->valid || (word->errorFlags & CEF_CHECK_CHARACTER));
            }
            if (sameWord > kMaxMatchesOnOneWord) return FS_UNKNOWN;  // an element that never lets go of it
            result = MatchElement(word->word, exchange, i, i - first, score, element);
            if (HasFlag(result, MatchResult::Matched)) {
                if (HasFlag(result, MatchResult::MoreWords)) continue;
                ++matched;
                ++taken;
                // The limit follows a family that changes the known header
                // length while matching.
                if (matched >= m_knownHeaderLength + extra || HasFlag(result, MatchResult::Decided)) return FS_COMPLETE;
                if (HasFlag(result, MatchResult::PassNext)) ++next;
                if (count != 0 && taken >= count) break;
            } else {
                if (!IsOptionalType(element.GetType())) return FS_UNKNOWN;
                const int passed = HasFlag(result, MatchResult::PassNext) ? 2 : 1;
                next = i + passed;
                extra += passed;
                result |= MatchResult::SameWord;  // the same word is tried on what follows
                break;
            }
        }
        i = next;
    }
    return matched > 0 ? FS_COMPLETE : FS_UNKNOWN;
}

FrameStatus CProtocol::MatchLinkedExchange(const CQorBitArray& records, const ExchangeList*, ComponentList& components,
                                           int& direction, CKTExchange*& exchange, int& elementIndex, int& length,
                                           const CKTExchangeElement& link) {
    CKTExchange* linked = link.GetLinkPtr();
    if (!link.HasLink() || !linked) return FS_UNKNOWN;
    // The linked exchange is tried with the current exchange's values, on a
    // copy so that the document's exchange keeps its own.
    std::unique_ptr<CKTExchange> probe = CloneExchange(*linked);
    if (exchange) probe->CopyValues(*exchange);
    PrepareExchange(*probe, components);
    probe->SetChanged(FALSE);
    CKTExchange* candidate = probe.get();
    int index = 0;
    const FrameStatus status = CheckFrame(records, nullptr, components, direction, candidate, index, length);
    if (status == FS_COMPLETE) {
        exchange = linked;
        elementIndex = index;
    }
    return status;
}

// ---- choosing the exchange of a frame --------------------------------------------------------

FrameStatus CProtocol::CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges, ComponentList& components,
                                  int& direction, CKTExchange*& exchange, int& elementIndex, int& length) {
    MatchWordScope scope(*this, records);
    const int stored = StoredWordCount(records);
    int start = 0;
    const FrameStart found = FindFrameStart(records, direction, start);
    if (found == FrameStart::MoreData) {
        length = start > stored ? start : stored + 1;
        return FS_MORE_DATA;
    }
    if (found == FrameStart::NotFound) {
        exchange = nullptr;
        elementIndex = 0;
        return FS_ERROR;
    }
    GetFrameDirection(records, start, direction);

    if (exchange) {
        PrepareChangedExchange(*exchange, components);
        int index = elementIndex;
        int score = 0;
        const FrameStatus status =
            MatchExchangeElements(records, start, *exchange, index, score, components, direction);
        if (status == FS_MORE_DATA) {
            length = stored + 1;
            return FS_MORE_DATA;
        }
        if (status == FS_COMPLETE) {
            elementIndex = index;
            return FS_COMPLETE;
        }
    }
    exchange = nullptr;
    elementIndex = 0;
    if (!exchanges) return FS_UNKNOWN;
    return MatchExchangeList(*this, records, *exchanges, components, start, direction, exchange, elementIndex, length);
}

FrameStatus CProtocol::CheckCutFrame(const CQorBitArray& records, const ExchangeList* exchanges,
                                     ComponentList& components, int& direction, CKTExchange*& exchange,
                                     int& elementIndex, int& length) {
    return CheckFrame(records, exchanges, components, direction, exchange, elementIndex, length);
}
