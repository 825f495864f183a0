#include "protocols/dnp3/protocol_dnp10.h"

#include <algorithm>
#include <span>

#include "core/exchange.h"
#include "core/message.h"
#include "engine/checkcode/security.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"

namespace {

CKTProtoFactory<CProtocolAsynchDNP1_0, CProtocolAsynchDNP1_0::kProtocolId> s_dnp10Factory;

enum Id : UINT {
    kStatusFirst = 2450,  // 2450-2460: the status bits 0, 3-12
    kPoint = 2461,
    kDiagnostics1First = 2462,
    kDiagnostics2First = 2470,
    kDiagnostics3First = 2478,
    kSwRev = 2486,
    kBoardsFirst = 2487,
    kConfigurationFirst = 2495,
    kFirmwareMinor = 2503,
    kFirmwareKind = 2504,
    kType = 2505,
    kIdentifier = 2506,
    kMst = 2507,
    kMsp = 2508,
};

const CStringTable::Block s_dnp10Strings{
    {2450, "All Station Rcv'd"},
    {2451, "Class 1 Data Avail"},
    {2452, "User Process Running"},
    {2453, "Local/Remote Avail"},
    {2454, "Device Trouble"},
    {2455, "Device Restart"},
    {2456, "Invalid Function"},
    {2457, "Bad Message Length"},
    {2458, "Device Reconfigured"},
    {2459, "Data Out of Range"},
    {2460, "Data Type Not Valid"},
    {kPoint, "Point"},
    {2462, "NVRAM RAM"},
    {2463, "NVRAM EPROM"},
    {2464, "System RAM"},
    {2465, "Micro RAM"},
    {2466, "System ROM"},
    {2467, "Front End Power Up"},
    {2468, "Front End Normal"},
    {2469, "Front End Timer"},
    {2470, "I/O Board"},
    {2471, "Modem"},
    {2472, "Real Time Clock"},
    {2473, "Mass Memory"},
    {2474, "TBD"},
    {2475, "TOU"},
    {2476, "Battery Condition"},
    {2477, "Demand Sync"},
    {2478, "Start up Delay"},
    {2479, "Logging into Quantum"},
    {2480, "Nor response from Quantum"},
    {2481, "Checking for optical device"},
    {2482, "1200 baud;9600 baud"},
    {2483, "Register data not valid"},
    {2484, "Undefined"},
    {2485, "Undefined"},
    {kSwRev, "SW Rev"},
    {2487, "I/O Board"},
    {2488, "Modem"},
    {2489, "Real Time Clock"},
    {2490, "Mass Menory"},
    {2491, "Transformer Loss"},
    {2492, "Time of Use"},
    {2493, "Time of Occurrance"},
    {2494, "QDIF Board"},
    {2495, "Baud Rate 300;Baud Rate 1200"},
    {2496, "Demand Status ok; Demand Status lock"},
    {2497, "Cold Load off;Cold Load on"},
    {2498, "TLC on;TLC off"},
    {2499, "Remore Demand yes;Remore Demand no"},
    {2500, "Field Test off;Field Test on"},
    {2501, "Factory Test off; Factory Test on"},
    {2502, "Reconfigure yes;Reconfigure no"},
    {kFirmwareMinor, "Firmware Minor rev"},
    {kFirmwareKind, "Time of Use;Not Defined;Per Phase;Neutral Current"},
    {kType, "Type"},
    {kIdentifier, "ID"},
    {kMst, "MST"},
    {kMsp, "MSP"},
};

constexpr DWORD kPrm = 0x40;
constexpr DWORD kFcb = 0x20;
constexpr DWORD kFcv = 0x10;
// Of the control octet only PRM and the function are compared.
constexpr MatchMask kControlMatch = 0x4F;
// Error flags of a character that count as errors.
constexpr DWORD kCharacterErrors = 0xF;

}  // namespace

CProtocolAsynchDNP1_0::CProtocolAsynchDNP1_0() {
    m_security = std::make_unique<CSecurityCRC16>();
    m_plainWordRecords = false;  // CRC octets are marked as read
    LoadCaptions();
}

CProtocolAsynchDNP1_0::CProtocolAsynchDNP1_0(const CProtocolAsynchDNP1_0& other)
    : CProtocolAsynch(other), m_fcv(other.m_fcv), m_fcb(other.m_fcb) {
    LoadCaptions();
}

