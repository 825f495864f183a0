/*
 * Decodes, matches and builds SES-92 frames, and adds two variants with a longer header, one of
 * them with a TCP port. On receipt CheckFrame looks for the start octet and stores the exchange
 * list, DecodeFrame reads the header, and DecodeBody decodes the messages, verifies the check code
 * and calls MatchExchange. FS_UNKNOWN passed back up means that more characters are needed, with
 * length telling how many. On sending, the Encode methods build single fields and WriteLengthField
 * sets the length octets afterwards. Both sides share m_ackToggle: good responses are reported to
 * it, and requests take their acknowledge bit from it.
 */
#include "protocols/ses92/protocol_ses92.h"

#include <algorithm>
#include <memory>

#include "core/component.h"
#include "core/exchange.h"
#include "core/keys.h"
#include "core/message.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/ses92/ses92_strings.h"

namespace {

// The three factory objects tie a protocol class to its kProtocolId. They are not used by name
// here, so they take effect through their construction at program start.
CKTProtoFactory<CProtocolAsynchSES92, CProtocolAsynchSES92::kProtocolId> s_ses92Factory;
CKTProtoFactory<CProtocolAsynchSES92GR, CProtocolAsynchSES92GR::kProtocolId> s_greatRiverFactory;
CKTProtoFactory<CProtocolAsynchSES92GRTCP, CProtocolAsynchSES92GRTCP::kProtocolId> s_greatRiverTcpFactory;

using namespace ses92_strings;

// clang-format off
const CaptionPair kFunctionNames[] = {
    {0x00, kFunctionFirst + 0}, {0x01, kFunctionFirst + 1}, {0x02, kFunctionFirst + 2},
    {0x03, kFunctionFirst + 3}, {0x10, kFunctionFirst + 4}, {0x11, kFunctionFirst + 5},
    {0x12, kFunctionFirst + 6}, {0x20, kFunctionFirst + 7}, {0x21, kFunctionFirst + 8},
    {0x22, kFunctionFirst + 9}, {0x23, kFunctionFirst + 10}, {0x24, kFunctionFirst + 11},
    {0x25, kFunctionFirst + 12}, {0x26, kFunctionFirst + 13}, {0x27, kFunctionFirst + 14},
    {0x28, kFunctionFirst + 15}, {0x29, kFunctionFirst + 16}, {0x30, kFunctionFirst + 17},
    {0x31, kFunctionFirst + 18}, {0x33, kFunctionFirst + 19}, {0x40, kFunctionFirst + 20},
    {0x41, kFunctionFirst + 21}, {0x42, kFunctionFirst + 22}, {0x43, kFunctionFirst + 23},
    {0x50, kFunctionFirst + 24}, {0x51, kFunctionFirst + 25}, {0x52, kFunctionFirst + 26},
    {0x53, kFunctionFirst + 27}, {0x54, kFunctionFirst + 28}, {0x60, kFunctionFirst + 29},
    {0x61, kFunctionFirst + 30}, {0x62, kFunctionFirst + 31}, {0x63, kFunctionFirst + 32},
    {0x64, kDoSetpointExecute},  {0x70, kFunctionFirst + 33}, {0x71, kFunctionFirst + 34},
    {0x72, kFunctionFirst + 35}, {0x73, kFunctionFirst + 36}, {0x74, kFunctionFirst + 37},
    {0x75, kFunctionFirst + 38}, {0x76, kFunctionFirst + 39}, {0x77, kFunctionFirst + 40},
    {0x78, kFunctionFirst + 41}, {0x79, kFunctionFirst + 42},
    {0, 0},
};
// clang-format on

const CaptionPair kGroupNames[] = {
    {CProtocolAsynchSES92::kGroupAdc, kGroupAdc},
    {CProtocolAsynchSES92::kGroupVar, kGroupVar},
    {CProtocolAsynchSES92::kGroupSs, kGroupSs},
    {0, 0},
};
// In these tables the pair {0, 0} is the end mark. Code 0 with a caption id other than 0, as here,
// is an ordinary entry, so a caption id of 0 must not be used for a real text.
const CaptionPair kDigitalOutputTexts[] = {{0, kIllegal}, {1, kTripped}, {2, kClosed}, {3, kReset}, {0, 0}};
const CaptionPair kControlResultTexts[] = {
    {0, kIllegalCommand}, {1, kSuccessful},     {4, kReserved4},      {8, kReserved8},
    {12, kNoPoint},       {16, kHardwareError}, {20, kFirmwareError}, {0, 0},
};
const CaptionPair kHdinResultTexts[] = {{0, kUnsupported}, {1, kSuccess}, {2, kHdinInvalid}, {0, 0}};

// Captions of the field kinds 0x10000-0x10011 that carry one, by kind.
constexpr UINT kFieldCaptionIds[16] = {kUnknown,       kFunction,  kGroup, kNumPoints, kDeadband, kDbNorm,
                                       kDbAbnorm,      kLimLo,     kLimHi, kAvg,       kDuration, kHdin,
                                       kIntegrityScan, kMaxLength, kMajor, kMinor};
// Indexes into m_fieldCaptions, in the same order as kFieldCaptionIds, because the constructor
// loads the captions by position. An entry added or moved in one list has to be added or moved in
// the other, or fields get a neighbour's caption.
enum Caption {
    kCapUnknown,
    kCapFunction,
    kCapGroup,
    kCapNumPoints,
    kCapDeadband,
    kCapDbNorm,
    kCapDbAbnorm,
    kCapLimLo,
    kCapLimHi,
    kCapAvg,
    kCapDuration,
    kCapHdin,
    kCapIntegrityScan,
    kCapMaxLength,
    kCapMajor,
    kCapMinor,
};

// Sign extension of a 12-bit field.
LONG Signed12(ULONGLONG raw) {
    // Bits above the twelfth are dropped first, so callers may pass a wider packed value. 7FFh
    // gives 2047, 800h gives -2048 and FFFh gives 4095 - 4096 = -1.
    const LONG v = static_cast<LONG>(raw & 0xFFF);
    return (v & 0x800) ? v - 0x1000 : v;
}

}  // namespace

