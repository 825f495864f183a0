/*
 * Reads and writes SPA-bus lines, text telegrams that end in a two-character check code and CR,
 * with LF before and after a reply. CheckFrame picks the direction from the first character.
 * DecodeFrame then collects the line, splits it into header, fields and check code, and ties it to
 * an exchange through FindExchange and CarriesLetters. EncodeExchange goes the other way:
 * EncodeDirection builds the body from the template's elements, and the check code and line end
 * are put round it. Decoding leaves the command letter in m_commandChar, which later decides
 * whether an encoded event carries a time. The Format methods turn decoded values into display
 * text.
 */
#include "protocols/spabus/protocol_spabus.h"

#include <bit>
#include <cstdio>
#include <cstdlib>

#include "core/exchange.h"
#include "core/message.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/spabus/spabus_strings.h"

namespace {

CKTProtoFactory<CProtocolAsynchSPAbus, protocol_id::kSpaBus> s_spabusFactory;

using namespace spabus_strings;
using S = CProtocolAsynchSPAbus;

// Errors that make a character's value doubtful. CheckFrame refuses a line whose first character
// has one; DecodeFrame adds them to the flags of the whole line.
constexpr DWORD kCharacterErrors = CEF_PARITY | CEF_FRAMING;
// Upper case matters: DecodeFrame compares the received check characters with the computed ones
// exactly, so "5a" does not equal "5A".
constexpr const char* kDigits = "0123456789ABCDEF";

// LF, CR and "&" leave the check code unchanged, wherever they stand in the text.
bool Excluded(int c) { return c == 10 || c == 13 || c == '&'; }

// A plain range test, which unlike isdigit is defined for negative char values and does not depend
// on the locale.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Point n of a run that starts at `first`, kept within 32 bits.
int PointOf(LONG first, int n) { return static_cast<int>(static_cast<DWORD>(first) + static_cast<DWORD>(n)); }

// The first stored character, without taking it.
bool PeekFirst(CProtocol& p, const CQorBitArray& records, ReceivedWord& word) {
    // The loop relies on ReadWordAt to move index on; words not marked valid are passed over until
    // a valid one comes or the read fails.
    int index = 0;
    do {
        word = ReceivedWord{};
        if (!p.ReadWordAt(records, index, word)) return false;
    } while (!word.valid);
    return true;
}

// A double value.
CQorTypeData DoubleValue(double d) {
    CQorTypeData value;
    value.SetType(64, TD_DOUBLE);
    value = d;
    return value;
}

// A date and time of 21 characters, "yy-mm-dd hh.mm;ss.mmm", in the
// clock's century; false for any other text or an impossible date.
bool DateText(const std::string& text, CQorDateTime& out) {
    // The exact length comes first, so that the loop and the substr calls below stay within the
    // text.
    if (text.size() != 21) return false;
    // "d" stands for any digit; every other character must match itself.
    static const char kShape[] = "dd-dd-dd dd.dd;dd.ddd";
    for (size_t k = 0; k < 21; ++k)
        if (kShape[k] == 'd' ? !IsDigit(text[k]) : text[k] != kShape[k]) return false;
    // Offsets count back from the end of the 21 characters: at(18, 2) starts at index 3, the
    // month, and at(3, 3) at index 18, the milliseconds.
    auto at = [&](size_t fromEnd, size_t n) { return std::atoi(text.substr(21 - fromEnd, n).c_str()); };
    SYSTEMTIME now;
    GetLocalTime(&now);
    LineDateFields f;
    // The line has two year digits only. With the clock in 2024, 2024 / 100 * 100 gives 2000, and
    // "23" becomes 2023.
    f.year = now.wYear / 100 * 100 + at(21, 2);
    f.month = at(18, 2);
    f.day = at(15, 2);
    f.hour = at(12, 2);
    f.minute = at(9, 2);
    f.second = at(6, 2);
    f.millisecond = at(3, 3);
    return BuildLineDate(f, out);
}

// An event "[ss.mmm ]cEn" (a digital point: channel c, event n) or
// "[ss.mmm ]cQd v" (an analog one: channel c, data number d, value v); the
// key gets channel, point type and number, stamp the time within the
// current minute when the text has one (stamped says so).
bool ReadEvent(const std::string& field, PointKey& key, CQorDateTime& stamp, bool& stamped) {
    stamped = false;
    std::string rest = field;
    const size_t blank = rest.find(' ');
    // The first E or Q parts the channel from the rest. At index 0 there would be no channel, so
    // such a text is no event.
    const size_t letter = rest.find_first_of("EQ");
    if (letter == std::string::npos || letter == 0) return false;
    // A blank is the end of a time only if it stands before the letter. In "3Q5 1.5" the blank
    // follows the Q and merely parts the data number from the value.
    if (blank != std::string::npos && blank < letter) {
        const std::string time = rest.substr(0, blank);
        rest = rest.substr(blank + 1);
        const size_t dot = time.find('.');
        LONG second = 0, ms = 0;
        if (dot == std::string::npos || !S::ParseWhole(time.substr(0, dot), second) ||
            !S::ParseWhole(time.substr(dot + 1), ms))
            return false;
        SYSTEMTIME now;
        GetLocalTime(&now);
        // Seconds and milliseconds come from the text, all larger units from the local clock.
        LineDateFields f{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, second, ms};
        if (!BuildLineDate(f, stamp)) return false;
        stamped = true;
    }
    // The letter is looked up again because cutting off the time has shifted the positions.
    const size_t at = rest.find_first_of("EQ");
    if (at == std::string::npos) return false;
    LONG channel = 0, number = 0;
    // ParseWhole refuses an empty text, so "12.345 E7", with a time but no channel, fails here.
    if (!S::ParseWhole(rest.substr(0, at), channel)) return false;
    const bool digital = rest[at] == 'E';
    const std::string tail = rest.substr(at + 1);
    // For E the whole tail must be a number, so "3E7x" is refused; for Q the number ends at the
    // blank.
    if (!S::ParseWhole(digital ? tail : tail.substr(0, tail.find(' ')), number)) return false;
    // EventValue looks for the value behind this blank and does not check for it, so an analog
    // event without one must not get through.
    if (!digital && tail.find(' ') == std::string::npos) return false;
    // The key is written after all checks have passed, so a refused text leaves it unchanged. The
    // stamp and its flag may already be set by then, so the caller must go by the return value.
    key.Set(PointKey::GroupNumber, channel);
    key.Set(PointKey::PointType, digital ? PT_DI : PT_AI);
    key.Set(PointKey::PointNumber, number);
    return true;
}

// The value of an event ReadEvent took: 1 for a digital event, the value v
// for an analog one; with its time stamp when the text had one.
CQorTypeData EventValue(const std::string& field, const CQorDateTime& stamp, bool stamped) {
    CQorTypeData value(1, 1, TD_BITS);
    const size_t q = field.find('Q');
    if (q != std::string::npos && field.find_first_of("EQ") == q) {
        // The search starts at the Q to skip the blank after a time: in "12.345 3Q5 1.5" it finds
        // index 10, and strtod reads "1.5".
        const size_t blank = field.find(' ', q);
        value = DoubleValue(std::strtod(field.c_str() + blank + 1, nullptr));
    }
    if (stamped) value.SetTimeStamp(stamp, 0);
    return value;
}

// One stored character with its span.
struct Char {
    char c;
    // Kept beside the character for its raw span and error flags, which DecodeFrame hands on to
    // the message.
    ReceivedWord word;
};

}  // namespace