CProtocolAsynchDNP1_0& CProtocolAsynchDNP1_0::operator=(const CProtocolAsynchDNP1_0& other) {
    if (this != &other) {
        CProtocolAsynch::operator=(other);
        m_fcv = other.m_fcv;
        m_fcb = other.m_fcb;
    }
    return *this;
}

CProtocolAsynchDNP1_0::~CProtocolAsynchDNP1_0() = default;

void CProtocolAsynchDNP1_0::LoadCaptions() {
    auto flags = [](CQorCStringArray& set, UINT first, int count) {
        set = CQorCStringArray();
        for (int i = 0; i < count; ++i)
            set.SetField(static_cast<UINT>(i), first + static_cast<UINT>(i), 1u << i, FM_FLAG);
    };
    CQorCStringArray& status = m_captions[static_cast<size_t>(Captions::Status)];
    status = CQorCStringArray();
    status.SetField(0, kStatusFirst, 0x0001, FM_FLAG);
    for (UINT bit = 3; bit <= 12; ++bit) status.SetField(bit - 2, kStatusFirst + bit - 2, 1u << bit, FM_FLAG);
    flags(m_captions[static_cast<size_t>(Captions::Diagnostics1)], kDiagnostics1First, 8);
    flags(m_captions[static_cast<size_t>(Captions::Diagnostics2)], kDiagnostics2First, 8);
    CQorCStringArray& third = m_captions[static_cast<size_t>(Captions::Diagnostics3)];
    flags(third, kDiagnostics3First, 8);
    third.SetFieldChoices(4, 0, kDiagnostics3First + 4, 0x10, FM_CHOICE);
    flags(m_captions[static_cast<size_t>(Captions::Boards)], kBoardsFirst, 8);
    CQorCStringArray& configuration = m_captions[static_cast<size_t>(Captions::Configuration)];
    configuration = CQorCStringArray();
    for (UINT i = 0; i < 8; ++i) configuration.SetFieldChoices(i, 0, kConfigurationFirst + i, 1u << i, FM_CHOICE);
    CQorCStringArray& firmware = m_captions[static_cast<size_t>(Captions::Firmware)];
    firmware = CQorCStringArray();
    firmware.SetField(0, kFirmwareMinor, 0x3F, FM_NUMBER);
    firmware.SetFieldChoices(1, 0, kFirmwareKind, 0xC0, FM_CHOICE);
}

void CProtocolAsynchDNP1_0::ResetLinkState() {
    CProtocolAsynch::ResetLinkState();
    m_fcv = 0;
    m_fcb = 1;
}

int CProtocolAsynchDNP1_0::FrameOctets(int dataOctets) {
    if (dataOctets <= kFirstBlock) return dataOctets + 2;
    const int after = dataOctets - kFirstBlock;
    return dataOctets + 2 + 2 * ((after + kBlock - 1) / kBlock);
}

CString CProtocolAsynchDNP1_0::CheckCodeName() { return "CRC"; }

// ---- receiving -------------------------------------------------------------------------------

void CProtocolAsynchDNP1_0::GetFrameDirection(const CQorBitArray&, int, int& direction) {
    m_knownHeaderLength = direction != 0 ? 6 : 8;
}

BOOL CProtocolAsynchDNP1_0::ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) {
    const int at = wordIndex;
    if (!CProtocolAsynch::ReadNextWord(records, wordIndex, word)) return FALSE;
    if (IsCrcPosition(at)) {
        word.errorFlags |= CEF_CHECK_CHARACTER;
        word.valid = 0;
    }
    return TRUE;
}

void CProtocolAsynchDNP1_0::PrepareExchange(CKTExchange& exchange, ComponentList& components) {
    CProtocolAsynch::PrepareExchange(exchange, components);
    int direction = -1;
    int word = 0;
    for (CKTExchangeElement& element : exchange.GetElements()) {
        if (element.GetFlags() != direction) {
            direction = element.GetFlags();
            word = 0;
        }
        if (word == kControlWord && element.GetType() == ET_CONSTANT)
            element.SetMatchMask(element.GetMatchMask() & kControlMatch);
        word += std::max(1, element.GetCount());
    }
}

