#include "protocols/hdlc/protocol_sdlc.h"

#include <algorithm>
#include <vector>

#include "core/message.h"
#include "engine/checkcode/security.h"
#include "platform/string_table.h"
#include "protocols/hdlc/hdlc_link.h"
#include "protocols/hdlc/hdlc_strings.h"

using namespace hdlc_strings;

namespace {

// Bits of a bit array in line order (first bit first), and back.
std::vector<BYTE> LineBitsOf(const CQorBitArray& bits) {
    std::vector<BYTE> out;
    const UINT n = static_cast<UINT>(std::max<LONG>(bits.GetBitLength(), 0));
    out.reserve(n);
    for (UINT at = 0; at < n;) {
        const WORD b = bits.ReadBitsLsbFirst(&at, 1);
        if (b == kBitReadError) break;
        out.push_back(static_cast<BYTE>(b));
    }
    return out;
}

void PutLineBits(CQorBitArray& bits, const std::vector<BYTE>& line) {
    bits.SetByteLength(0);
    const UINT bytes = static_cast<UINT>((line.size() + 7) / 8);
    if (bits.GetSize() < bytes) bits.SetSize(bytes);
    UINT at = 0;
    for (BYTE b : line)
        if (!bits.WriteBitsLsbFirst(b, &at, 1)) break;
}

void PushOctet(std::vector<BYTE>& line, DWORD octet) {
    for (int i = 0; i < 8; ++i) line.push_back(static_cast<BYTE>((octet >> i) & 1));
}

// Control-field value texts: {value, string id}, ended by id 0.
constexpr int kUCommandTexts[] = {0x83, kSnrm, 0x07, kSim, 0x03, kUi, 0, 0};
constexpr int kUResponseTexts[] = {0x63, kUa, 0x07, kRim, 0x87, kFrmr, 0, 0};
constexpr int kSFrameTexts[] = {0x01, kRr, 0x09, kRej, 0, 0};

}  // namespace

// ---- SDLC ----------------------------------------------------------------------------------

CProtocolSDLC::CProtocolSDLC() {
    m_security = std::make_unique<CSecurityCRC16_SDLC>();
    m_startBits = 0;
    m_stopBits = 0;
    m_captions.frame = CStringTable::Load(kAbort);
    ResetChannel(0);
    ResetChannel(1);
}

CProtocolSDLC::~CProtocolSDLC() = default;

void CProtocolSDLC::ResetChannel(int channel) {
    SdlcReceiveState& s = m_rx[ChannelIndex(channel)];
    const bool open = s.closedByFlag;
    const WORD level = s.lastLevel;
    s = SdlcReceiveState{};
    if (open) {
        // The closing flag of the last frame may be the opening flag of the
        // next one; the line level goes on.
        s.hunting = 0;
        s.lastLevel = level;
    }
}

BOOL CProtocolSDLC::IsSynchronousSdlc() { return TRUE; }

FrameStatus CProtocolSDLC::HuntStartBit(FrameState&, UINT&) { return FS_COMPLETE; }