// ---- SES-92 ----------------------------------------------------------------------------------

CProtocolAsynchSES92::CProtocolAsynchSES92() {
    m_security = std::make_unique<CSecurityCRC16>();
    m_unknown = CStringTable::Load(kUnknown);
    // Runs over m_fieldCaptions and indexes kFieldCaptionIds with the same i, so the member must
    // not have more entries than the 16 ids.
    for (size_t i = 0; i < m_fieldCaptions.size(); ++i) m_fieldCaptions[i] = CStringTable::Load(kFieldCaptionIds[i]);
    LoadCaptionMap(m_functionNames, kFunctionNames);
    LoadCaptionMap(m_groupNames, kGroupNames);
    LoadCaptionMap(m_digitalOutputTexts, kDigitalOutputTexts);
    LoadCaptionMap(m_controlResultTexts, kControlResultTexts);
    LoadCaptionMap(m_hdinResultTexts, kHdinResultTexts);
    // Bit 7 of the function octet is shown as a flag of its own. The function code proper is the
    // low seven bits, which is why the code and its comparisons are masked with 7Fh elsewhere.
    m_functionFlags.SetField(5, kEnd, 0x80, FM_NUMBER);
    m_requestControlFlags = CQorCStringArray({kSpr, kSpr, kSpr, kSpr, kSpr, kAck, kSpr, kFin, 0, 0, 0, 0, 0, 0, 0, 0});
    m_requestControlFlags.SetField(5, kAck, kAckBit, FM_NUMBER);
    // Requests and responses use the same octet with different bit meanings, hence two tables.
    // FormatData picks one by the message's channel.
    m_responseStatusFlags =
        CQorCStringArray({kSts, kAlg, kAcc, kSoe, kErr, kAtt, kAle, kFinStatus, 0, 0, 0, 0, 0, 0, 0, 0});
    m_validityFlags.SetField(0, kValidity, 1, FM_CHOICE);
    m_operatingFlags =
        CQorCStringArray({kVcd, kCnv, kSprOperating, kRae, kCov, kPri, kRad, kFrz, 0, 0, 0, 0, 0, 0, 0, 0});
}

CProtocolAsynchSES92::~CProtocolAsynchSES92() = default;

// Judges a frame by its first character alone: it must have arrived without a parity or framing
// error and equal the start octet. Everything after it is left to DecodeFrame. With no character
// stored yet, length 1 asks for the first one.
FrameStatus CProtocolAsynchSES92::CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges, ComponentList&,
                                             int&, CKTExchange*&, int&, int& length) {
    // The list is kept by pointer for MatchExchange and AnsweredRequest, so it must outlive the
    // decoding that follows. A call without a list leaves the earlier one in place.
    if (exchanges) m_exchanges = exchanges;
    ReceivedWord w;
    int index = 0;
    if (!ReadNextWord(records, index, w)) {
        length = 1;
        return FS_MORE_DATA;
    }
    if ((w.errorFlags & (CEF_PARITY | CEF_FRAMING)) == 0 && (w.word & 0xFF) == kStartOctet) return FS_COMPLETE;
    return FS_UNKNOWN;
}

// Reads one header octet and files it twice: as the exchange parameter param and as a displayed
// constant. Neither happens when the reader consumed nothing or insert is false, but value and
// status still go back to the caller.
FrameStatus CProtocolAsynchSES92::ReadHeaderOctet(COctetReader& in, CKTMessage& message, const PointKey& frameKey,
                                                  int param, ULONGLONG& value, bool insert) {
    const int first = in.SpanMark();
    const FrameStatus status = in.Octet(value);
    if (status == FS_UNKNOWN || in.SpanMark() == first || !insert) return status;
    message.SetParamValue(static_cast<UINT>(param), static_cast<LONG>(value));
    PointKey key = frameKey;
    // The address is not yet in frameKey when the address octet itself is read, so its own value
    // is put in the key here.
    if (param == kParamRtu) key.part[PointKey::Rtu] = static_cast<LONG>(value);
    // The point number of a header constant is a bit mask of its parameter, not an index:
    // parameter 3 gives 1 << 3 = 8.
    key.part[PointKey::PointNumber] = static_cast<LONG>(1u << param);
    in.Insert(CQorTypeData(static_cast<LONGLONG>(value), 8, TD_UNSIGNED), key, ET_CONSTANT, DSP_POSITIVE, first);
    return status;
}

// Reads a field of n octets and files it as data whose point type is the field kind, by which
// FormatData later chooses the text. A caller that passes out gets 0 when the field cannot be
// read.
FrameStatus CProtocolAsynchSES92::ReadFieldValue(COctetReader& in, int n, LONG kind, ULONGLONG* out) {
    if (out) *out = 0;
    // A field that would pass the current bound is not read at all. The overrun is noted in the
    // reader, and DecodeBody turns it into kSes92LayoutError. FS_ERROR differs from FS_UNKNOWN
    // here: waiting for more characters would not help.
    if (!in.Fits(n)) {
        in.NoteOverrun();
        return FS_ERROR;
    }
    const int first = in.SpanMark();
    ULONGLONG value = 0;
    const FrameStatus status = in.OctetsLe(n, value);
    if (status == FS_UNKNOWN) return status;
    if (out) *out = value;
    PointKey key;
    key.part[PointKey::PointType] = kind;
    in.Insert(CQorTypeData(static_cast<LONGLONG>(value), 8 * n, TD_UNSIGNED), key, ET_DATA, DSP_POSITIVE, first);
    return status;
}

// DecodeHeader answers FS_UNKNOWN while characters are missing. Once the caller says the frame is
// complete none will follow, so that answer is turned into an error that keeps what was received.
FrameStatus CProtocolAsynchSES92::DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange,
                                              int& elementIndex, ComponentList& components, int direction,
                                              CKTMessage& message, DWORD& errorFlags, int& length) {
    const FrameStatus status =
        DecodeHeader(records, complete, exchange, elementIndex, components, direction, message, errorFlags, length);
    return complete && status == FS_UNKNOWN ? EndCutShort(records, message, errorFlags, length) : status;
}