// ---- check code ---------------------------------------------------------------------------

std::string S::CheckText(const std::string& characters, BYTE initial) {
    // XOR of the characters, written as two hex digits with the high one first. With a start value
    // of 0, "1R:" gives 0x31 ^ 0x52 = 0x63, then 0x63 ^ 0x3A = 0x59, so the text is "59".
    unsigned reg = initial;
    for (char c : characters)
        if (!Excluded(static_cast<unsigned char>(c))) reg ^= static_cast<unsigned char>(c);
    return {kDigits[(reg >> 4) & 0xF], kDigits[reg & 0xF]};
}

std::string S::NumberText(LONGLONG value) { return std::to_string(value); }

std::string S::AnalogText(double value) {
    char buffer[64];
    // Three decimals at most, without trailing zeros: 12.5 is printed as "12.500" and becomes
    // "12.5"; 3 is printed as "3.000" and becomes "3".
    std::snprintf(buffer, sizeof buffer, "%1.3f", value);
    std::string text = buffer;
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    // A small negative value such as -0.0001 rounds to "-0.000" and is cut down to "-0"; the sign
    // is dropped.
    if (text == "-0") text = "0";
    return text;
}

// Takes an optional sign and then digits alone, to the end of the text. An empty text, a lone
// sign, any other character or a number beyond 32 signed bits gives false and leaves value as it
// was; DecodeFrame counts on that when it starts from 0.
bool S::ParseWhole(const std::string& text, LONG& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i >= text.size()) return false;
    LONGLONG v = 0;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i])) return false;
        // The limit after this step keeps v at 0x80000000 or less, so the next multiplication by
        // ten cannot overflow 64 bits.
        v = v * 10 + (text[i] - '0');
        // A run of digits beyond 32 signed bits is no number of the line.
        if (v > 0x80000000LL) return false;
    }
    if (negative) v = -v;
    // The loop lets 0x80000000 pass because -2147483648 is a valid result; without the minus sign
    // the same digits are refused here.
    if (v > 0x7FFFFFFFLL || v < -0x80000000LL) return false;
    value = static_cast<LONG>(v);
    return true;
}