FrameStatus CProtocolSDLC::ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw,
                                            ULONGLONG& data, DWORD& errorFlags, DWORD&, BOOL) {
    SdlcReceiveState& s = m_rx[ChannelIndex(direction)];
    errorFlags = 0;
    // The end of a frame stands until the port takes the frame and resets
    // the channel: the bits behind it belong to the next frame.
    if (s.ended) return FS_ERROR;
    if (s.pendingEnd) {
        s.pendingEnd = false;
        s.ended = true;
        return FS_ERROR;
    }
    for (;;) {
        UINT at = cursor;
        WORD stamp = 0;
        const WORD lineBit = frame.ReadBitsLsbFirst(&at, 1, &stamp);
        if (lineBit == kBitReadError || at == cursor) return FS_UNKNOWN;
        cursor = at;
        WORD bit = lineBit;
        if (m_flags & PF_NRZI) {
            bit = lineBit == s.lastLevel ? 1 : 0;
            s.lastLevel = lineBit;
        }
        if (s.hunting) {
            // Every bit is looked at, so a flag is found at any bit offset;
            // a run of idle ones goes by in one call.
            s.ones = bit ? static_cast<BYTE>(std::min(s.ones + 1, 255)) : 0;
            s.shift = static_cast<BYTE>((s.shift >> 1) | (bit << 7));
            if (s.bitCount < 8) ++s.bitCount;
            if (s.bitCount >= 8 && s.shift == kFlag) {
                s = SdlcReceiveState{0, 0, 0, s.lastLevel, 0, 0, false, false, false};
            }
            continue;
        }
        if (bit) {
            s.ones = static_cast<BYTE>(std::min(s.ones + 1, 255));
            if (s.ones >= 7) {
                // An abort: the frame under way is cut off, the receiver
                // hunts again. Flags followed by idle line are no frame.
                const bool inFrame = s.charCount > 0;
                const BYTE partial = s.shift;
                s.hunting = 1;
                s.closedByFlag = false;
                s.shift = 0xFF;
                s.bitCount = 8;
                s.charCount = 0;
                if (!inFrame) continue;
                raw = data = partial;
                errorFlags = CEF_FRAMING;
                s.pendingEnd = true;
                return FS_COMPLETE;
            }
        } else {
            if (s.ones == 6) {
                // A flag: its 0 and six ones were shifted in as data bits.
                const int tail = static_cast<int>(s.bitCount) - 7;
                const bool whole = tail == 0;
                const bool hadFrame = s.charCount > 0;
                const BYTE partial = static_cast<BYTE>(tail > 0 ? s.shift >> (8 - s.bitCount) : 0);
                s.ones = 0;
                s.shift = 0;
                s.bitCount = 0;
                s.charCount = 0;
                s.closedByFlag = true;
                if (!hadFrame) continue;  // flags between frames, or a scrap of noise
                if (!whole) {
                    // A frame that is not whole octets: the bits before the
                    // flag close it as a broken character.
                    raw = data = tail > 0 ? partial & ((1u << tail) - 1) : 0;
                    errorFlags = CEF_FRAMING;
                    s.pendingEnd = true;
                    return FS_COMPLETE;
                }
                s.ended = true;
                return FS_ERROR;  // the end of the frame
            }
            if (s.ones == 5) {
                s.ones = 0;  // an inserted 0
                continue;
            }
            s.ones = 0;
        }
        s.shift = static_cast<BYTE>((s.shift >> 1) | (bit << 7));
        if (++s.bitCount < 8) continue;
        raw = data = s.shift;
        s.shift = 0;
        s.bitCount = 0;
        if (s.charCount < 0xFFFF) ++s.charCount;
        return FS_COMPLETE;
    }
}

void CProtocolSDLC::EmitWords(CQorBitArray& lineBits, int direction) {
    lineBits.SetByteLength(0);
    const int perCharacter = std::max(1, static_cast<int>(m_dataBits) / std::max(1, static_cast<int>(m_wordSize)));
    const int bitsPerCharacter = std::clamp(static_cast<int>(m_dataBits), 1, 32);
    const UINT total = static_cast<UINT>(std::max<LONG>(m_wordBuffer.GetBitLength(), 0));
    std::vector<BYTE> line;
    UINT read = 0;
    int ones = 0;
    bool first = true;
    while (read < total) {
        const UINT before = read;
        ULONGLONG value = 0;
        if (!ReadWords(m_wordBuffer, read, perCharacter, value, direction) || read <= before) break;
        // A forced fault sends eight ones in place of the character, which
        // the receiver takes for an abort.
        if (IsErrorForced(FE_FRAMING, first ? FALSE : TRUE, 500)) {
            for (int i = 0; i < 8; ++i) line.push_back(1);
            ones = 0;
            first = false;
            continue;
        }
        first = false;
        for (int i = 0; i < bitsPerCharacter; ++i) {
            const BYTE bit = static_cast<BYTE>((value >> i) & 1);
            line.push_back(bit);
            ones = bit ? ones + 1 : 0;
            if (ones == 5) {
                line.push_back(0);
                ones = 0;
            }
        }
    }
    PutLineBits(lineBits, line);
}