FrameStatus CProtocolAsynchSES92::EndCutShort(const CQorBitArray& records, CKTMessage& message, DWORD& errorFlags,
                                              int& length) {
    // Every octet read has its span: the rest follow them.
    int wordIndex = static_cast<int>(message.GetSpanCount());
    WordList rest;
    COctetReader after(*this, records, wordIndex, message, rest, errorFlags);
    // Moves wordIndex past the remaining characters, so the length returned below covers the whole
    // of the stored frame.
    after.KeepRest();
    errorFlags |= CEF_INCOMPLETE;
    length = wordIndex;
    return FS_ERROR;
}

// Reads the start octet, the address, a second header octet, LEN and the control octet, then
// leaves the rest to DecodeBody. While characters are missing, length is set to the total count
// needed for the next step: 1 to 4 for the header octets, then the whole frame.
FrameStatus CProtocolAsynchSES92::DecodeHeader(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange,
                                               int& elementIndex, ComponentList& components, int direction,
                                               CKTMessage& message, DWORD& errorFlags, int& length) {
    errorFlags = 0;
    // Decoding starts again at the first character on every call, so the message and the per-frame
    // state are cleared first. Otherwise values filed by an attempt that ended in FS_UNKNOWN would
    // be there twice.
    message.Reset(static_cast<UINT>(components.size()));
    ResetFrameState(components);
    message.SetCode(0);
    WordList words;
    int wordIndex = 0;
    COctetReader in(*this, records, wordIndex, message, words, errorFlags);

    ULONGLONG start = 0;
    if (in.Octet(start, false) == FS_UNKNOWN) {
        length = 1;
        return FS_UNKNOWN;
    }
    if (start != kStartOctet) {
        // No frame: what came is kept as octets of no exchange.
        in.KeepRest();
        message.InsertValue(message.GetValueCount(), CQorTypeData(), PointKey(), ET_UNMATCHED, DSP_DEFAULT, 0,
                            static_cast<int>(message.GetSpanCount()), FALSE);
        errorFlags |= CEF_INCOMPLETE;
        exchange = nullptr;
        length = wordIndex;
        return FS_ERROR;
    }
    // Character errors in the header are remembered apart from errorFlags, because they decide in
    // DecodeBody whether a response counts for the acknowledge toggle.
    bool headerError = in.CharacterError();
    PointKey frameKey;
    ULONGLONG address = 0;
    FrameStatus status = ReadHeaderOctet(in, message, frameKey, kParamRtu, address);
    if (status == FS_UNKNOWN) {
        length = 2;
        return FS_UNKNOWN;
    }
    frameKey.part[PointKey::Rtu] = static_cast<LONG>(address);
    ULONGLONG second = 0;
    status = ReadHeaderOctet(in, message, frameKey, kParamHeader, second);
    if (status == FS_UNKNOWN) {
        length = 3;
        return FS_UNKNOWN;
    }
    frameKey.part[PointKey::GroupNumber] = static_cast<LONG>(second);
    // LEN is stored as the last parameter. With no components the index would be -1, so the octet
    // is then read with index 0 and insert false: its value is used but not filed.
    const int lengthParam = static_cast<int>(components.size()) - 1;
    ULONGLONG frameLength = 0;
    status = ReadHeaderOctet(in, message, frameKey, std::max(lengthParam, 0), frameLength, lengthParam >= 0);
    if (status == FS_UNKNOWN) {
        length = 4;
        return FS_UNKNOWN;
    }
    headerError = headerError || in.CharacterError();
    // LEN counts neither the four octets up to and including itself nor the two of the CRC. A LEN
    // of 10 therefore makes a frame of 16 characters.
    const int whole = static_cast<int>(frameLength) + 6;
    if (StoredWordCount(records) < whole) {
        length = whole;
        // A complete frame that is too short is still decoded as far as it goes, and DecodeFrame
        // ends it with EndCutShort if the characters run out.
        if (!complete) return FS_UNKNOWN;
    }
    // Limits reading to the LEN octets, of which the control octet is the first. The object has to
    // live until DecodeBody returns, since the loop there runs on what is left inside the bound.
    COctetReader::Bound frame(in, static_cast<int>(frameLength));
    ULONGLONG control = 0;
    const bool characterBefore = in.CharacterError();
    status = ReadFieldValue(in, 1, kFieldControl, &control);
    if (status == FS_UNKNOWN) {
        // Asks for at least one character more than has been read, even if the length worked out
        // from LEN is smaller.
        length = std::max(whole, wordIndex + 1);
        return FS_UNKNOWN;
    }
    // Adds an error that came with the control octet; one that was already there before it was
    // handled above.
    headerError = headerError || (in.CharacterError() && !characterBefore);
    return DecodeBody(in, records, complete, exchange, elementIndex, direction, message, errorFlags, length, frameKey,
                      headerError);
}

// The part both header layouts share. The order matters: the messages must be read to the end of
// the bound before the position of the check code is known, and the parameters and function code
// must be filed before an exchange can be matched.
FrameStatus CProtocolAsynchSES92::DecodeBody(COctetReader& in, const CQorBitArray& records, BOOL complete,
                                             CKTExchange*& exchange, int& elementIndex, int direction,
                                             CKTMessage& message, DWORD& errorFlags, int& length,
                                             const PointKey& frameKey, bool headerError) {
    // Several application messages may follow one another in a frame. Each pass has to consume at
    // least one octet or end in FS_UNKNOWN, because nothing else ends the loop.
    while (in.Left() > 0) {
        if (DecodeApplicationMessage(in, message, frameKey, direction) == FS_UNKNOWN) {
            length = in.WordIndex() + 1;
            return FS_UNKNOWN;
        }
    }
    if (in.Overrun()) errorFlags |= kSes92LayoutError;
    int wordIndex = in.WordIndex();
    // The check code covers every octet after the start octet.
    const FrameStatus check = VerifyCheckCode(records, wordIndex, errorFlags, message, in.Words(), 1, direction);
    if (check == FS_UNKNOWN) {
        // The check code is still missing, so the length asked for reaches to its end.
        length = wordIndex + GetCheckCodeSize();
        return FS_UNKNOWN;
    }
    // The line's gap ends a frame: octets after the check code before it
    // belong to this frame, shown and marked.
    const int stored = StoredWordCount(records);
    if (wordIndex < stored) {
        if (!complete) {
            // One character more than is stored keeps the frame open until the caller reports it
            // complete, so late octets are not taken for the start of a new frame.
            length = stored + 1;
            return FS_UNKNOWN;
        }
        WordList rest;
        COctetReader after(*this, records, wordIndex, message, rest, errorFlags);
        after.KeepRest();
        errorFlags |= kSes92LayoutError;
    }
    // The direction is stored as the channel, from which FormatData tells a response's status
    // flags from a request's control flags.
    message.SetChannel(direction);
    exchange = MatchExchange(message, exchange, direction, elementIndex);
    // Layout errors are left out on purpose of this test: a response with a clean header and a
    // matching check code was received, even if its contents do not add up. Such a frame still
    // returns FS_ERROR below.
    const bool good = !headerError && check != FS_ERROR;
    // Reported for responses only. EncodeConstant reads the toggle's bit for the control octet of
    // a request, so a damaged response must not reach it.
    if (good && direction == 1) m_ackToggle.OnResponse(0);
    length = wordIndex;
    return good && errorFlags == 0 ? FS_COMPLETE : FS_ERROR;
}