// Writes the digital form that ReadEvent takes: channel 3, code 12 at 5 s 7 ms gives "5.007 3E12",
// or "3E12" when not timed. The milliseconds are padded to three digits, since ReadEvent reads
// them as a whole number.
std::string S::EventText(LONG channel, LONG code, bool timed, int second, int millisecond) {
    char buffer[96];
    if (timed)
        std::snprintf(buffer, sizeof buffer, "%d.%03d %dE%d", second, millisecond, static_cast<int>(channel),
                      static_cast<int>(code));
    else
        std::snprintf(buffer, sizeof buffer, "%dE%d", static_cast<int>(channel), static_cast<int>(code));
    return buffer;
}

std::string S::DelayText(LONG milliseconds) {
    // Widened before the sign is changed, as the lowest 32-bit value has no positive counterpart
    // in 32 bits.
    const long long ms = milliseconds;
    const long long whole = ms < 0 ? -ms : ms;
    char buffer[48];
    // The sign is written separately, so that it survives when the whole seconds are 0: -500 gives
    // "-00.500", and 75250 gives "75.250".
    std::snprintf(buffer, sizeof buffer, "%s%02lld.%03lld", ms < 0 ? "-" : "", whole / 1000, whole % 1000);
    return buffer;
}

// ---- construction -------------------------------------------------------------------------

CProtocolAsynchSPAbus::CProtocolAsynchSPAbus() {
    // Lines may pause between their characters: on the adapter's bit-stream
    // ports only more than 100 idle characters end a frame.
    SetIdleLimit(100);
    m_security = std::make_unique<CSecuritySPAbus>();
    m_checkCaption = CStringTable::Load(kChecksum);
    // The two flags shown for the value of a "D" reply: bit 0 and bit 1. FormatData formats them.
    m_replyFlags.SetField(0, kSlaveReset, 0x1, FM_FLAG);
    m_replyFlags.SetField(1, kEventOverflow, 0x2, FM_FLAG);
}

CProtocolAsynchSPAbus::CProtocolAsynchSPAbus(const CProtocolAsynchSPAbus& other)
    : CProtocolAsynch(other),
      m_commandChar(other.m_commandChar),
      m_checkCaption(other.m_checkCaption),
      m_replyFlags(other.m_replyFlags) {}

// The caption and the reply flags are not copied, since construction has already filled them; only
// the command letter is state that changes with the traffic.
CProtocolAsynchSPAbus& CProtocolAsynchSPAbus::operator=(const CProtocolAsynchSPAbus& other) {
    if (this == &other) return *this;
    CProtocolAsynch::operator=(other);
    m_commandChar = other.m_commandChar;
    return *this;
}

CProtocolAsynchSPAbus::~CProtocolAsynchSPAbus() = default;

CString CProtocolAsynchSPAbus::CheckCodeName() { return m_checkCaption; }

int CProtocolAsynchSPAbus::GetCheckCodeTextWidth(int direction) { return direction == 1 ? 2 : 1; }

// ---- receiving ----------------------------------------------------------------------------

FrameStatus CProtocolAsynchSPAbus::CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges,
                                              ComponentList&, int& direction, CKTExchange*& exchange, int& elementIndex,
                                              int& length) {
    // A null list keeps the one set earlier, which FindExchange reads later through
    // GetExchangeList.
    if (exchanges) SetExchangeList(exchanges);
    ReceivedWord first;
    // Without a valid character the direction is open, so one more is asked for.
    if (!PeekFirst(*this, records, first)) {
        length = 1;
        return FS_MORE_DATA;
    }
    // The direction hangs on this one character, so it is not read from a damaged one.
    if (first.errorFlags & kCharacterErrors) return FS_UNKNOWN;
    const DWORD c = first.word & 0xFF;
    // A reply keeps the request it answers; a request finds its own.
    if (c == kRequestStart) {
        // A request starts anew: clearing the exchange makes DecodeFrame look one up by the line's
        // own letters.
        direction = 0;
        exchange = nullptr;
        elementIndex = 0;
        return FS_COMPLETE;
    }
    // The exchange and element index stay as passed in, and DecodeFrame takes them as the pending
    // request. FS_COMPLETE rests on the first character alone; the rest of the line is checked
    // there.
    if (c == kLineFeed) {
        direction = 1;
        return FS_COMPLETE;
    }
    exchange = nullptr;
    elementIndex = 0;
    return FS_UNKNOWN;
}