void CProtocolSDLC::WriteFillBits(CQorBitArray& lineBits, int, int bitsBefore, int bitsAfter) {
    // The transmit path hands the frame with the first line bit in each
    // octet's most significant bit; here the bits are taken in line order.
    lineBits.ReverseBitOrder();
    const std::vector<BYTE> frame = LineBitsOf(lineBits);
    std::vector<BYTE> line;
    const int flags = std::max(1, (bitsBefore + 7) / 8);
    for (int i = 0; i < flags; ++i) PushOctet(line, kFlag);
    line.insert(line.end(), frame.begin(), frame.end());
    PushOctet(line, kFlag);
    if (m_flags & PF_NRZI) {
        // A 0 changes the level, a 1 keeps it.
        BYTE level = 1;
        for (BYTE& b : line) {
            level = b ? level : static_cast<BYTE>(level ^ 1);
            b = level;
        }
    }
    for (int i = 0; i < std::max(bitsAfter, 0); ++i) line.push_back(1);
    while (line.size() % 8 != 0) line.push_back(1);
    PutLineBits(lineBits, line);
    lineBits.ReverseBitOrder();
}

FieldLayout CProtocolSDLC::FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) {
    int rawLow = 0, rawHigh = 0, flags = 0;
    if (spanIndex >= 0 && message.GetSpan(static_cast<UINT>(spanIndex), rawLow, rawHigh, flags) &&
        (flags & kSpanNoText)) {
        text.Empty();
        return FieldLayout::None;
    }
    return CProtocol::FormatRawCharacter(text, message, spanIndex);
}

// ---- HDLC ----------------------------------------------------------------------------------

CProtocolHDLC::CProtocolHDLC() {
    m_plainConstantMatch = false;
    m_controlCaption = CStringTable::Load(kControl);
    m_uCommands.SetFieldValueTexts(0, 0, kUCommandTexts, 0xEF, FM_LABEL_TEXT);
    m_uCommands.SetField(1, hdlc_strings::kPf, 0x10, FM_NUMBER);
    m_uResponses.SetFieldValueTexts(0, 0, kUResponseTexts, 0xEF, FM_LABEL_TEXT);
    m_uResponses.SetField(1, hdlc_strings::kPf, 0x10, FM_NUMBER);
    m_sFrames.SetFieldValueTexts(0, 0, kSFrameTexts, 0x0F, FM_LABEL_TEXT);
    m_sFrames.SetField(1, hdlc_strings::kPf, 0x10, FM_NUMBER);
    m_sFrames.SetField(2, kNr, 0xE0, FM_NUMBER);
    m_iFrames.SetField(0, kNs, 0x0E, FM_NUMBER);
    m_iFrames.SetField(1, hdlc_strings::kPf, 0x10, FM_NUMBER);
    m_iFrames.SetField(2, kNr, 0xE0, FM_NUMBER);
}

CProtocolHDLC::~CProtocolHDLC() = default;

int CProtocolHDLC::KnownHeaderLength(const CKTExchangeElement&) { return 2; }

int CProtocolHDLC::ControlFieldIndex(int base, const CKTMessage& message) const {
    const int function = FunctionElementNumber();
    const LONG skip = message.GetChannel() == 1 ? FI_RESPONSE_NO_CODE : FI_REQUEST_NO_CODE;
    if (function >= 0 && function < static_cast<int>(message.GetValueCount()) && !(m_funcIndex & skip)) return base + 1;
    return base;
}

int CProtocolHDLC::GetAddressByte(const CKTMessage& message) const {
    int v = 0;
    if (!message.GetValueInt(static_cast<UINT>(ControlFieldIndex(0, message)), v)) return -1;
    return v & 0xFF;
}

int CProtocolHDLC::ReadControlByte(const CKTMessage& message) const {
    int v = 0;
    if (!message.GetValueInt(static_cast<UINT>(ControlFieldIndex(1, message)), v)) return -1;
    return v & 0xFF;
}

void CProtocolHDLC::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                     ComponentList& components, const ValueList& values,
                                     const ValueList& specialValues) {
    CProtocolSDLC::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    if (elementNumber != 1 || element.GetType() != ET_CONSTANT) return;
    const DWORD v = element.GetValueWord();
    if (IsIFrame(v))
        element.SetMatchMask(0x01);
    else if (IsSFrame(v))
        element.SetMatchMask(0x0F);
    else
        element.SetMatchMask(0xEF);
}