// Takes the function code from the exchange's element at m_functionElementIndex, which differs
// between the header layouts. Without such an element the result is 80h, a value no code masked
// with 7Fh can equal, so a comparison with a received function fails.
DWORD CProtocolAsynchSES92::GetExchangeFunctionCode(const CKTExchange& exchange) const {
    if (m_functionElementIndex < 0 || m_functionElementIndex >= exchange.GetElementCount()) return 0x80;
    return exchange.GetElements()[static_cast<size_t>(m_functionElementIndex)].GetValueWord() & 0x7F;
}

// Finds the exchange for a decoded frame. The RTU address must agree first; then a request is
// compared by function code, while a response is assigned to the request it answers. elementIndex
// is set to the element where the exchange goes on after this frame.
CKTExchange* CProtocolAsynchSES92::MatchExchange(const CKTMessage& message, CKTExchange* pending, int direction,
                                                 int& elementIndex) {
    if (!m_exchanges) return nullptr;
    const ValueList& values = message.GetParamValues();
    const LONG address = ValueAt(values, kParamRtu);
    const LONG frameLength = ValueAt(values, kParamFrameLength);
    const DWORD function = static_cast<DWORD>(message.GetCode()) & 0x7F;
    for (CKTExchange* e : *m_exchanges) {
        if (!e) continue;
        const int position = e->FindElementByFlags(0, direction, FALSE);
        if (position < 0) continue;
        // The expected address comes from the exchange's RTU parameter if an element uses it, else
        // from the constant in its first element. If it is not set, the special default is tried,
        // and if that is not set either, the exchange accepts every address.
        LONG expected = e->AnyElementHasValueBit(kParamRtu) ? e->GetValueAt(kParamRtu)
                        : e->GetElementCount() > 0          ? static_cast<LONG>(e->GetElements()[0].GetValueWord())
                                                            : NOT_SET;
        if (expected == NOT_SET) expected = ValueAt(m_specialDefaults, kParamRtu);
        if (expected != NOT_SET && expected != address) continue;
        // A frame with LEN 0 has no function octet to compare. It fits an exchange that stops just
        // before the function element, that is, one with exactly m_functionElementIndex elements.
        if (frameLength == 0) {
            if (e->GetElementCount() != m_functionElementIndex) continue;
        } else if (direction != 1) {
            if (GetExchangeFunctionCode(*e) != function) continue;
        } else {
            // The function code is not compared for a response. Without a request to answer, no
            // exchange is returned.
            CKTExchange* answered = AnsweredRequest(address, pending);
            if (!answered) continue;
            const int reply = answered->FindElementByFlags(0, 1, FALSE);
            // Points behind the reply's elements, or behind the last element if the exchange has
            // no reply.
            elementIndex = reply < 0 ? answered->GetElementCount() : answered->DirectionRange(reply, 1, true).end;
            return answered;
        }
        // Looks for the first element of the opposite direction after this frame's own: for a
        // request, where its reply begins. Without one the index is the element count, meaning the
        // exchange is finished.
        const int other = e->FindElementByFlags(position, direction == 1 ? 0 : 1, TRUE);
        elementIndex = other < 0 ? e->GetElementCount() : other;
        if (direction == 0 && other >= 0) {
            // Remembers a request that expects a reply, by RTU, and also as the one read last.
            // AnsweredRequest needs both when replies and requests of different RTUs overlap.
            m_requestOfRtu[address] = e;
            m_lastRead = e;
            m_lastReadRtu = address;
        }
        return e;
    }
    return nullptr;
}

// Normally the pending request is the one answered. It is replaced if it was last sent to another
// RTU and this RTU has a request of its own on record. Example: requests go to RTU 5 and then to
// RTU 7, and RTU 5 replies; pending is then the request to 7, and the one recorded for 5 is
// returned.
CKTExchange* CProtocolAsynchSES92::AnsweredRequest(LONG address, CKTExchange* pending) {
    CKTExchange* own = nullptr;
    if (const auto it = m_requestOfRtu.find(address); it != m_requestOfRtu.end()) {
        own = it->second;
        // The record is removed whichever request is returned, so one request is not used for two
        // replies.
        m_requestOfRtu.erase(it);
    }
    const bool elsewhere = pending && pending == m_lastRead && m_lastReadRtu != address;
    if (!elsewhere || !own || !m_exchanges) return pending;
    // Still a template of the list, with an answer.
    if (std::find(m_exchanges->begin(), m_exchanges->end(), own) == m_exchanges->end()) return pending;
    // A recorded request whose template has no reply elements cannot take the response, so pending
    // is used instead.
    return own->FindElementByFlags(0, 1, FALSE) >= 0 ? own : pending;
}

// ---- texts -----------------------------------------------------------------------------------