FrameStatus CProtocolAsynchSPAbus::DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange,
                                               int& elementIndex, ComponentList& components, int direction,
                                               CKTMessage& message, DWORD& errorFlags, int& length) {
    // The parameters a response is read with (the request's) are kept.
    message.Reset(static_cast<UINT>(components.size()));
    ResetFrameState(components);
    // The request a reply answers, when the line saw it; kept while the
    // line's end has not come.
    CKTExchange* const pending = direction == 1 ? exchange : nullptr;

    // The characters held, up to the line's end (CR, and LF after it for a
    // response).
    std::vector<Char> chars;
    const int held = StoredWordCount(records);
    bool ended = false;
    for (int index = 0; index < held;) {
        Char ch{};
        if (!ReadWordAt(records, index, ch.word)) break;
        // Words not marked valid are neither stored nor counted, so positions in chars are
        // positions in the text.
        if (!ch.word.valid) continue;
        ch.c = static_cast<char>(ch.word.word & 0xFF);
        chars.push_back(ch);
        const size_t n = chars.size();
        if (direction == 0 && ch.c == '\r') {
            ended = true;
            break;
        }
        // The LF that opens a reply does not end it, as a CR must stand directly before; the count
        // check keeps the look back inside the vector.
        if (direction == 1 && n >= 2 && ch.c == '\n' && chars[n - 2].c == '\r') {
            ended = true;
            break;
        }
    }
    // An unfinished line asks for one character more than it holds. When complete is set, the line
    // is decoded as far as it goes instead and flagged CEF_INCOMPLETE.
    if (!ended && !complete) {
        length = static_cast<int>(chars.size()) + 1;
        return FS_UNKNOWN;
    }
    DWORD flags = errorFlags;
    for (const Char& ch : chars) flags |= ch.word.errorFlags & kCharacterErrors;

    // The parts of the line: prefix, body up to the last ":", check code, end.
    const size_t prefix = direction == 1 && !chars.empty() && chars[0].c == '\n' ? 1 : 0;
    const size_t trailer = direction == 1 ? 2 : 1;
    size_t colon = std::string::npos;
    // The line end is left out of the body only when it was really seen; otherwise the body runs
    // to the last character held.
    const size_t bodyEnd = ended && chars.size() >= trailer ? chars.size() - trailer : chars.size();
    // Searched from the back, because ":" also closes the header and the fields; the last one
    // stands before the check code.
    for (size_t i = bodyEnd; i > prefix; --i)
        if (chars[i - 1].c == ':') {
            colon = i - 1;
            break;
        }
    // Exactly two check characters must follow the last ":". With the colon at index 6 they are 7
    // and 8, and bodyEnd must be 9.
    const bool shaped = ended && colon != std::string::npos && colon + 3 == bodyEnd;
    if (!shaped) flags |= CEF_INCOMPLETE;
    // In a well-formed line the text includes the last ":", which the check code covers as well;
    // otherwise all of the body is read as text.
    const size_t textEnd = shaped ? colon + 1 : bodyEnd;

    // The span is tied to the current value count, the index the next inserted value will get.
    // Spans must therefore be added before their InsertValue call.
    auto span = [&](size_t i, DWORD extra = 0) {
        const ReceivedWord& w = chars[i].word;
        message.AddSpan(static_cast<int>(static_cast<DWORD>(w.raw)), static_cast<int>(w.raw >> 32),
                        static_cast<int>(w.errorFlags | extra), static_cast<int>(message.GetValueCount()), 1, FALSE);
    };
    // Adds the characters from `from` up to but not including `to` as one value, spans first.
    auto add = [&](size_t from, size_t to, const CQorTypeData& value, const PointKey& key, int kind, int format) {
        const int firstSpan = static_cast<int>(message.GetSpanCount());
        for (size_t i = from; i < to; ++i) span(i);
        message.InsertValue(message.GetValueCount(), value, key, kind, format, firstSpan,
                            static_cast<int>(message.GetSpanCount()) - firstSpan, FALSE);
    };
    auto text = [&](size_t from, size_t to) {
        std::string s;
        for (size_t i = from; i < to; ++i) s += chars[i].c;
        return s;
    };

    // The prefix and the start character.
    if (prefix) add(0, 1, CQorTypeData(10, 8, TD_UNSIGNED), PointKey(), ET_CONSTANT, DSP_HEX);
    // The start character and the header's letters without its numbers, as CarriesLetters builds
    // them from a template. The LF prefix is left out on both sides.
    std::string letters;
    size_t i = prefix;
    if (i < textEnd) {
        letters += chars[i].c;
        add(i, i + 1, CQorTypeData(static_cast<unsigned char>(chars[i].c), 8, TD_UNSIGNED), PointKey(), ET_CONSTANT,
            DSP_ASCII);
        ++i;
    }
    // The header up to its first ":": numbers and letters.
    int number = 0;
    std::vector<LONG> numbers;
    for (; i < textEnd && chars[i].c != ':';) {
        if (IsDigit(chars[i].c)) {
            size_t j = i;
            while (j < textEnd && IsDigit(chars[j].c)) ++j;
            LONG v = 0;
            const bool fits = ParseWhole(text(i, j), v);
            if (!fits) flags |= CEF_INCOMPLETE;
            // The header's numbers fill the parameters in order. One beyond the known parameters
            // is still shown but is stored in none.
            const int parameter = number < static_cast<int>(components.size()) ? number : -1;
            PointKey key;
            // The parameter is marked by its bit: the third number, parameter 2, gets 1 << 2 = 4.
            if (parameter >= 0) key.Set(PointKey::PointNumber, 1 << parameter);
            add(i, j, CQorTypeData(static_cast<LONGLONG>(v), 32, TD_SIGNED), key, ET_CONSTANT, DSP_DECIMAL);
            // A number too large for 32 bits is shown as 0 and flagged, but does not overwrite the
            // parameter.
            if (parameter >= 0 && fits) message.SetParamValue(static_cast<UINT>(parameter), v);
            // Also entered when it did not fit, so that later numbers keep their place against the
            // template's.
            numbers.push_back(v);
            ++number;
            i = j;
        } else {
            // Only the start character has been stored so far, so this is the first letter after
            // it, and numbers in between do not count: "1R2V" after the start character gives "R".
            if (letters.size() == 1) {
                message.SetCode(static_cast<unsigned char>(chars[i].c));
                m_commandChar = chars[i].c;
            }
            letters += chars[i].c;
            add(i, i + 1, CQorTypeData(static_cast<unsigned char>(chars[i].c), 8, TD_UNSIGNED), PointKey(), ET_CONSTANT,
                DSP_ASCII);
            ++i;
        }
    }
    // The exchange, and the kinds of the fields its template holds after
    // the header, one for each field closed by ":".
    int element = 0;
    bool ownLayout = true;  // the exchange's template lays out the fields
    if (pending && CarriesLetters(*pending, letters, numbers, direction)) {
        // The pending request goes before a search of the list, where another exchange with the
        // same letters might stand earlier.
        exchange = pending;
        const int other = pending->FindElementByFlags(pending->DirectionRange(0, direction).first, 0, TRUE);
        // The index moves to the next element of the request direction, or past the last one when
        // there is none.
        element = other < 0 ? pending->GetElementCount() : other;
    } else if (pending && letters.size() == 2 && letters[1] == 'N' &&
               CarriesLetters(*pending, letters, numbers, direction, true)) {
        // A refusal answers the request as well; its one field is the error.
        exchange = pending;
        element = pending->GetElementCount();
        // The template describes the regular reply, so its field kinds must not be applied to the
        // error code.
        ownLayout = false;
    } else {
        // No pending request fits the line, so the list is searched; the result may be null, and
        // the fields are then read by their text alone.
        exchange = FindExchange(letters, numbers, direction, element);
    }
    elementIndex = element;
    std::vector<int> fieldKinds;
    if (exchange && ownLayout) {
        const ElementRange range = exchange->DirectionRange(0, direction);
        bool header = true;
        int kind = ET_NONE;
        for (int k = range.first; k < range.end; ++k) {
            const CKTExchangeElement& e = exchange->GetElement(k);
            const bool colon = e.GetType() == ET_CONSTANT && e.GetParamBits() == 0 && (e.GetValueWord() & 0xFF) == ':';
            if (!colon) {
                // The first element that is no constant gives the field its kind; further ones
                // before the same ":" do not change it.
                if (e.GetType() != ET_CONSTANT && kind == ET_NONE) kind = e.GetType();
                continue;
            }
            // The first ":" closes the header and gives no entry. A template of header, ":", time
            // delay, ":" thus yields one entry, fieldKinds[0], which matches group 0 below.
            if (!header) fieldKinds.push_back(kind);
            header = false;
            kind = ET_NONE;
        }
    }
    int group = -1;
    // The data fields: values parted by "/", fields closed by ":".
    const LONG firstPoint = message.GetParamValue(kParamFirst);
    const LONG slave = message.GetParamValue(kParamSlave);
    // Counts the plain numeric values, whole or with a fraction, to number their points. Delays,
    // error codes, dates and events do not advance it.
    int analogs = 0;
    while (i < textEnd) {
        // Each ":" opens the next group, starting from -1, while "/" stays in the same one; values
        // parted by "/" therefore share one template kind.
        if (chars[i].c == ':') ++group;
        add(i, i + 1, CQorTypeData(':', 8, TD_UNSIGNED), PointKey(), ET_CONSTANT, DSP_ASCII);  // ":" or "/"
        ++i;
        size_t j = i;
        while (j < textEnd && chars[j].c != '/' && chars[j].c != ':') ++j;
        // Two separators in a row give no value and use up no point number.
        if (j > i) {
            const std::string field = text(i, j);
            // A point's RTU is the slave the line names.
            PointKey key;
            if (slave != NOT_SET) key.Set(PointKey::Rtu, slave);
            const LONG base = firstPoint == NOT_SET ? 0 : firstPoint;
            LONG whole = 0;
            // Tests the characters, not the form: "1-2" passes here, is refused by ParseWhole and
            // ends up as 0 with CEF_INCOMPLETE. Dates and events hold other characters and go on
            // to the later branches.
            const bool numeric = field.find_first_not_of("+-0123456789.") == std::string::npos;
            // The size check is needed because a line may have more fields than its template.
            const bool delay = group >= 0 && static_cast<size_t>(group) < fieldKinds.size() &&
                               fieldKinds[static_cast<size_t>(group)] == ET_TIMEDELAY;
            if (numeric && delay) {
                // A time delay in seconds.
                key.Set(PointKey::PointType, PT_POINT);
                add(i, j, DoubleValue(std::strtod(field.c_str(), nullptr)), key, ET_TIMEDELAY, 16);
            } else if (numeric && message.GetCode() == 'N') {
                // The error code of a refusal.
                if (!ParseWhole(field, whole)) flags |= CEF_INCOMPLETE;
                add(i, j, CQorTypeData(static_cast<LONGLONG>(whole), 32, TD_SIGNED), key, ET_DATA, DSP_DECIMAL);
            } else if (numeric && field.find('.') != std::string::npos) {
                key.Set(PointKey::PointType, PT_AI);
                // With a first point of 5, "1.5/2/3.25" gives points 5, 6 and 7; the whole-number
                // branch shares the counter.
                key.Set(PointKey::PointNumber, PointOf(base, analogs++));
                add(i, j, DoubleValue(std::strtod(field.c_str(), nullptr)), key, ET_ANALOG,
                    static_cast<int>(kDisplayPointValue));
            } else if (numeric) {
                if (!ParseWhole(field, whole)) flags |= CEF_INCOMPLETE;
                key.Set(PointKey::PointType, PT_AI);
                key.Set(PointKey::PointNumber, PointOf(base, analogs++));
                add(i, j, CQorTypeData(static_cast<LONGLONG>(whole), 32, TD_SIGNED), key, ET_ANALOG,
                    static_cast<int>(kDisplayPointValue));
            } else if (CQorDateTime stamp; DateText(field, stamp)) {
                // A date and time as the clock writes it.
                CQorTypeData value(0, 32, TD_UNSIGNED);
                value.SetTimeStamp(stamp, 0);
                key.Set(PointKey::PointType, PT_POINT);
                add(i, j, value, key, ET_DATETIME, DSP_DEFAULT);
            } else if (bool stamped = false; ReadEvent(field, key, stamp, stamped)) {
                // ReadEvent has set the point type in the key. The stamp declared in the condition
                // of the branch before is still in scope here.
                const int kind = key.Get(PointKey::PointType) == PT_DI ? ET_XDIGITAL : ET_XANALOG;
                add(i, j, EventValue(field, stamp, stamped), key, kind, 0);
            } else {
                // Text of no known form is kept as a string under an empty key, so it still shows
                // in the message.
                add(i, j, CQorTypeData(CString(field.c_str())), PointKey(), ET_DATA, DSP_DEFAULT);
            }
        }
        i = j;
    }
    // The check code and the line's end.
    if (shaped) {
        std::string body;
        for (size_t k = prefix; k < textEnd; ++k) body += chars[k].c;
        const std::string received = text(colon + 1, colon + 3);
        DWORD computed = 0;
        WordList words;
        for (size_t k = prefix; k < textEnd; ++k) words.push_back(static_cast<unsigned char>(chars[k].c));
        // Stands as the expected code unless ComputeCheckCode succeeds and replaces it. That
        // result holds the first character in its low byte, the order EncodeExchange writes.
        std::string own = CheckText(body);
        if (ComputeCheckCode(words, 0, direction, computed))
            own = {static_cast<char>(computed & 0xFF), static_cast<char>((computed >> 8) & 0xFF)};
        // "XX" in place of the check code is accepted whatever the body holds.
        const bool good = received == own || received == "XX";
        if (!good) flags |= CEF_CHECK_CODE;
        const int firstSpan = static_cast<int>(message.GetSpanCount());
        for (size_t k = colon + 1; k < colon + 3; ++k)
            span(k, CEF_CHECK_CHARACTER | (good ? 0u : DWORD(CEF_CHECK_CODE)));
        // A right line end belongs with the check code; it is no field.
        const size_t end = colon + 3;
        const bool rightEnd =
            end + trailer == chars.size() && chars[end].c == '\r' && (direction == 0 || chars[end + 1].c == '\n');
        if (rightEnd)
            for (size_t k = end; k < chars.size(); ++k) span(k);
        PointKey key;
        // FormatData recognises the check code by this point type and puts the caption before it.
        key.Set(PointKey::PointType, kCheckCodeField);
        message.InsertValue(message.GetValueCount(), CQorTypeData(CString(received.c_str())), key, ET_DATA, DSP_DEFAULT,
                            firstSpan, static_cast<int>(message.GetSpanCount()) - firstSpan, FALSE);
        // Cuts off the line end, which already belongs to the check code, so that the step below
        // does not add it a second time.
        if (rightEnd) chars.resize(end);
    }
    // Whatever is left: a wrong line end, or what a broken line holds.
    const size_t tail = shaped ? colon + 3 : textEnd;
    // In a line without a proper check code this is the line end, if one came.
    if (tail < chars.size()) {
        add(tail, chars.size(), CQorTypeData(CString(text(tail, chars.size()).c_str())), PointKey(), ET_DATA,
            DSP_DEFAULT);
        if (shaped &&
            (chars[tail].c != '\r' || (direction == 1 && (tail + 1 >= chars.size() || chars[tail + 1].c != '\n'))))
            flags |= CEF_INCOMPLETE;
    }
    errorFlags = flags;
    // The message is filled in even when flags are set. Flags the caller passed in count as well,
    // and any flag makes the result FS_ERROR.
    message.SetErrorFlags(flags);
    message.SetChannel(direction);
    return flags ? FS_ERROR : FS_COMPLETE;
}