FrameStatus CProtocolAsynchDNP1_0::GetFrameLength(const CQorBitArray& records, BOOL& complete, int start,
                                                  CKTExchange* exchange, ComponentList& components,
                                                  const ValueList& values, int direction, CKTMessage& message,
                                                  int& length) {
    const FrameStatus status = CProtocolAsynch::GetFrameLength(records, complete, start, exchange, components, values,
                                                               direction, message, length);
    if (status != FS_COMPLETE || !exchange || m_lenLoc == -1 || components.empty()) return status;
    if (exchange->FindElementWithValueBit(direction, static_cast<int>(components.size()) - 1) < 0) return status;
    // The base counts the data and one CRC.
    const int data = length - start - std::max(GetCheckCodeSize(), 0);
    if (data < kFirstBlock) {
        // A LENGTH shorter than the first block: the frame ends after the
        // first block's CRC, which then marks it.
        length = start + FrameOctets(kFirstBlock);
    } else if (data > kFirstBlock) {
        length += FrameOctets(data) - data - 2;
    }
    return status;
}

FrameStatus CProtocolAsynchDNP1_0::VerifyCheckCode(const CQorBitArray& records, int& wordIndex, DWORD& errorFlags,
                                                   CKTMessage& message, WordList& words, int from, int direction) {
    const int checkWords = GetCheckCodeSize();
    if (checkWords <= 0 || !m_security) return FS_COMPLETE;
    const int n = static_cast<int>(words.size());
    const std::span<const INT> data(words);
    const int bits = WordBits();
    bool bad = false;
    // One block's CRC against the words at frame position `at`; false when
    // they are not there yet.
    auto check = [&](int first, int end, int at, bool final) -> bool {
        DWORD expected = 0;
        if (!m_security->ComputeRangeCheck(data, first, end, direction, expected)) {
            bad = true;
            return true;
        }
        ULONGLONG received = 0;
        std::vector<ReceivedWord> got(static_cast<size_t>(checkWords));
        for (int i = 0; i < checkWords; ++i) {
            if (!ReadOneWordRecord(records, at + i, WordMask(), got[static_cast<size_t>(i)])) return false;
            received |= CBitAccumulator::ShiftLeft(got[static_cast<size_t>(i)].word & WordMask(), i * bits);
        }
        const UINT width = static_cast<UINT>(std::min(64, checkWords * bits));
        const bool mismatch = CBitAccumulator::LowBits(received, width) != CBitAccumulator::LowBits(expected, width);
        if (mismatch) {
            errorFlags |= CEF_CHECK_CODE;
            bad = true;
        }
        for (int i = 0; i < checkWords; ++i) {
            const ReceivedWord& w = got[static_cast<size_t>(i)];
            if (w.errorFlags & kCharacterErrors) {
                errorFlags |= w.errorFlags & kCharacterErrors;
                bad = true;
            }
            const DWORD flags = w.errorFlags | CEF_CHECK_CHARACTER | (mismatch ? DWORD(CEF_CHECK_CODE) : 0u);
            if (final) {
                message.AddSpan(static_cast<int>(static_cast<DWORD>(w.raw)), static_cast<int>(w.raw >> 32),
                                static_cast<int>(flags), static_cast<int>(message.GetValueCount()), 0, FALSE);
                words.push_back(static_cast<INT>(w.word));
            } else if (mismatch) {
                int low = 0, high = 0, spanFlags = 0;
                if (message.GetSpan(static_cast<UINT>(at + i), low, high, spanFlags))
                    message.SetSpan(static_cast<UINT>(at + i), low, high, spanFlags | CEF_CHECK_CODE);
            }
        }
        return true;
    };
    int s = from;
    int length = kFirstBlock;
    int at = from + kFirstBlock;
    while (s + length < n) {
        if (!check(s, s + length, at, false)) return FS_UNKNOWN;
        s += length;
        length = kBlock;
        at += checkWords + length;
    }
    if (!check(s, n, wordIndex, true)) return FS_UNKNOWN;
    wordIndex += checkWords;
    return bad ? FS_ERROR : FS_COMPLETE;
}

FrameStatus CProtocolAsynchDNP1_0::CheckFrameTrailer(const CQorBitArray& records, int, DWORD& errorFlags, CKTMessage&,
                                                     int from, int direction) {
    if (errorFlags != 0) return FS_COMPLETE;
    ReceivedWord control;
    if (!ReadOneWordRecord(records, from + kControlWord, WordMask(), control)) return FS_COMPLETE;
    if (direction == 0) {
        if ((control.word & 0x0F) == 0) m_fcb = 1;
        m_fcv = (control.word & kFcv) ? 1 : 0;
    } else if (m_fcv) {
        m_fcb ^= 1;
    }
    return FS_COMPLETE;
}