void CProtocolAsynchSES92::FormatDigitalOutputValue(CString& text, const CQorTypeData& value, int) {
    // The captions apply to bit values alone; for any other type the text is left empty. A code
    // outside the table shows the unknown caption.
    if (value.GetType() != TD_BITS) {
        text.Empty();
        return;
    }
    text = CaptionOf(m_digitalOutputTexts, value.GetInt64(), m_unknown);
}

CaptionMap CProtocolAsynchSES92::GetGroupNames() { return m_groupNames; }

CString CProtocolAsynchSES92::GroupName(int groupCode) { return CaptionOf(m_groupNames, groupCode); }

// The reverse of GroupName: compares the whole caption, exactly as loaded, and returns NOT_SET if
// none is equal.
LONG CProtocolAsynchSES92::GroupFromName(const CString& name) {
    for (const auto& [code, caption] : m_groupNames)
        if (caption == name) return code;
    return NOT_SET;
}

// Formats the second attribute of a value, whose meaning depends on the point type: validity bits,
// average with duration, or a control result. A value without that attribute, or of another type,
// gets an empty text.
void CProtocolAsynchSES92::FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) {
    text.Empty();
    if (!value.HasAttribute2()) return;
    const DWORD b = static_cast<DWORD>(value.GetAttribute2());
    switch (key.Get(PointKey::PointType)) {
    case PT_MCD: {
        // Half of the bits of the value are validity bits. Two bits mean a single one, shown as a
        // named flag; wider values list theirs from the highest down in groups of four. A width of
        // 16 with attribute 5 gives "Inv 0000 0101".
        if (value.GetBitWidth() == 2) {
            text = m_validityFlags.Format(b, ' ');
            return;
        }
        std::string bits = "Inv ";
        for (int bit = value.GetBitWidth() / 2 - 1; bit >= 0; --bit) {
            bits += ((b >> bit) & 1) ? '1' : '0';
            if (bit > 0 && bit % 4 == 0) bits += ' ';
        }
        text = bits.c_str();
        return;
    }
    case PT_AI:
        // The average is the signed low 12 bits and the duration the bits above them: 3FFEh shows
        // average -2 and duration 3.
        text.Format("%s %d %s %u", m_fieldCaptions[kCapAvg].c_str(), static_cast<int>(Signed12(b)),
                    m_fieldCaptions[kCapDuration].c_str(), b >> 12);
        return;
    case PT_DO:
    case PT_AO: text = CaptionOf(m_controlResultTexts, b, m_unknown); return;
    default: return;
    }
}

// Turns a field filed by ReadFieldValue into text, chosen by the field kind in the key. The
// function field alone asks for a new line, so the fields of a message follow its function. An
// unknown kind gives an empty text.
FieldLayout CProtocolAsynchSES92::FormatData(CString& text, const FieldFormatArgs& f) {
    text.Empty();
    const LONG kind = f.key.Get(PointKey::PointType);
    const ULONGLONG v = f.value.GetValue();
    auto labelled = [&](Caption caption, const char* format, auto number) {
        text.Format(format, m_fieldCaptions[caption].c_str(), number);
    };
    switch (kind) {
    case kFieldControl: {
        // Without a message the direction is unknown, and the octet is shown with the request's
        // flags.
        const int channel = f.message ? f.message->GetChannel() : 0;
        const CQorCStringArray& flags = channel == 1 ? m_responseStatusFlags : m_requestControlFlags;
        text = "[" + flags.Format(static_cast<DWORD>(v), ' ') + "]";
        break;
    }
    case kFieldFunction: {
        // The code and its top bit are shown separately: 81h appears as 01 with its name, followed
        // by the flag for bit 7.
        const DWORD code = static_cast<DWORD>(v) & 0x7F;
        text.Format("%s %02X <%s>", m_fieldCaptions[kCapFunction].c_str(), code,
                    CaptionOf(m_functionNames, code, m_unknown).c_str());
        text += " [" + m_functionFlags.Format(static_cast<DWORD>(v), ' ') + "]";
        return FieldLayout::NewLine;
    }
    case kFieldGroup: labelled(kCapGroup, "%s %u", static_cast<unsigned>(v)); break;
    case kFieldDeadband: labelled(kCapDeadband, "%s %u", static_cast<unsigned>(v)); break;
    case kFieldNormalDeadband: labelled(kCapDbNorm, "%s %u", static_cast<unsigned>(v)); break;
    case kFieldAbnormalDeadband: labelled(kCapDbAbnorm, "%s %u", static_cast<unsigned>(v)); break;
    case kFieldLowLimit: labelled(kCapLimLo, "%s %d", static_cast<int>(Signed12(v))); break;
    // The high limit sits above the low limit, in bits 12 to 23. In 064F9Ch the low limit is F9Ch
    // = -100 and the high limit 064h = 100.
    case kFieldHighLimit: labelled(kCapLimHi, "%s %d", static_cast<int>(Signed12(v >> 12))); break;
    case kFieldPointCount: labelled(kCapNumPoints, "%s %u", static_cast<unsigned>(v)); break;
    case kFieldOctet: text.Format("%02x", static_cast<unsigned>(v & 0xFF)); break;
    case kFieldCounter: text.Format("%u", static_cast<unsigned>(v)); break;
    case kFieldHdin: labelled(kCapHdin, "%s %u", static_cast<unsigned>(v)); break;
    case kFieldForwardResult: text = CaptionOf(m_hdinResultTexts, static_cast<LONGLONG>(v), m_unknown); break;
    case kFieldOperatingFlags:
        // No brackets are shown when no flag is set.
        if (v != 0) text = "[" + m_operatingFlags.Format(static_cast<DWORD>(v), ' ') + "]";
        break;
    case kFieldIntegrityScan: labelled(kCapIntegrityScan, "%s %u", static_cast<unsigned>(v)); break;
    case kFieldMaxLength: labelled(kCapMaxLength, "%s %u", static_cast<unsigned>(v)); break;
    case kFieldMajor: labelled(kCapMajor, "%s %u", static_cast<unsigned>(v)); break;
    // The number is in the upper four bits of the octet: 20h shows 2.
    case kFieldMinor: labelled(kCapMinor, "%s %u", static_cast<unsigned>(v >> 4)); break;
    default: break;
    }
    return FieldLayout::None;
}