CKTExchange* CProtocolAsynchSPAbus::FindExchange(const std::string& letters, const std::vector<LONG>& numbers,
                                                 int direction, int& elementIndex) {
    elementIndex = 0;
    const ExchangeList* list = GetExchangeList();
    if (!list) return nullptr;
    // The first match in list order wins, so the order matters where templates share letters and
    // numbers.
    for (CKTExchange* exchange : *list) {
        if (!exchange || !CarriesLetters(*exchange, letters, numbers, direction)) continue;
        const ElementRange range = exchange->DirectionRange(0, direction);
        const int other = exchange->FindElementByFlags(range.first, direction ^ 1, TRUE);
        elementIndex = other < 0 ? exchange->GetElementCount() : other;
        return exchange;
    }
    return nullptr;
}

bool CProtocolAsynchSPAbus::CarriesLetters(const CKTExchange& exchange, const std::string& letters,
                                           const std::vector<LONG>& numbers, int direction, bool anyLetters) {
    const ElementRange range = exchange.DirectionRange(0, direction);
    // An exchange with no elements in this direction cannot match, not even when any letters will
    // do.
    if (range.first >= range.end) return false;
    // The template's characters up to its first ":".
    std::string own;
    size_t number = 0;
    for (int k = range.first; k < range.end; ++k) {
        const CKTExchangeElement& e = exchange.GetElement(k);
        if (e.GetType() != ET_CONSTANT) continue;
        if (e.GetParamBits() != 0) {
            // A number: the bits of its match mask must agree.
            const DWORD mask = e.GetMatchMask();
            // A mask of 0 accepts any number. A number the line does not have is not compared, so
            // a shorter header can still match.
            if (number < numbers.size() && (mask & e.GetValueWord()) != (mask & static_cast<DWORD>(numbers[number])))
                return false;
            ++number;
            continue;
        }
        const char c = static_cast<char>(e.GetValueWord() & 0xFF);
        if (c == ':') break;
        // The caller's letters begin after the LF prefix, so the template's LF must not count
        // either.
        if (c == '\n') continue;
        own += c;
    }
    // With anyLetters the numbers must still agree: a refusal has "N" where the template has
    // another letter, yet names the same slave.
    return anyLetters || own == letters;
}