MatchResult CProtocolHDLC::MatchConstant(DWORD word, int elementNumber, const CKTExchange& exchange,
                                         const CKTExchangeElement& element, int& score) {
    const MatchResult result = CProtocolSDLC::MatchConstant(word, elementNumber, exchange, element, score);
    if (elementNumber == 1 && result == MatchResult::Matched) {
        const DWORD u = word & 0xEF;
        if (IsIFrame(word) || (IsUFrame(word) && (u == kUi || u == kFrmr)))
            m_knownHeaderLength = KnownHeaderLength(element);
        else
            m_knownHeaderLength = 2;
    }
    return result;
}

CString CProtocolHDLC::ControlText(DWORD control, int direction) const {
    const CQorCStringArray& set = IsIFrame(control)   ? m_iFrames
                                  : IsSFrame(control) ? m_sFrames
                                  : direction == 1    ? m_uResponses
                                                      : m_uCommands;
    return m_controlCaption + " [" + set.Format(control & 0xFF, ':') + "]";
}

FieldLayout CProtocolHDLC::FormatConstant(CString& text, const FieldFormatArgs& f) {
    if (f.message && f.valueIndex == ControlFieldIndex(1, *f.message)) {
        text = ControlText(static_cast<DWORD>(f.value.GetValue()), f.message->GetChannel());
        return FieldLayout::None;
    }
    return CProtocolSDLC::FormatConstant(text, f);
}

PendingRequest CProtocolHDLC::TrackExchange(CKTMessage& message, CKTExchange* exchange, int elementIndex,
                                            MessageList& timeoutMessages, ValueList& timeouts, TimeoutEventList& events,
                                            const ValueList& values) {
    const int direction = message.GetChannel();
    const int control = ReadControlByte(message);
    if (direction == 0 && exchange) {
        if (m_requestPending) timeoutMessages.push_back(MakeTimeoutMessage(0, m_pendingValues, m_pendingDisplay));
        m_requestPending = FALSE;
        const bool poll = control >= 0 && (control & kPf);
        const bool answered = exchange->DirectionRange(0, 1).first < exchange->GetElementCount();
        if (poll && answered && elementIndex >= 0 && elementIndex < exchange->GetElementCount()) {
            m_pendingDisplay = exchange->GetDisplay();
            timeouts = m_responseTimeouts;
            events = TimeoutEvents(timeouts.size());
            m_requestPending = TRUE;
            m_badResponse = FALSE;
            m_pendingValues = values;
            return PendingRequest::Waiting;
        }
    } else if (direction == 1 && m_requestPending) {
        const bool bad = exchange == nullptr || message.GetErrorFlags() != 0;
        const bool final = control >= 0 && (control & kPf);
        if (bad || !final) {
            if (bad) m_badResponse = TRUE;
            if (exchange) m_pendingDisplay = exchange->GetDisplay();
            timeouts = m_responseTimeouts;
            events = TimeoutEvents(timeouts.size());
            return m_badResponse ? PendingRequest::WaitingAfterBadResponse : PendingRequest::Waiting;
        }
    }
    m_requestPending = FALSE;
    m_badResponse = FALSE;
    timeouts.clear();
    events.clear();
    return PendingRequest::Idle;
}

std::unique_ptr<CKTMasterSim> CProtocolHDLC::CreateMasterSim(const RunnerArgs& args) {
    return std::make_unique<CKTMasterSimHDLC>(*this, args);
}

std::unique_ptr<CKTMasterSend> CProtocolHDLC::CreateMasterSend(const RunnerArgs& args) {
    return std::make_unique<CKTMasterSendHDLC>(*this, args);
}

std::unique_ptr<CKTMasterControl> CProtocolHDLC::CreateMasterControl(const RunnerArgs& args) {
    return std::make_unique<CKTMasterControlHDLC>(*this, args);
}

std::unique_ptr<CKTRTUSim> CProtocolHDLC::CreateRtuSim(const RunnerArgs& args) {
    return std::make_unique<CKTRtuSimHDLC>(*this, args);
}