CString CProtocolAsynchSES92::CheckCodeName() { return "CRC"; }

// ---- sending ---------------------------------------------------------------------------------

DWORD CProtocolAsynchSES92::EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask, int format) {
    // The parameter counts from 0 while the code sent counts from 1: 0 goes out as 1 and 1 as 2,
    // the codes named kTripped and kClosed in kDigitalOutputTexts.
    if (component == kParamTripClose) value += 1;
    return CProtocolAsynch::EncodeComponentValue(direction, component, value, mask, format);
}

// The base writes the frame's LEN and its failure is passed on. This method adds the LEN of the
// application message, if an element of the exchange uses that parameter.
int CProtocolAsynchSES92::WriteLengthField(WordList& words, int length, int functionCode, int prefixWords,
                                           CKTExchange& exchange, const ValueList& values, ComponentList& components,
                                           const ValueList& specialValues, int direction) {
    const int result = CProtocolAsynch::WriteLengthField(words, length, functionCode, prefixWords, exchange, values,
                                                         components, specialValues, direction);
    if (result != 0) return result;
    if (exchange.AnyElementHasValueBit(kParamMessageLength) && words.size() >= 7) {
        // The control octet, the function octet and the message LEN itself are not counted, so a
        // length of 12 gives 9. words[6] follows the start octet, the four other header octets and
        // the function, which is why at least seven words are needed.
        const int len = length - 3;
        if (len < 0 || len > 0xFF) return 1;  // no LEN octet can say it
        words[6] = len;
    }
    return 0;
}

int CProtocolAsynchSES92::GetFramePrefix(int, DWORD& character) {
    character = kStartOctet;
    return 1;
}

// Works out from the first and last point of a request how many items its answer carries. Other
// element types, an unset bound and a reversed range give 0.
int CProtocolAsynchSES92::GetPointCount(int functionCode, const CKTExchange& exchange,
                                        const CKTExchangeElement& element, int, int, const ValueList& values,
                                        const ComponentList&, const ValueList& specialValues) {
    const int type = element.GetType();
    if (type != ET_ANALOG && type != ET_PULSE && type != ET_REPEAT && type != ET_MCD) return 0;
    // The request's range when the exchange answers one, else its own.
    auto param = [&](int i) {
        const LONG asked = ValueAt(specialValues, i);
        return asked != NOT_SET ? asked : ValueAt(values, i);
    };
    const LONG first = param(kParamFirst);
    const LONG last = param(kParamSecond);
    if (first == NOT_SET || last == NOT_SET) return 0;
    const DWORD from = static_cast<DWORD>(first);
    const DWORD to = static_cast<DWORD>(last);
    if (to < from) return 0;
    // Here an item is a group of eight points, and a group touched at either end counts in full.
    // Points 5 to 17 lie in groups 0, 1 and 2: 17 / 8 - 5 / 8 + 1 = 3 items, against 13 single
    // points.
    const bool groups = type == ET_MCD || GetExchangeFunctionCode(exchange) == 0x12 || functionCode == 0x12;
    const DWORD count = groups ? to / 8 - from / 8 + 1 : to - from + 1;
    // No more points than the one-octet LEN can count, after the start.
    const LONG bits = type == ET_ANALOG ? m_perAi : type == ET_PULSE ? m_perPi : type == ET_MCD ? m_perMcd : 8;
    // The clamp keeps the divisor from being 0. With 12 bits per analog the limit is 253 * 8 / 12
    // = 168 points. It also keeps a huge range from the parameters from becoming a huge or
    // negative count.
    const DWORD room = static_cast<DWORD>((0xFF - 2) * 8 / std::clamp<LONG>(bits, 1, 64));
    return static_cast<int>(std::min(count, room));
}

UINT CProtocolAsynchSES92::EncodeConstant(ElementEncodeArgs& a) {
    // Element 3 of a request is the control octet in both header layouts, so the Great River class
    // can use this method as well. The acknowledge bit given in the exchange is replaced by the
    // toggle's.
    if (a.element && a.element->GetFlags() == 0 && a.elementNumber == 3) {
        ElementEncodeArgs control = a;
        DWORD value = (static_cast<DWORD>(a.elementValue) & ~kAckBit) | (m_ackToggle.Bit() ? kAckBit : 0u);
        // A forced error may override the toggle: the first test sets the bit, the second clears
        // it and wins if both apply.
        if (IsErrorForced(16, FALSE, 10)) value |= kAckBit;
        if (IsErrorForced(8, FALSE, 10)) value &= ~kAckBit;
        control.elementValue = static_cast<LONG>(value);
        const UINT status = CProtocolAsynch::EncodeConstant(control);
        // The base worked on a copy, which leaves the caller's element value as it was; the word
        // produced has to be carried back.
        a.outWord = control.outWord;
        return status;
    }
    return CProtocolAsynch::EncodeConstant(a);
}

namespace {

// The point number of a point exception word: the point parameter plus the
// points of that kind written so far.
DWORD ExceptionPoint(CProtocol& p, const ElementEncodeArgs& a, int taken) {
    // GetParamValue takes references, so empty lists stand in for arguments that are null.
    static const ValueList kNone;
    static const ComponentList kNoComponents;
    int bits = 0;
    const LONG param =
        p.GetParamValue(p.m_pointSpcl - 1, a.values ? *a.values : kNone, a.components ? *a.components : kNoComponents,
                        a.specialValues ? *a.specialValues : kNone, bits);
    // The point number has 12 bits and wraps: a parameter of 4094 with 3 points taken gives 4097,
    // sent as 1. Without the mask the carry would spill into the status or value bits that the
    // callers add above it.
    return (static_cast<DWORD>(param) + static_cast<DWORD>(taken)) & 0xFFF;
}

}  // namespace