// ---- sending ------------------------------------------------------------------------------

std::string CProtocolAsynchSPAbus::EncodeDirection(CKTExchange& exchange, int from, int to, const ValueList& values,
                                                   const ValueList& specialValues) {
    std::string line;
    static const ComponentList kNoComponents;
    const LONG first = LookupParamValue(kParamFirst, specialValues, values);
    const LONG last = LookupParamValue(kParamLast, specialValues, values);
    for (int k = from; k < to; ++k) {
        const CKTExchangeElement& e = exchange.GetElement(k);
        switch (e.GetType()) {
        case ET_CONSTANT: {
            const DWORD carried = e.GetParamBits();
            if (carried == 0) {
                line += static_cast<char>(e.GetValueWord() & 0xFF);
                break;
            }
            // A number: the first parameter the element carries, whole and
            // signed.
            const int parameter = std::countr_zero(carried);
            line += NumberText(LookupParamValue(parameter, specialValues, values));
            break;
        }
        case ET_DATA: line += NumberText(LookupParamValue(kParamValue, specialValues, values)); break;
        case ET_ANALOG: {
            // The points from the first to the last, each the element's value.
            int count = 1;
            if (first != NOT_SET && last != NOT_SET)
                count = last < first ? 0 : static_cast<int>(std::min<LONGLONG>(LONGLONG(last) - first + 1, 64));
            // Each further point gets a value one higher. First 3, last 5 and an element value of
            // 100 give "100/101/102". The count ends at 64, is 0 when the last lies before the
            // first, and stays 1 when either is not set.
            const LONGLONG v = e.GetValue().GetInt64();
            for (int n = 0; n < count; ++n) {
                if (n) line += '/';
                line += AnalogText(static_cast<double>(v + n));
            }
            break;
        }
        case ET_XDIGITAL: {
            // An event of the channel: timed unless the command was "A".
            const LONG channel = LookupParamValue(kParamChannel, specialValues, values);
            // The time comes from the RTU clock, while the letter tested below is the one
            // DecodeFrame last stored, normally from the request being answered.
            const SYSTEMTIME now = RtuClockNow(m_rtuClock);
            line += EventText(channel == NOT_SET ? 0 : channel, first == NOT_SET ? 0 : first, m_commandChar != 'A',
                              now.wSecond, now.wMilliseconds);
            break;
        }
        case ET_TIMEDELAY: line += DelayText(static_cast<LONG>(e.GetValue().GetInt64())); break;
        case ET_DATETIME: {
            const SYSTEMTIME now = RtuClockNow(m_rtuClock);
            char buffer[96];
            // The same 21-character form that DateText reads, so every part keeps its leading
            // zeros.
            std::snprintf(buffer, sizeof buffer, "%02d-%02d-%02d %02d.%02d;%02d.%03d", now.wYear % 100, now.wMonth,
                          now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
            line += buffer;
            break;
        }
        default: break;
        }
    }
    return line;
}

int CProtocolAsynchSPAbus::EncodeExchange(CQorBitArray& wordBuffer, CKTExchange& exchange, int& elementIndex,
                                          ComponentList&, const ValueList& specialValues, int direction) {
    const int count = exchange.GetElementCount();
    // A result of 1 means nothing was encoded, and elementIndex stays where it was.
    if (elementIndex < 0 || elementIndex >= count) return 1;
    const ElementRange range = exchange.DirectionRange(elementIndex, direction);
    if (range.first >= range.end) return 1;
    std::string body = EncodeDirection(exchange, range.first, range.end, exchange.GetValues(), specialValues);
    // The check code covers the body from its first character on.
    WordList words;
    for (char c : body) words.push_back(static_cast<unsigned char>(c));
    DWORD check = 0;
    if (!ComputeCheckCode(words, 0, direction, check)) return 1;
    // The forced error flips the lowest bit of the first check character, so "5" goes out as "4".
    if (IsErrorForced(FE_CHECK_CODE, FALSE, 10)) check ^= 1u;
    std::string line = direction == 1 ? "\n" : "";
    line += body;
    line += static_cast<char>(check & 0xFF);
    line += static_cast<char>((check >> 8) & 0xFF);
    line += direction == 1 ? "\r\n" : "\r";
    // Checked before the buffer is emptied, so a line that is too long leaves its contents alone.
    if (static_cast<int>(line.size()) > kMaxEncodedWords) return 1;
    wordBuffer.SetByteLength(0);
    UINT position = 0;
    for (char c : line)
        if (!WriteWord(wordBuffer, position, static_cast<unsigned char>(c))) return 1;
    // Moved on only after the whole line is written, to the element after this direction's range.
    elementIndex = range.end;
    return 0;
}

// ---- texts --------------------------------------------------------------------------------

FieldLayout CProtocolAsynchSPAbus::FormatData(CString& text, const FieldFormatArgs& f) {
    // Tested before the direction, as requests and replies both have a check code.
    if (f.key.Get(PointKey::PointType) == kCheckCodeField) {
        text = m_checkCaption + " " + f.value.GetText();
        return FieldLayout::None;
    }
    if (!f.message || f.message->GetChannel() != 1) return CProtocolAsynch::FormatData(text, f);
    const int code = f.message->GetCode();
    if (code == 'D') {
        // A "D" reply may also hold text that DecodeFrame kept as a string; it has no flag bits to
        // show.
        if (f.value.GetType() == TD_STRING) return CProtocolAsynch::FormatData(text, f);
        const auto v = static_cast<DWORD>(f.value.GetValue());
        text = v ? "[" + m_replyFlags.Format(v, ':') + "]" : CString();
        return FieldLayout::None;
    }
    if (code == 'N') {
        const LONGLONG v = f.value.GetType() == TD_STRING ? std::atoll(f.value.GetText().c_str()) : f.value.GetInt64();
        // Brings any code into 0 to 9, so that the table id stays among ten entries: 12 gives 2,
        // and -3 gives (-3 + 10) % 10 = 7.
        const auto index = static_cast<UINT>(((v % 10) + 10) % 10);
        text = "[" + CStringTable::Load(kErrorBase + index) + "]";
        return FieldLayout::None;
    }
    return CProtocolAsynch::FormatData(text, f);
}

FieldLayout CProtocolAsynchSPAbus::FormatDigitalException(CString& text, const FieldFormatArgs& f) {
    FormatGroupText(text, f.key);
    CString point;
    FormatPointText(point, f.key);
    point.Trim();
    // The blank is added only with a point text, so an empty one leaves no gap.
    if (!point.IsEmpty()) text += " " + point;
    if (f.value.HasTimeStamp()) {
        SYSTEMTIME st;
        f.value.GetTimeStamp().GetAsSystemTimeMs(st);
        CString second;
        // Only the whole seconds of the stamp are shown, in two digits: 7.250 s gives "07".
        second.Format("%02u", static_cast<unsigned>(st.wSecond));
        text += " " + second;
    }
    return FieldLayout::None;
}