// ---- sending ---------------------------------------------------------------------------------

int CProtocolAsynchDNP1_0::AppendCheckCode(WordList& words, int from, int direction) {
    const int n = static_cast<int>(words.size());
    const int checkWords = GetCheckCodeSize();
    if (checkWords <= 0 || from + kFirstBlock >= n) return CProtocolAsynch::AppendCheckCode(words, from, direction);
    if (!m_security) return 1;
    const int bits = WordBits();
    WordList out(words.begin(), words.begin() + from);
    int s = from;
    int length = kFirstBlock;
    while (n - s > length) {
        DWORD crc = 0;
        if (!m_security->ComputeRangeCheck(std::span<const INT>(words), s, s + length, direction, crc)) return 1;
        if (IsErrorForced(FE_CHECK_CODE, FALSE, 10)) crc ^= 1u;
        out.insert(out.end(), words.begin() + s, words.begin() + s + length);
        for (int i = 0; i < checkWords; ++i)
            out.push_back(static_cast<INT>(CBitAccumulator::ShiftRight(crc, i * bits) & WordMask()));
        s += length;
        length = kBlock;
    }
    const int last = static_cast<int>(out.size());
    out.insert(out.end(), words.begin() + s, words.end());
    words.swap(out);
    return CProtocolAsynch::AppendCheckCode(words, last, direction);
}

UINT CProtocolAsynchDNP1_0::EncodeConstant(ElementEncodeArgs& a) {
    const UINT result = CProtocolAsynch::EncodeConstant(a);
    if (a.words && static_cast<int>(a.words->size()) == kControlWord && (a.outWord & (kPrm | kFcv)) == (kPrm | kFcv))
        a.outWord = (a.outWord & ~kFcb) | (m_fcb ? kFcb : 0u);
    return result;
}

// ---- display ---------------------------------------------------------------------------------

FieldLayout CProtocolAsynchDNP1_0::FormatData(CString& text, const FieldFormatArgs& f) {
    if (!f.message) return CProtocolAsynch::FormatData(text, f);
    const int channel = f.message->GetChannel();
    const int function = f.message->GetCode();
    const int i = f.valueIndex;
    const DWORD v = static_cast<DWORD>(f.value.GetInt64());
    auto labelled = [&](UINT label) {
        text.Format("%s %d", CStringTable::Load(label).c_str(), static_cast<int>(v));
        return FieldLayout::None;
    };
    auto bracketed = [&](Captions set) {
        text = "[" + GetCaptions(set).Format(v, ',') + "] ";
        return FieldLayout::None;
    };
    if (channel == 0) {
        if (function == 4) return labelled(kPoint);
        if (function == 'I' && i == kRequestType) return labelled(kType);
        if (function == 'I' && i == kRequestType + 1) return labelled(kIdentifier);
        return CProtocolAsynch::FormatData(text, f);
    }
    if (i == kStatusValue) {
        if (v == 0) {
            text.Empty();
            return FieldLayout::None;
        }
        return bracketed(Captions::Status);
    }
    const int k = i - kStatusValue;  // 1: the first data octet after the status
    if (function == '*') {
        if ((k == 1 || k == 2) && v == 0) return CProtocolAsynch::FormatData(text, f);
        if (k == 1) return bracketed(Captions::Diagnostics1);
        if (k == 2) return bracketed(Captions::Diagnostics2);
        if (k == 3) return bracketed(Captions::Diagnostics3);
    } else if (function == '/') {
        if (k == 1 && v != 0) return bracketed(Captions::Boards);
        if (k == 2) {
            text.Format("%s %02x", CStringTable::Load(kSwRev).c_str(), static_cast<unsigned>(v));
            return FieldLayout::None;
        }
        if (k == 3) return bracketed(Captions::Configuration);
        if (k == 4) return bracketed(Captions::Firmware);
    } else if (function == 'I') {
        if (k == 1) return labelled(kType);
        if (k == 2) return labelled(kIdentifier);
        if (k == 3) return labelled(kMst);
        if (k == 4) return labelled(kMsp);
    }
    return CProtocolAsynch::FormatData(text, f);
}