// Bits 0 to 11 hold the point, bit 14 the change mark from the element's match mask and bit 15 the
// status. Point 5, changed and on, gives C005h.
UINT CProtocolAsynchSES92::EncodeMcdException(ElementEncodeArgs& a) {
    const DWORD change = a.element ? (a.element->GetMatchMask() & 1u) : 0u;
    const DWORD word =
        ExceptionPoint(*this, a, m_mcdCount) | (change << 14) | ((static_cast<DWORD>(a.elementValue) & 1u) << 15);
    const UINT status = PutField(a, 16, word);
    // The count moves on call 0 alone and with a nonzero status, so further calls for the same
    // element do not skip a point. The word above must be built before this.
    if (a.callNumber == 0 && status != 0) ++m_mcdCount;
    return status;
}

// Like the MCD exception but without a change mark, and numbered by its own counter: point 5 in
// state 1 gives 8005h.
UINT CProtocolAsynchSES92::EncodeSoeException(ElementEncodeArgs& a) {
    const DWORD word = ExceptionPoint(*this, a, m_digitalCount) | ((static_cast<DWORD>(a.elementValue) & 1u) << 15);
    const UINT status = PutField(a, 16, word);
    if (a.callNumber == 0 && status != 0) ++m_digitalCount;
    return status;
}

// A 24-bit word with the point in bits 0 to 11 and the value in bits 12 to 23. Point 5 with the
// encoded value 123h gives 123005h. The mask keeps the sign bits of a negative value out of the
// rest of the word.
UINT CProtocolAsynchSES92::EncodeAnalogException(ElementEncodeArgs& a) {
    const ULONGLONG word =
        ExceptionPoint(*this, a, m_analogCount) | ((EncodeSignedValue(a.elementValue) & 0xFFF) << 12);
    const UINT status = PutField(a, 24, word);
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocolAsynchSES92::EncodeTimeDelay(ElementEncodeArgs& a) {
    return PutField(a, 16, static_cast<DWORD>(a.elementValue) & 0xFFFF);
}

// Sends the RTU clock, not the element's value. From the lowest bits up: day of the year (16
// bits), hour, minute and second (8 each) and milliseconds. January 2, 03:04:05.006 gives
// 00060504030002h.
UINT CProtocolAsynchSES92::EncodeDateTime(ElementEncodeArgs& a) {
    const SYSTEMTIME clock = RtuClockNow(m_rtuClock);
    // The difference in days is 0 on January 1, while the field counts from 1.
    const LONGLONG dayOfYear = LineDaysSince(clock, clock.wYear, 1, 1) + 1;
    const ULONGLONG field = static_cast<ULONGLONG>(dayOfYear & 0xFFFF) | (static_cast<ULONGLONG>(clock.wHour) << 16) |
                            (static_cast<ULONGLONG>(clock.wMinute) << 24) |
                            (static_cast<ULONGLONG>(clock.wSecond) << 32) |
                            (static_cast<ULONGLONG>(clock.wMilliseconds & 0x7FFF) << 40);
    return PutField(a, 56, field);
}

// ---- Great River -----------------------------------------------------------------------------

CProtocolAsynchSES92GR::CProtocolAsynchSES92GR() {
    // Six elements come before the function here: address, header mark, LEN, control, control mark
    // and second LEN.
    m_functionElementIndex = 6;
    m_meterBytes = 4;
}

FrameStatus CProtocolAsynchSES92GR::DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange,
                                                int& elementIndex, ComponentList& components, int direction,
                                                CKTMessage& message, DWORD& errorFlags, int& length) {
    const FrameStatus status = DecodeGreatRiverHeader(records, complete, exchange, elementIndex, components, direction,
                                                      message, errorFlags, length);
    return complete && status == FS_UNKNOWN ? EndCutShort(records, message, errorFlags, length) : status;
}

// Reads the longer header: start octet, address, header mark, first LEN, control octet, control
// mark and second LEN. From there on DecodeBody does the same work as for SES-92. Both marks are
// checked, and a wrong one ends the frame as an error without an exchange.
FrameStatus CProtocolAsynchSES92GR::DecodeGreatRiverHeader(const CQorBitArray& records, BOOL complete,
                                                           CKTExchange*& exchange, int& elementIndex,
                                                           ComponentList& components, int direction,
                                                           CKTMessage& message, DWORD& errorFlags, int& length) {
    errorFlags = 0;
    message.Reset(static_cast<UINT>(components.size()));
    ResetFrameState(components);
    message.SetCode(0);
    WordList words;
    int wordIndex = 0;
    COctetReader in(*this, records, wordIndex, message, words, errorFlags);
    // Ends a frame that does not begin with the start octet: its characters are kept as one
    // unmatched value and no exchange is assigned.
    auto noFrame = [&]() {
        in.KeepRest();
        message.InsertValue(message.GetValueCount(), CQorTypeData(), PointKey(), ET_UNMATCHED, DSP_DEFAULT, 0,
                            static_cast<int>(message.GetSpanCount()), FALSE);
        errorFlags |= CEF_INCOMPLETE;
        exchange = nullptr;
        length = wordIndex;
        return FS_ERROR;
    };

    ULONGLONG start = 0;
    if (in.Octet(start, false) == FS_UNKNOWN) {
        length = 1;
        return FS_UNKNOWN;
    }
    if (start != kStartOctet) return noFrame();
    // The address octet, halved unless it is FFh.
    const int addressSpan = in.SpanMark();
    ULONGLONG raw = 0;
    if (in.Octet(raw) == FS_UNKNOWN) {
        length = 2;
        return FS_UNKNOWN;
    }
    // EncodeComponentValue sends 2 x address + 1, and the division undoes it: 0Bh is address 5.
    // FFh would become 127, so it is excepted and stays 255.
    const ULONGLONG address = raw == 0xFF ? raw : raw / 2;
    PointKey frameKey;
    frameKey.part[PointKey::Rtu] = static_cast<LONG>(address);
    message.SetParamValue(kParamRtu, static_cast<LONG>(address));
    PointKey key = frameKey;
    key.part[PointKey::PointNumber] = 1 << kParamRtu;
    in.Insert(CQorTypeData(static_cast<LONGLONG>(address), 8, TD_UNSIGNED), key, ET_CONSTANT, DSP_POSITIVE,
              addressSpan);
    ULONGLONG mark = 0;
    if (in.Octet(mark, false) == FS_UNKNOWN) {
        length = 3;
        return FS_UNKNOWN;
    }
    if (mark != kHeaderMark) {
        errorFlags |= CEF_INCOMPLETE;
        in.KeepRest();
        exchange = nullptr;
        length = wordIndex;
        return FS_ERROR;
    }
    const int lengthParam = std::max(static_cast<int>(components.size()) - 1, 0);
    ULONGLONG first = 0;
    if (ReadHeaderOctet(in, message, frameKey, lengthParam, first) == FS_UNKNOWN) {
        length = 4;
        return FS_UNKNOWN;
    }
    bool headerError = in.CharacterError();
    // As in SES-92, the four octets up to the first LEN and the two of the CRC are added to it.
    if (StoredWordCount(records) < static_cast<int>(first) + 6) {
        length = static_cast<int>(first) + 6;
        if (!complete) return FS_UNKNOWN;
    }
    COctetReader::Bound outer(in, static_cast<int>(first));
    if (ReadFieldValue(in, 1, kFieldControl) == FS_UNKNOWN) {
        length = wordIndex + 1;
        return FS_UNKNOWN;
    }
    if (in.Octet(mark, false) == FS_UNKNOWN) {
        length = wordIndex + 1;
        return FS_UNKNOWN;
    }
    if (mark != kControlMark) {
        errorFlags |= CEF_INCOMPLETE;
        in.KeepRest();
        exchange = nullptr;
        length = wordIndex;
        return FS_ERROR;
    }
    ULONGLONG second = 0;
    if (ReadHeaderOctet(in, message, frameKey, lengthParam, second) == FS_UNKNOWN) {
        length = wordIndex + 1;
        return FS_UNKNOWN;
    }
    // The first LEN also counts the control octet, the control mark and the second LEN, hence the
    // 3: a second LEN of 10 requires a first one of 13. A mismatch is marked, but decoding goes on
    // with the second.
    if (first != second + 3) in.NoteOverrun();  // the two lengths disagree
    headerError = headerError || in.CharacterError();
    // Seven header octets and two CRC octets surround the messages. When the lengths agree this is
    // the total already checked; when the second is larger, more characters are needed.
    if (StoredWordCount(records) < static_cast<int>(second) + 9) {
        length = static_cast<int>(second) + 9;
        if (!complete) return FS_UNKNOWN;
    }
    // Lies inside the outer bound and limits the message loop to the second LEN.
    COctetReader::Bound messages(in, static_cast<int>(second));
    return DecodeBody(in, records, complete, exchange, elementIndex, direction, message, errorFlags, length, frameKey,
                      headerError);
}

DWORD CProtocolAsynchSES92GR::EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask,
                                                   int format) {
    // The address moves up one bit and the lowest bit is set: 5 goes out as 11. For 255 the result
    // is 511, whose low octet is FFh, the value the decoder leaves undivided.
    if (component == kParamRtu) value = 2 * value + 1;
    return CProtocolAsynchSES92::EncodeComponentValue(direction, component, value, mask, format);
}

// Checks the address before the base encodes it, and does so just for elements that carry the RTU
// parameter; other constants pass straight through.
UINT CProtocolAsynchSES92GR::EncodeConstant(ElementEncodeArgs& a) {
    if (a.element && (a.element->GetParamBits() & (1u << kParamRtu))) {
        static const ValueList kNone;
        const LONG address =
            LookupParamValue(kParamRtu, a.specialValues ? *a.specialValues : kNone, a.values ? *a.values : kNone);
        // 2 x address + 1 fits an octet for addresses 0-127; 255 (all
        // stations) stays FFh. Any other address cannot be sent.
        if ((address < 0 || address > 127) && address != 255) return 1;
    }
    return CProtocolAsynchSES92::EncodeConstant(a);
}

int CProtocolAsynchSES92GR::WriteLengthField(WordList& words, int length, int functionCode, int prefixWords,
                                             CKTExchange& exchange, const ValueList& values, ComponentList& components,
                                             const ValueList& specialValues, int direction) {
    // The base's length alone: the first LEN sits elsewhere than SES-92's.
    // NOLINTNEXTLINE(bugprone-parent-virtual-call)
    const int result = CProtocolAsynch::WriteLengthField(words, length, functionCode, prefixWords, exchange, values,
                                                         components, specialValues, direction);
    if (result != 0) return result;
    if (length != 0 && exchange.AnyElementHasValueBit(kParamMessageLength)) {
        // length is counted back from the end of the words to the function octet, and the message
        // LEN is the octet after it. With 17 words and a length of 10 it is at index 8.
        const LONGLONG at = static_cast<LONGLONG>(words.size()) - length + 1;
        // The function octet and the LEN itself are not counted.
        const int len = length - 2;
        // The first LEN octet lies inside the frame and after the header, or
        // there is none to write.
        if (at < 1 || at >= static_cast<LONGLONG>(words.size()) || len < 0 || len > 0xFF) return 1;
        words[static_cast<size_t>(at)] = len;
    }
    const int first = m_lenBias + length - 5;
    if (words.size() < 4 || first < 0 || first > 0xFF) return 1;
    // Index 3 is the first LEN, behind the start octet, the address and the header mark. It is
    // written last, once its value is known to fit an octet.
    words[3] = first;
    return 0;
}

// ---- Great River TCP -------------------------------------------------------------------------

void CProtocolAsynchSES92GRTCP::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                          const CKTDict& pointInfo, const CKTDict& settings,
                                          const ValueList& specialDefaults) {
    CProtocolAsynchSES92GR::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    const CString key(keys::connection_port);
    // A port in the options goes before one in the protocol defaults, and with neither the present
    // port is kept.
    const int port = protocolOptions.GetOrDefault(key, protocolDefaults.GetOrDefault(key, m_connectionPort));
    // A number that is no TCP port, such as 0 or 70000, is ignored and leaves the earlier port in
    // force.
    if (port > 0 && port <= 0xFFFF) m_connectionPort = port;
}

int CProtocolAsynchSES92GRTCP::GetConnectionPort() { return m_connectionPort; }

PropertyPageList CProtocolAsynchSES92GRTCP::GetPropertyPages() { return {SettingsPageId::Host}; }
