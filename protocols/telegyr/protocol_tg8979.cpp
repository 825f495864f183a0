/*
 * Decodes, matches and encodes octet frames made of optional sync octets, a header, an address, a
 * chain of function blocks and a CRC-16. DecodeFrame reads the envelope and hands a long frame to
 * ReadBlockChain, which asks ParserOf for a parser per block and lets ParseBlock turn the data
 * into message values. A second protocol class derives from the first and replaces framing,
 * function numbering and some record layouts, but reuses the same chain reader and parsers. Both
 * share the running point counts, which number consecutive points, and the last function codes
 * read, which set component widths. The order of the message's values matters, because matching
 * and formatting find the header and the address by index.
 */
#include "protocols/telegyr/protocol_tg8979.h"

#include <algorithm>
#include <array>
#include <memory>

#include "core/component.h"
#include "core/exchange.h"
#include "core/message.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/telegyr/telegyr_strings.h"

namespace {

CKTProtoFactory<CProtocolAsynchTG8979, CProtocolAsynchTG8979::kProtocolId> s_tg8979Factory;

using namespace telegyr_strings;
using P = CProtocolAsynchTG8979;

// clang-format off
const CaptionPair kGroupNames[] = {
    {P::kGroupAdc, kGroupAdc}, {P::kGroupAng, kGroupAng}, {P::kGroupSoe, kGroupSoe},
    {P::kGroupInd, kGroupInd}, {P::kGroupDig, kGroupDig}, {P::kGroupAcc, kGroupAcc}, {0, 0}};
// Code 0 is a real entry here, although the closing pair also has code 0. Functions 24, 30, 37 and
// 38 have a name but no parser in ParserOf, so they are shown by name while their data stays
// uninterpreted.
const CaptionPair kFunctionNames[] = {
    {0, kFunction0}, {1, kFunction1}, {2, kFunction2}, {3, kFunction3}, {5, kFunction5}, {6, kFunction6},
    {7, kFunction7}, {8, kFunction8}, {9, kFunction9}, {11, kFunction11}, {12, kFunction12}, {13, kFunction13},
    {14, kFunction14}, {20, kFunction20}, {21, kFunction21}, {22, kFunction22}, {23, kFunction23},
    {24, kFunction24}, {25, kFunction25}, {26, kFunction26}, {30, kFunction30}, {31, kFunction31},
    {32, kFunction32}, {33, kFunction33}, {34, kFunction34}, {35, kFunction35}, {36, kFunction36},
    {37, kFunction37}, {38, kFunction38}, {39, kFunction39}, {47, kFunction47}, {48, kFunction48},
    {63, kFunction63}, {0, 0}};
const CaptionPair kSlotTypes[] = {
    {0, kSlot0}, {1, kSlot1}, {2, kSlot2}, {3, kSlot3}, {4, kSlot4}, {5, kSlot5}, {7, kSlot7}, {8, kSlot8},
    {11, kSlot11}, {12, kSlot12}, {15, kSlot15}, {28, kSlot28}, {29, kSlot29}, {30, kSlot30}, {31, kSlot31},
    {0, 0}};
// These texts are used as format strings by ExceptionText, so a new entry must keep to its limit
// of one unsigned placeholder.
const CaptionPair kExceptions[] = {
    {0, kException0}, {1, kException1}, {2, kException2}, {3, kException3}, {4, kException4}, {5, kException5},
    {6, kException6}, {7, kException7}, {8, kException8}, {9, kException9}, {10, kException10},
    {11, kException11}, {12, kException12}, {13, kException13}, {14, kException14}, {15, kException15},
    {16, kException16}, {17, kException17}, {0, 0}};
// clang-format on

// The values of the request an answer is built for, else the exchange's own.
const ValueList& RequestValues(const ValueList& values, const ValueList& specialValues) {
    // An answer repeats its points over the range the request asked for, so the request's values
    // take precedence when they are present.
    return specialValues.empty() ? values : specialValues;
}

LONG ParamOf(const ValueList& values, int index) { return ValueAt(values, index); }

// Points of an element repeated from first to last point, capped to what a
// block's length octet can count.
int SpanCount(LONG first, LONG last, int shift, int octetsEach) {
    // An unset bound or a reversed range gives 0, so the caller gets no count from it.
    if (first == NOT_SET || last == NOT_SET || last < first) return 0;
    // Shifting both ends before subtracting counts the groups touched, not the points divided by
    // the group size. With shift 3, points 3 to 20 touch groups 0, 1 and 2, so the result is 2 - 0
    // + 1 = 3, although 18 points would fill little more than two groups. The 64-bit arithmetic
    // keeps a very wide range from overflowing.
    const LONGLONG count = (static_cast<LONGLONG>(last) >> shift) - (static_cast<LONGLONG>(first) >> shift) + 1;
    return static_cast<int>(std::min<LONGLONG>(count, P::kMaxBlockOctets / octetsEach));
}

bool IsCountedKind(int type) {
    return type == ET_ANALOG || type == ET_DIGITAL || type == ET_PULSE || type == ET_POINTS || type == ET_MCD ||
           type == ET_SOE;
}

// The message value at i: its number (0 when there is none).
DWORD ValueWord(const CKTMessage& m, UINT i) {
    // The fallback of 0 lets the matching code look at short or broken messages without testing
    // the value count first.
    CQorTypeData v;
    return m.GetValueData(i, v) ? static_cast<DWORD>(v.GetValue()) : 0;
}

// Whether message value 0 is the first block's function octet.
bool StartsWithFunction(const CKTMessage& m) {
    // ReadBlockChain may insert the function octet in front of the header, which moves the header
    // from value 0 to value 1. The test looks at both the kind and the point type, because the
    // header is a constant too but has no point type.
    int kind = 0, format = 0;
    CQorTypeData v;
    PointKey key;
    return m.GetValue(0, kind, v, key, format) && kind == ET_CONSTANT &&
           key.Get(PointKey::PointType) == P::kTypeFunction;
}

}  // namespace

CProtocolAsynchTG8979::CProtocolAsynchTG8979() {
    // The masks of the two header formats describe the same octet in the two directions. Bit 7
    // means a short header in both, while bit 2 is the acknowledge bit in a request and a flag in
    // a response.
    m_security = std::make_unique<CSecurityCRC16>();
    m_requestHeader.SetField(0, telegyr_strings::kMfc, 0x78, FM_FLAG);
    m_requestHeader.SetField(1, telegyr_strings::kShortHeader, 0x80, FM_FLAG);
    m_requestHeader.SetField(2, telegyr_strings::kAck, 0x04, FM_NUMBER);
    m_responseHeader.SetField(0, telegyr_strings::kSoeLog, 0x04, FM_FLAG);
    m_responseHeader.SetField(1, telegyr_strings::kSoeChange, 0x08, FM_FLAG);
    m_responseHeader.SetField(2, telegyr_strings::kIndicationChange, 0x10, FM_FLAG);
    m_responseHeader.SetField(3, telegyr_strings::kFreeze, 0x20, FM_FLAG);
    m_responseHeader.SetField(4, telegyr_strings::kContinue, 0x40, FM_FLAG);
    m_responseHeader.SetField(5, telegyr_strings::kShortHeader, 0x80, FM_FLAG);
    m_raise = CStringTable::Load(telegyr_strings::kRaise);
    m_lower = CStringTable::Load(telegyr_strings::kLower);
    m_msec = CStringTable::Load(telegyr_strings::kMsec);
    m_sec = CStringTable::Load(telegyr_strings::kSec);
    m_count = CStringTable::Load(telegyr_strings::kCount);
    m_on = CStringTable::Load(telegyr_strings::kOn);
    m_off = CStringTable::Load(telegyr_strings::kOff);
    m_value = CStringTable::Load(telegyr_strings::kValue);
    m_procTime = CStringTable::Load(telegyr_strings::kProcTime);
    m_bitmap = CStringTable::Load(telegyr_strings::kBitmap);
    m_configNumber = CStringTable::Load(telegyr_strings::kConfigurationNumber);
    m_chassisCount = CStringTable::Load(telegyr_strings::kChassisCount);
    m_chassisNumber = CStringTable::Load(telegyr_strings::kChassisNumber);
    m_slot = CStringTable::Load(telegyr_strings::kSlot);
    m_unknownFunction = CStringTable::Load(telegyr_strings::kUnknownFunction);
    LoadCaptionMap(m_groups, kGroupNames);
    LoadCaptionMap(m_functions, kFunctionNames);
    LoadCaptionMap(m_slotTypes, kSlotTypes);
    LoadCaptionMap(m_exceptions, kExceptions);
}

CProtocolAsynchTG8979::~CProtocolAsynchTG8979() = default;

CString CProtocolAsynchTG8979::CheckCodeName() { return CStringTable::Load(telegyr_strings::kCrc); }

// ---- framing ------------------------------------------------------------------------------------

FrameStatus CProtocolAsynchTG8979::CheckFrame(const CQorBitArray& records, const ExchangeList*, ComponentList&, int&,
                                              CKTExchange*&, int&, int& length) {
    // Only the sync octets are looked at here; the exchange stays untouched and is found later by
    // DecodeFrame, once the message has been read.
    return telegyr::CheckSync(records, kSync, length);
}

// On Found, start is the number of sync octets, 1 or 2. On MoreData it is the number of octets
// needed to decide: 1 when nothing is stored, 2 when one sync octet is stored and the second place
// is still open. DecodeFrame relies on this difference to tell an empty line from a lone sync
// octet.
FrameStart CProtocolAsynchTG8979::FindFrameStart(const CQorBitArray& records, int, int& start) {
    ReceivedWord w;
    if (!ReadOneWordRecord(records, 0, 0xFF, w)) {
        start = 1;
        return FrameStart::MoreData;
    }
    if (w.word != kSync) {
        start = 0;
        return FrameStart::NotFound;
    }
    if (!ReadOneWordRecord(records, 1, 0xFF, w)) {
        start = 2;
        return FrameStart::MoreData;
    }
    // A second octet that is not the sync octet already belongs to the header, so just one octet
    // is skipped then.
    start = w.word == kSync ? 2 : 1;
    return FrameStart::Found;
}

FrameStatus CProtocolAsynchTG8979::DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange,
                                               int& elementIndex, ComponentList& components, int direction,
                                               CKTMessage& message, DWORD& errorFlags, int& length) {
    // At least kParamLength + 1 parameters are set up even when the exchange has fewer components.
    // ReadBlockChain stores the length octet in the last one, so the size chosen here decides
    // where it goes.
    message.Reset(static_cast<UINT>(std::max<size_t>(components.size(), kParamLength + 1)));
    // The counts number the points of one frame and would otherwise carry on from the frame
    // before, shifting its point numbers.
    m_digitalCount = m_mcdCount = m_analogCount = m_pulseCount = 0;
    m_accumulator.Clear();
    TelegyrFrame r(*this, records, message, direction);
    const int stored = StoredWordCount(records);
    errorFlags = 0;

    auto keepRest = [&]() { telegyr::KeepRest(r); };
    // Ends the decoding when octets are missing. While the line may still deliver, it asks for
    // more and reports FS_UNKNOWN; once the frame is declared complete, what is stored is kept and
    // reported as an error.
    auto incomplete = [&](int needed) {
        if (!complete) {
            // The demand is at least one octet more than is stored. Without that a caller waiting
            // for the returned length could be called again with the same data and make no
            // progress.
            length = std::max(needed, stored + 1);
            return FS_UNKNOWN;
        }
        keepRest();
        errorFlags = r.errorFlags | MEF_INCOMPLETE;
        length = stored;
        return FS_ERROR;
    };

    int syncs = 0;
    const FrameStart found = FindFrameStart(records, direction, syncs);
    if (found == FrameStart::MoreData && !complete) {
        length = std::max(syncs, stored + 1);
        return FS_UNKNOWN;
    }
    // MoreData with a count of 1 means that not even the first octet could be read, so there is no
    // header to decode. MoreData with a count of 2 goes on below with the one sync octet that is
    // there.
    if (found == FrameStart::NotFound || (found == FrameStart::MoreData && syncs == 1)) {
        keepRest();
        errorFlags = r.errorFlags | MEF_INCOMPLETE;
        length = stored;
        return FS_ERROR;
    }
    if (found == FrameStart::MoreData) syncs = 1;  // the line ended after one sync octet
    // The sync octets are read through the normal reader so that the index moves past them. A
    // count of 0, as the derived protocol gives, reads nothing here.
    for (ULONGLONG v = 0; syncs > 0; --syncs) r.octets.Octet(v);
    r.words.clear();  // the check code starts after the sync octets

    // Header and address.
    ULONGLONG header = 0, address = 0;
    int firstSpan = r.octets.SpanMark();
    FrameStatus status = r.octets.Octet(header);
    // The demand covers the header, the address and the check code, which is the shortest frame
    // possible. A long frame raises it later, when its length octets are known.
    if (status == FS_UNKNOWN) return incomplete(r.index + 2 + GetCheckCodeSize());
    bool headerError = status == FS_ERROR;
    // The header becomes value 0 and the address value 1. In a long frame the first function octet
    // is then usually put in front of both, and MessageCode and MessageAddress depend on exactly
    // this order.
    r.octets.Insert(CQorTypeData(static_cast<LONGLONG>(header), 8, TD_UNSIGNED), PointKey(), ET_CONSTANT, DSP_POSITIVE,
                    firstSpan);
    firstSpan = r.octets.SpanMark();
    status = r.octets.Octet(address);
    if (status == FS_UNKNOWN) return incomplete(r.index + 1 + GetCheckCodeSize());
    headerError = headerError || status == FS_ERROR;
    PutParam(r, kParamRtu, address, 8, firstSpan);
    // The key is copied for the values stored from here on, so the address must be set before the
    // block chain is read.
    r.key.Set(PointKey::Rtu, static_cast<int>(address));

    // The block chain of a long frame.
    bool blocksGood = true;
    // A set short-header bit means that the check code follows the address directly. The message
    // then has no function code, which is why the other branch sets NOT_SET.
    if (!(header & kShortHeader)) {
        int needed = 0;
        const FrameStatus chain = DecodeFunctionData(r, needed);
        if (chain == FS_UNKNOWN) return incomplete(needed);
        blocksGood = chain == FS_COMPLETE;
    } else {
        message.SetCode(NOT_SET);
    }

    // The check code.
    const int checkFrom = 0;
    // The words collected since the sync octets were dropped are checked, so header, address and
    // blocks all count. The step must come after the block chain, since only that tells where the
    // check code starts.
    const FrameStatus check = VerifyCheckCode(records, r.index, r.errorFlags, message, r.words, checkFrom, direction);
    if (check == FS_UNKNOWN) return incomplete(r.index + GetCheckCodeSize());
    keepRest();  // octets after the check code belong to no field
    errorFlags = r.errorFlags;
    // A block that did not match its length octet marks the message incomplete even if the check
    // code is right. The CRC shows that the octets arrived as sent, not that they make sense.
    if (!blocksGood) errorFlags |= MEF_INCOMPLETE;
    length = r.index;

    message.SetChannel(direction);
    // The exchange is looked up for bad frames too, so that an erroneous message can still be
    // shown with the exchange it seems to belong to.
    exchange = FindMatchingExchange(message, direction, elementIndex);
    const bool good = !headerError && check == FS_COMPLETE && blocksGood && errorFlags == 0;
    // The acknowledge toggle learns of a response only when header, blocks and check code were all
    // good. EncodeConstant takes the next request's acknowledge bit from it, so a damaged answer
    // must not count as received.
    if (good && direction == 1) m_ackToggle.OnResponse(errorFlags);
    return good ? FS_COMPLETE : FS_ERROR;
}

// ---- the block chain ------------------------------------------------------------------------------

FrameStatus CProtocolAsynchTG8979::DecodeFunctionData(TelegyrFrame& r, int& length) {
    return ReadBlockChain(r, length, false);
}

// Reads blocks until one has the last-block bit set in its function octet. FS_UNKNOWN asks for
// more octets through length, FS_ERROR means a block's data did not fit its parser, and reading
// goes on after such a block because its length octet still tells where the next one starts.
FrameStatus CProtocolAsynchTG8979::ReadBlockChain(TelegyrFrame& r, int& length, bool escaCodes) {
    CKTMessage& m = *r.message;
    const int stored = StoredWordCount(*r.records);
    const int lengthParam = static_cast<int>(m.GetParamValues().size()) - 1;
    bool good = true;
    for (int block = 0;; ++block) {
        // Function octet and length octet.
        ULONGLONG f = 0, l = 0;
        // The span mark is taken before the octet is read, so the difference afterwards gives the
        // spans that belong to this function octet.
        int firstSpan = static_cast<int>(m.GetSpanCount());
        if (r.octets.Octet(f) == FS_UNKNOWN) {
            length = r.index + 2 + GetCheckCodeSize();
            return FS_UNKNOWN;
        }
        const int code = static_cast<int>(f & 0x7F);
        PointKey functionKey;
        functionKey.Set(PointKey::PointType, kTypeFunction);
        const int spans = static_cast<int>(m.GetSpanCount()) - firstSpan;
        const CQorTypeData functionValue(static_cast<LONGLONG>(f), 8, TD_UNSIGNED);
        // Without escaCodes the first block names the message. With escaCodes each block does,
        // except for code 0x3F, the exception report, so in a chain of 0x3F and then 6 the message
        // code is 6, and in a chain of 6 and then 7 it is 7.
        const bool codeOfMessage = escaCodes ? code != 0x3F : block == 0;
        if (codeOfMessage) {
            // The code is also remembered per direction, because AdjustComponent chooses the octet
            // count of the point parameters from it.
            m.SetCode(code);
            (r.channel == 1 ? m_responseFunction : m_requestFunction) = code;
            // The first function octet leads the message's values.
            if (block == 0) {
                // Inserting at index 0 moves the header and the address to values 1 and 2. Later
                // blocks append their function octets instead, so those two places stay put.
                m.InsertValue(0, functionValue, functionKey, ET_CONSTANT, DSP_POSITIVE, firstSpan, spans, FALSE);
            } else {
                m.InsertValue(m.GetValueCount(), functionValue, functionKey, ET_DATA, DSP_POSITIVE | kDisplayPointValue,
                              firstSpan, spans, FALSE);
            }
        } else {
            m.InsertValue(m.GetValueCount(), functionValue, functionKey, ET_DATA, DSP_POSITIVE | kDisplayPointValue,
                          firstSpan, spans, FALSE);
        }
        firstSpan = static_cast<int>(m.GetSpanCount());
        if (r.octets.Octet(l) == FS_UNKNOWN) {
            length = r.index + 1 + GetCheckCodeSize();
            return FS_UNKNOWN;
        }
        PutParam(r, lengthParam, l, 8, firstSpan);
        // The block's data and what follows it (the next block's two
        // octets, or the check code) must be stored before it is read.
        if (stored - r.index < static_cast<int>(l) + 2) {
            // The index already stands behind the length octet. At index 8 with a length of 4, 14
            // stored octets are needed: four of data and two for what follows. An empty block
            // still needs the two.
            length = r.index + static_cast<int>(l) + 2;
            return FS_UNKNOWN;
        }

        // The block's data, bounded by its length octet.
        {
            // The bound lives until the closing brace, so the parsers and the loop for leftover
            // octets work against this block's length. The next function octet must be read after
            // the bound has gone.
            const COctetReader::Bound data(r.octets, static_cast<int>(l));
            // The group belongs to one block. Clearing it keeps a block without a group, such as a
            // time block, from inheriting that of the block before it.
            r.key.Set(PointKey::GroupCode, NOT_SET);
            r.key.Set(PointKey::GroupNumber, NOT_SET);
            LONG group = NOT_SET;
            const BlockParser parser = ParserOf(code, group);
            if (group != NOT_SET) r.key.Set(PointKey::GroupCode, group);
            ParseBlock(r, parser, code);
            // The parser stopped because a field needed more octets than the block had left. The
            // values read before that stay in the message.
            if (r.octets.Overrun()) good = false;
            // Octets the parser left are uninterpreted data.
            while (r.octets.Left() > 0) {
                ULONGLONG v = 0;
                if (r.octets.Octet(v) == FS_UNKNOWN) {
                    length = r.index + r.octets.Left() + GetCheckCodeSize();
                    return FS_UNKNOWN;
                }
                // Leftover octets make the frame an error, even though they are kept. This also
                // covers functions without a parser: with a length of 0 they pass, with any data
                // they do not.
                good = false;
            }
        }
        // The chain's end is known from this bit alone. If a damaged frame lacks it, reading goes
        // on into the following octets until a length no longer fits, and the caller then treats
        // the frame as incomplete.
        if (f & kLastBlock) return good ? FS_COMPLETE : FS_ERROR;
    }
}

// Maps a function code to the layout of its data and to the group under which its points are
// filed. Several codes share a parser: 6 and 8 have the same records but different groups, so the
// group must come from here and not from the parser. The group stays NOT_SET for functions whose
// points have none.
CProtocolAsynchTG8979::BlockParser CProtocolAsynchTG8979::ParserOf(int functionCode, LONG& group) const {
    group = NOT_SET;
    switch (functionCode) {
    case 0: group = kGroupAng; return kAnalogChange;
    case 1: group = kGroupAng; return kAnalogForce;
    case 2: group = kGroupAng; return kAnalogGroupChange;
    case 3: group = kGroupAng; return kAnalogGroupForce;
    case 5: group = kGroupAng; return kAdcReference;
    case 6: group = kGroupInd; return kIndicationChange;
    case 7: group = kGroupInd; return kIndicationForce;
    case 8: group = kGroupSoe; return kIndicationChange;
    case 9: group = kGroupSoe; return kIndicationForce;
    case 11: group = kGroupDig; return kDigitalInputForce;
    case 12: group = kGroupAcc; return kAccumulatorChange;
    case 13: group = kGroupAcc; return kAccumulatorForce;
    case 14: return kSoeLog;
    case 20: return kAnalogOutput;
    case 21: return kSboSelect;
    case 22: return kPointOctet;
    case 23: return kPointValue;
    case 25: return kPointPulse;
    case 26: return kPointPulseTrain;
    case 31: return kRtuConfiguration;
    case 32: return kTime;
    case 33: return kTimeBias;
    case 34: return kAnalogDeadbands;
    case 35: return kAnalogGroupDefine;
    case 36: return kPointPreset;
    case 39: return kFirmwareConfiguration;
    case 47:
    case 48: return kTableOctets;
    case 63: return kExceptionReport;
    default: return kNoParser;
    }
}

// ---- reading block fields ---------------------------------------------------------------------

bool CProtocolAsynchTG8979::ReadOctets(TelegyrFrame& r, int n, ULONGLONG& value, int& firstSpan) {
    return telegyr::ReadOctets(r, n, value, firstSpan);
}

void CProtocolAsynchTG8979::PutParam(TelegyrFrame& r, int param, ULONGLONG value, int bits, int firstSpan) {
    telegyr::PutParam(r, param, value, bits, firstSpan);
}

// Stores a value that is no numbered measurement of its own kind. The key is a copy, so the type
// and number set here do not leak into r.key, which the rest of the block still uses.
void CProtocolAsynchTG8979::PutData(TelegyrFrame& r, ULONGLONG value, int bits, int pointType, int firstSpan,
                                    LONG number) {
    PointKey key = r.key;
    key.Set(PointKey::PointType, pointType);
    key.part[PointKey::PointNumber] = number;
    r.octets.Insert(CQorTypeData(static_cast<LONGLONG>(value), bits, TD_UNSIGNED), key, ET_DATA, DSP_POSITIVE,
                    firstSpan);
}

void CProtocolAsynchTG8979::PutPoint(TelegyrFrame& r, const CQorTypeData& value, int pointType, LONG number, int kind,
                                     int format, int firstSpan) {
    PointKey key = r.key;
    key.Set(PointKey::PointType, pointType);
    key.part[PointKey::PointNumber] = number;
    // The caller's format is cut to its low 16 bits before the display flag is added, so flag bits
    // above them in a configured format have no effect.
    r.octets.Insert(value, key, kind, (format & 0xFFFF) | static_cast<int>(kDisplayPointValue), firstSpan);
}

bool CProtocolAsynchTG8979::ReadData(TelegyrFrame& r, int n, int pointType) {
    ULONGLONG v = 0;
    int first = 0;
    if (!ReadOctets(r, n, v, first)) return false;
    PutData(r, v, 8 * n, pointType, first);
    return true;
}

// Reads a point number of m_pointOctets octets, which is how the derived protocol gets shorter
// ranges from the same parsers. On failure the point is left as it was and no parameter is stored.
bool CProtocolAsynchTG8979::ReadPointField(TelegyrFrame& r, int param, LONG& point) {
    ULONGLONG v = 0;
    int first = 0;
    if (!ReadOctets(r, m_pointOctets, v, first)) return false;
    PutParam(r, param, v, 8 * m_pointOctets, first);
    point = static_cast<LONG>(v);
    return true;
}

bool CProtocolAsynchTG8979::ReadParamOctet(TelegyrFrame& r, int param, LONG& value) {
    ULONGLONG v = 0;
    int first = 0;
    if (!ReadOctets(r, 1, v, first)) return false;
    PutParam(r, param, v, 8, first);
    value = static_cast<LONG>(v);
    return true;
}

// The raw value is 12 bits wide whatever the configuration says. Point types 5 and 7 are shown
// unsigned in the configured width, clamped to 1 to 64 bits; the others are shown as signed 16-bit
// values.
CQorTypeData CProtocolAsynchTG8979::AnalogValue(ULONGLONG raw) {
    const int width = std::clamp<LONG>(m_perAi, 1, 64);
    const bool isUnsigned = m_aiType == 5 || m_aiType == 7;
    return CQorTypeData(DecodeSignedValue(raw & 0xFFF), isUnsigned ? width : 16, isUnsigned ? TD_UNSIGNED : TD_SIGNED);
}

// The seven octets are month, day, hour, minute, second and two octets of milliseconds, from the
// lowest up; 0x0F03 in the low 16 bits is 15 March. The year is not sent, so the local clock
// supplies it. An impossible date keeps its raw bits but gets no time stamp, which callers test
// with HasTimeStamp.
CQorTypeData CProtocolAsynchTG8979::TimeValue(ULONGLONG raw) const {
    CQorTypeData value(static_cast<LONGLONG>(raw), 56, TD_BITS);
    SYSTEMTIME now;
    GetLocalTime(&now);
    LineDateFields d;
    d.year = now.wYear;
    d.month = static_cast<int>(raw & 0xFF);
    d.day = static_cast<int>((raw >> 8) & 0xFF);
    d.hour = static_cast<int>((raw >> 16) & 0xFF);
    d.minute = static_cast<int>((raw >> 24) & 0xFF);
    d.second = static_cast<int>((raw >> 32) & 0xFF);
    d.millisecond = static_cast<int>((raw >> 40) & 0xFFFF);
    CQorDateTime stamp;
    if (BuildLineDate(d, stamp)) value.SetTimeStamp(stamp, 0);
    return value;
}

// Builds the layout TimeValue reads, so the two must be changed together. The year has no place in
// it, and its override is set to -1 in a copy, which leaves m_rtuClock as configured.
ULONGLONG CProtocolAsynchTG8979::ClockField() const {
    RtuClockOverrides overrides = m_rtuClock;
    overrides[RC_YEAR] = -1;
    const SYSTEMTIME c = RtuClockNow(overrides);
    return static_cast<ULONGLONG>(c.wMonth & 0xFF) | static_cast<ULONGLONG>(c.wDay & 0xFF) << 8 |
           static_cast<ULONGLONG>(c.wHour & 0xFF) << 16 | static_cast<ULONGLONG>(c.wMinute & 0xFF) << 24 |
           static_cast<ULONGLONG>(c.wSecond & 0xFF) << 32 | static_cast<ULONGLONG>(c.wMilliseconds) << 40;
}

// ---- block parsers -------------------------------------------------------------------------------

void CProtocolAsynchTG8979::ParseAnalogChange(TelegyrFrame& r) {
    while (r.octets.Left() > 2 && !r.outOfData) {
        ULONGLONG w = 0;
        int first = 0;
        if (!ReadOctets(r, 3, w, first)) return;
        PutPoint(r, AnalogValue((w >> 12) & 0xFFF), PT_AI, static_cast<LONG>(w & 0xFFF), ET_ANALOG, m_dspAi, first);
    }
}

// Two 12-bit values share three octets, and their points are numbered on from first. With 0xC123
// in the first two octets and 0xAB in the third, the first value is 0x123 and the second 0xABC. An
// odd number of values ends after two octets, and the top four bits of that word are then ignored.
void CProtocolAsynchTG8979::ParsePackedAnalogs(TelegyrFrame& r, LONG first) {
    while (r.octets.Left() > 1 && !r.outOfData) {
        ULONGLONG v = 0, o = 0;
        int span = 0, oSpan = 0;
        if (!ReadOctets(r, 2, v, span)) return;
        PutPoint(r, AnalogValue(v & 0xFFF), PT_AI, first + m_analogCount++, ET_ANALOG, m_dspAi, span);
        if (r.octets.Left() < 1) break;
        if (!ReadOctets(r, 1, o, oSpan)) return;
        PutPoint(r, AnalogValue((o << 4) | (v >> 12)), PT_AI, first + m_analogCount++, ET_ANALOG, m_dspAi, oSpan);
    }
}

// Two records of 20 bits share five octets. From 0xC12305 come point 5, the value 0x123 and the
// low digit 0xC of the second value; 0x07AB then gives that value's upper part and point 7, so the
// second record is 0xABC for point 7. A single record takes three octets. The loop enters with any
// octet left, so a cut record shows as an overrun.
void CProtocolAsynchTG8979::ParseEscaAnalogChange(TelegyrFrame& r) {
    while (r.octets.Left() > 0 && !r.outOfData) {
        ULONGLONG w = 0, v = 0;
        int span = 0;
        if (!ReadOctets(r, 3, w, span)) return;
        PutPoint(r, AnalogValue((w >> 8) & 0xFFF), PT_AI, static_cast<LONG>(w & 0xFF), ET_ANALOG, m_dspAi, span);
        if (r.octets.Left() <= 0) break;
        if (!ReadOctets(r, 2, v, span)) return;
        PutPoint(r, AnalogValue(((v & 0xFF) << 4) | (w >> 20)), PT_AI, static_cast<LONG>((v >> 8) & 0xFF), ET_ANALOG,
                 m_dspAi, span);
    }
}

// Many functions use one code for both directions: the request names a range or a group and the
// response carries the data. A parser that returns early on a failed read leaves the block short,
// which ReadBlockChain notices by the reader's overrun state.
void CProtocolAsynchTG8979::ParseBlock(TelegyrFrame& r, BlockParser parser, int functionCode) {
    const bool response = r.channel == 1;
    LONG first = 0, last = 0, value = 0;
    ULONGLONG w = 0;
    int span = 0;
    switch (parser) {
    case kNoParser: return;
    case kAnalogChange: ParseAnalogChange(r); return;
    case kAnalogForce:
        if (!ReadPointField(r, kParamFirst, first)) return;
        if (!response) {
            ReadPointField(r, kParamLast, last);
            return;
        }
        ParsePackedAnalogs(r, first);
        return;
    case kAnalogGroupChange:
    case kAnalogGroupForce:
        if (!ReadParamOctet(r, kParamGroup, value)) return;
        r.key.Set(PointKey::GroupNumber, value);
        // A group request ends after the group octet. Anything more in it would be left over and
        // make the frame an error.
        if (!response) return;
        if (parser == kAnalogGroupChange) {
            ParseAnalogChange(r);
            return;
        }
        if (!ReadPointField(r, kParamFirst, first)) return;
        ParsePackedAnalogs(r, first);
        return;
    case kAdcReference:
        if (!response) return;
        if (!ReadPointField(r, kParamFirst, first)) return;
        ParsePackedAnalogs(r, first);
        return;
    case kIndicationChange:
        while (r.octets.Left() > 1 && !r.outOfData) {
            if (!ReadOctets(r, 2, w, span)) return;
            const ULONGLONG state = (w >> 15) & 1;
            const ULONGLONG change = (w >> 14) & 1;
            // The change bit goes to bit 32 and the state to bit 0, as the value keeps states in
            // its low half and changes in its high half. The word 0xC005 is point 5 with state 1
            // and change 1.
            PutPoint(r, CQorTypeData(static_cast<LONGLONG>((change << 32) | state), 2, TD_BITS), PT_MCD,
                     static_cast<LONG>(w & 0xFFF), ET_XMCD, m_dspMcd, span);
        }
        return;
    case kIndicationForce:
        if (!ReadPointField(r, kParamFirst, first)) return;
        if (!response) {
            ReadPointField(r, kParamLast, last);
            return;
        }
        while (r.octets.Left() > 1 && !r.outOfData) {
            if (!ReadOctets(r, 2, w, span)) return;
            // One word covers eight points, with the low octet going to the state half and the
            // high octet to the change half. For 0x0381 the states are 0x81 and the changes 0x03.
            // The point number therefore advances by 8 and not by 1.
            const ULONGLONG field = ((w >> 8) & 0xFF) << 32 | (w & 0xFF);
            PutPoint(r, CQorTypeData(static_cast<LONGLONG>(field), 16, TD_BITS), PT_MCD, first + m_mcdCount, ET_MCD,
                     m_dspMcd, span);
            m_mcdCount += 8;
        }
        return;
    case kDigitalInputForce:
        if (!ReadParamOctet(r, kParamFirst, first)) return;
        if (!response) {
            ReadParamOctet(r, kParamLast, last);
            return;
        }
        while (r.octets.Left() > 1 && !r.outOfData) {
            if (!ReadOctets(r, 2, w, span)) return;
            // The request's octet counts groups of eight points, while each data word holds 16. A
            // first octet of 2 therefore puts the words at points 16, 32 and so on.
            PutPoint(r, CQorTypeData(static_cast<LONGLONG>(w), 16, TD_BITS), PT_DI, m_digitalCount + 8 * first,
                     ET_DIGITAL, m_dspDi, span);
            m_digitalCount += 16;
        }
        return;
    case kAccumulatorChange:
    case kAccumulatorForce:
        if (!response) {
            // A change request has no parameters, while a force request names a range. The range
            // is read in single octets, regardless of m_pointOctets, which agrees with the widths
            // AdjustComponent sets for functions 11 to 13.
            if (parser == kAccumulatorForce && ReadParamOctet(r, kParamFirst, first))
                ReadParamOctet(r, kParamLast, last);
            return;
        }
        if (!ReadParamOctet(r, kParamFirst, first)) return;
        while (r.octets.Left() > 1 && !r.outOfData) {
            if (!ReadOctets(r, 2, w, span)) return;
            PutPoint(r, CQorTypeData(static_cast<LONGLONG>(DecodePulseRaw(w & 0xFFFF)), 16, TD_UNSIGNED), PT_PI,
                     first + m_pulseCount++, ET_PULSE, m_dspPi, span);
        }
        return;
    case kSoeLog:
        // A record is nine octets, two for state and point and seven for the time. The loop needs
        // all nine, so a cut record is left over rather than read in part.
        while (r.octets.Left() > 8 && !r.outOfData) {
            ULONGLONG t = 0;
            int timeSpan = 0;
            if (!ReadOctets(r, 2, w, span)) return;
            if (!ReadOctets(r, 7, t, timeSpan)) return;
            CQorTypeData v(static_cast<LONGLONG>((w >> 15) & 1), 1, TD_UNSIGNED);
            const CQorTypeData time = TimeValue(t);
            // An event with an impossible time is still stored with its state, just without a time
            // stamp.
            if (time.HasTimeStamp()) v.SetTimeStamp(time.GetTimeStamp(), 0);
            PutPoint(r, v, PT_DI, static_cast<LONG>(w & 0xFFF), ET_SOE, m_dspDi, span);
        }
        return;
    case kAnalogOutput:
        while (r.octets.Left() > 2 && !r.outOfData) {
            if (!ReadOctets(r, 3, w, span)) return;
            LONGLONG v = static_cast<LONGLONG>((w >> 8) & 0xFFF);
            // Bit 11 is the sign of a 12-bit value: 0xFFF becomes 4095 - 4096 = -1 and 0x800
            // becomes -2048.
            if (v & 0x800) v -= 0x1000;
            PutPoint(r, CQorTypeData(v, 12, TD_SIGNED), PT_AO, static_cast<LONG>(w & 0xFF), ET_ANALOG_CTL, DSP_DECIMAL,
                     span);
        }
        return;
    case kSboSelect: {
        if (!ReadOctets(r, 2, w, span)) return;
        const LONG point = static_cast<LONG>(w & 0xFF);
        const LONG state = static_cast<LONG>((w >> 15) & 1);
        const LONG count = static_cast<LONG>((w >> 8) & 0x7F);
        // One word carries three parameters, so they are set directly instead of through PutParam,
        // and the word is stored once as a value. In 0x8305 the point is 5, the count 3 and the
        // state 1.
        r.message->SetParamValue(kParamPoint, point);
        r.message->SetParamValue(kParamControl, state);
        r.message->SetParamValue(kParamCount, count);
        CQorTypeData v(state, 1, TD_UNSIGNED);
        // The count travels as the value's attribute, from which FormatValueAnnotation prints it
        // next to the state.
        v.SetAttribute1(count);
        PutPoint(r, v, PT_DO, point, ET_DIGITAL_CTL, DSP_DECIMAL, span);
        return;
    }
    case kPointOctet: ReadParamOctet(r, kParamPoint, value); return;
    case kPointValue:
        if (ReadParamOctet(r, kParamPoint, value)) ReadData(r, 3, kTypeDigitalOutput);
        return;
    case kPointPulse:
        if (ReadParamOctet(r, kParamPoint, value)) ReadData(r, 1, kTypePulseOutput);
        return;
    case kPointPulseTrain:
        if (ReadParamOctet(r, kParamPoint, value)) ReadData(r, 3, kTypePulseTrain);
        return;
    case kPointPreset:
        if (ReadParamOctet(r, kParamPoint, value)) ReadData(r, 2, kTypePreset);
        return;
    case kRtuConfiguration:
        if (!response) return;
        // The octets are stored one by one without structure. FormatData works out from a value's
        // index whether it is a chassis count, a chassis number or a slot, so nothing may be added
        // to the message before them.
        while (r.octets.Left() > 0 && !r.outOfData)
            if (!ReadData(r, 1, kTypeConfiguration)) return;
        return;
    case kTime: {
        if (!ReadOctets(r, 7, w, span)) return;
        PutPoint(r, TimeValue(w), PT_POINT, NOT_SET, ET_DATETIME, DSP_DEFAULT, span);
        return;
    }
    // The length depends on the direction: a request carries a two-octet bias, a response one
    // octet that FormatData labels differently.
    case kTimeBias: ReadData(r, response ? 1 : 2, kTypeTimeBias); return;
    case kAnalogDeadbands:
        if (!ReadPointField(r, kParamFirst, first)) return;
        while (r.octets.Left() > 0 && !r.outOfData) {
            if (!ReadOctets(r, 1, w, span)) return;
            PutPoint(r, CQorTypeData(static_cast<LONGLONG>(w), 8, TD_UNSIGNED), PT_DEADBAND, first + m_analogCount++,
                     ET_DEADBAND, DSP_DECIMAL, span);
        }
        return;
    case kAnalogGroupDefine:
    case kEscaAnalogGroupDefine: {
        if (!ReadParamOctet(r, kParamGroup, value)) return;
        r.key.Set(PointKey::GroupNumber, value);
        // The derived protocol's block has no first point, so the bitmap starts at point 0 from
        // the initial value of first. The short-circuit keeps the first data octet from being
        // taken for a point number there.
        if (parser == kAnalogGroupDefine && !ReadPointField(r, kParamFirst, first)) return;
        // Each octet is a bitmap of eight points, filed under the first of them: with first at 16
        // the octets stand at 16, 24 and 32.
        for (LONG point = first; r.octets.Left() > 0 && !r.outOfData; point += 8) {
            if (!ReadOctets(r, 1, w, span)) return;
            PutData(r, w, 8, kTypeBitmap, span, point);
        }
        return;
    }
    case kFirmwareConfiguration:
        if (response) ReadData(r, 2, kTypeFirmware);
        return;
    case kTableOctets:
        while (r.octets.Left() > 0 && !r.outOfData)
            if (!ReadData(r, 1, functionCode == 47 ? kTypeTableRead : kTypeTableWrite)) return;
        return;
    case kExceptionReport: ReadData(r, 2, kTypeException); return;
    case kEscaAnalogChange: ParseEscaAnalogChange(r); return;
    case kEscaAnalogGroupChange:
        if (!ReadParamOctet(r, kParamGroup, value)) return;
        r.key.Set(PointKey::GroupNumber, value);
        ParseEscaAnalogChange(r);
        return;
    case kEscaSoeLog:
        while (r.octets.Left() > 0 && !r.outOfData) {
            ULONGLONG t = 0;
            int timeSpan = 0;
            LONG point = 0;
            if (!ReadOctets(r, 1, w, span)) return;
            point = static_cast<LONG>(w);
            if (!ReadOctets(r, 7, t, timeSpan)) return;
            // The state rides in bit 7 of the time's first octet.
            const int stateBit = (m_flags & PF_LOW_WORD_FIRST) ? 7 : 55;
            const LONGLONG state = static_cast<LONGLONG>((t >> stateBit) & 1);
            // The state bit must be gone before the time is read. With the state in bit 7, month 3
            // would otherwise be 0x83, or 131, and the event would lose its time stamp.
            t &= ~(1ull << stateBit);
            CQorTypeData v(state, 1, TD_UNSIGNED);
            const CQorTypeData time = TimeValue(t);
            if (time.HasTimeStamp()) v.SetTimeStamp(time.GetTimeStamp(), 0);
            PutPoint(r, v, PT_DI, point, ET_SOE, m_dspDi, span);
        }
        return;
    }
}

// ---- matching --------------------------------------------------------------------------------------

int CProtocolAsynchTG8979::MessageCode(const CKTMessage& message) {
    return static_cast<int>(ValueWord(message, StartsWithFunction(message) ? 1 : 0) & 0xFF);
}

int CProtocolAsynchTG8979::ExchangeCode(const CKTExchange& exchange) {
    return exchange.GetElementCount() > 0 ? static_cast<int>(exchange.GetElement(0).GetValueWord() & 0xFF) : 0;
}

// The address follows the header, at value 1 in a short frame and at value 2 in a long one, where
// the function octet comes first.
int CProtocolAsynchTG8979::MessageAddress(const CKTMessage& message) {
    return static_cast<int>(ValueWord(message, (MessageCode(message) & kShortHeader) ? 1 : 2) & 0xFF);
}

int CProtocolAsynchTG8979::ExchangeAddress(const CKTExchange& exchange) {
    return exchange.GetElementCount() > 1 ? static_cast<int>(exchange.GetElement(1).GetValueWord() & 0xFF) : 0;
}

// The function octet includes its last-block bit; comparisons must mask it off. A short frame has
// no function and gives -1.
int CProtocolAsynchTG8979::MessageSubCode(const CKTMessage& message) {
    if (MessageCode(message) & kShortHeader) return -1;
    return static_cast<int>(ValueWord(message, 0) & 0xFF);
}

// An exchange keeps the order of the line: header, address, function. That differs from a decoded
// message, where the function octet comes first, so the two sides need their own accessors.
int CProtocolAsynchTG8979::ExchangeSubCode(const CKTExchange& exchange) {
    return exchange.GetElementCount() > 2 ? static_cast<int>(exchange.GetElement(2).GetValueWord() & 0xFF) : -1;
}

// The first exchange in the list that fits is taken, so the list's order decides between equal
// candidates. Tested are the direction, the address, the short-header bit and, for long frames,
// the function code. Data and the other header flags play no part.
CKTExchange* CProtocolAsynchTG8979::FindMatchingExchange(const CKTMessage& message, int channel, int& elementIndex) {
    const ExchangeList* list = GetExchangeList();
    if (!list) return nullptr;
    const int code = MessageCode(message);
    for (CKTExchange* e : *list) {
        if (!e || e->GetElementCount() == 0) continue;
        if (e->GetElement(0).GetType() == ET_LINK) continue;
        const int partStart = e->FindElementByFlags(0, channel, FALSE);
        if (partStart < 0) continue;
        // With bit 0 of m_openParameters set, the address is not compared, and an exchange fits
        // whatever RTU the message names.
        if (!(m_openParameters & 1u)) {
            LONG address = NOT_SET;
            // An address given as a parameter lives in the exchange's values, one written as a
            // constant in its second element. The loop finds out which, because reading the wrong
            // place would compare a meaningless number.
            bool carried = false;
            for (const CKTExchangeElement& el : e->GetElements())
                if (el.GetType() == ET_CONSTANT && el.HasValueBit(kParamRtu)) carried = true;
            address = carried ? e->GetValueAt(kParamRtu) : ExchangeAddress(*e);
            if (address == NOT_SET) address = ValueAt(m_specialDefaults, kParamRtu);
            // If neither the exchange nor the defaults give an address, the test is passed over
            // and the exchange fits any RTU.
            if (address != NOT_SET && (address & 0xFF) != MessageAddress(message)) continue;
        }
        if ((ExchangeCode(*e) & kShortHeader) != (code & kShortHeader)) continue;
        // The low seven bits are compared, so a template whose block is marked as the last one
        // also matches a message in which further blocks follow.
        if (!(code & kShortHeader) && (ExchangeSubCode(*e) & 0x7F) != (MessageSubCode(message) & 0x7F)) continue;
        elementIndex = e->DirectionRange(partStart, channel, true).end;
        return e;
    }
    return nullptr;
}

void CProtocolAsynchTG8979::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                             ComponentList& components, const ValueList& values,
                                             const ValueList& specialValues) {
    CProtocolAsynch::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    MatchMask mask = element.GetMatchMask();
    // Bits that change from frame to frame are taken out of the comparison. In a request that is
    // the acknowledge bit. In a response 0x7C covers the five status flags from 0x04 to 0x40,
    // leaving the short-header bit and the two lowest bits to be compared.
    if (elementNumber == 0) mask &= direction == 0 ? ~kAckBit : ~0x7Cu;
    // Element 2 is the function octet. A response may chain more blocks than its template, so its
    // last-block bit must not decide the match.
    if (elementNumber == 2 && direction == 1) mask &= ~kLastBlock;
    element.SetMatchMask(mask);
}

DWORD CProtocolAsynchTG8979::StationParameters() { return 1u << kParamRtu; }

// ---- encoding ------------------------------------------------------------------------------------

void CProtocolAsynchTG8979::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                            int componentNumber, CKTComponent& component) {
    CProtocolAsynch::AdjustComponent(direction, elementNumber, element, componentNumber, component);
    if (!AdjustsComponent(direction, elementNumber, element, componentNumber)) return;
    const LONG function = direction == 1 ? m_responseFunction : m_requestFunction;
    int words = 2;
    if (componentNumber == kParamFirst || componentNumber == kParamLast) {
        // Functions 11 to 13 name their range in single octets, the other functions in two.
        words = function >= 11 && function <= 13 ? 1 : 2;
    } else {
        switch (function) {
        case 20:
        case 21:
        case 22:
        case 23:
        case 25:
        case 26:
        case 28:
        case 36:
        case 47: words = 1; break;
        default: words = 2; break;
        }
    }
    component.m_wordsPer = words;
    component.m_mask = words == 1 ? 0xFF : 0xFFFF;
    // The shifts cut the value into octets, low one first: 0x0123 goes out as 0x23 and 0x01.
    component.m_shift = words == 1 ? std::vector<int>{0} : std::vector<int>{0, 8};
}

bool CProtocolAsynchTG8979::AdjustsComponent(int, int, const CKTExchangeElement&, int componentNumber) {
    return componentNumber == kParamFirst || componentNumber == kParamLast || componentNumber == m_pointSpcl - 1;
}

int CProtocolAsynchTG8979::WriteLengthField(WordList& words, int length, int functionCode, int prefixWords,
                                            CKTExchange& exchange, const ValueList& values, ComponentList& components,
                                            const ValueList& specialValues, int direction) {
    // The first word after the prefix is the header. A short frame has no blocks, so no length
    // octet is written and 0 is returned. The index is tested first because the header word may
    // not have been written yet.
    if (prefixWords >= 0 && static_cast<size_t>(prefixWords) < words.size() &&
        (static_cast<DWORD>(words[static_cast<size_t>(prefixWords)]) & kShortHeader))
        return 0;
    return CProtocolAsynch::WriteLengthField(words, length, functionCode, prefixWords, exchange, values, components,
                                             specialValues, direction);
}

int CProtocolAsynchTG8979::GetFramePrefix(int, DWORD& character) {
    character = kSync;
    return 1;
}

// Tells how often an element is repeated. Without request values it is 1. For answers the count
// comes from the requested range, and just for functions 1, 7, 9, 11 and 13; the other functions
// give 0 because the range does not fix their number of points.
int CProtocolAsynchTG8979::GetPointCount(int functionCode, const CKTExchange&, const CKTExchangeElement& element, int,
                                         int, const ValueList& values, const ComponentList&,
                                         const ValueList& specialValues) {
    const ValueList& request = RequestValues(values, specialValues);
    if (request.empty()) return 1;
    const int type = element.GetType();
    if (element.GetFlags() == DIRC_TO_RTU) return type == ET_DATA || type == ET_DEADBAND ? 0 : 1;
    if (!IsCountedKind(type)) return 0;
    functionCode &= 0x7F;  // the function octet as the template holds it
    if (functionCode != 1 && functionCode != 7 && functionCode != 9 && functionCode != 11 && functionCode != 13)
        return 0;
    const LONG first = ParamOf(request, kParamFirst);
    const LONG last = ParamOf(request, kParamLast);
    if (type == ET_DIGITAL) return SpanCount(first, last, 4, 2);
    // A word holds eight points, hence the shift of 3: a range from 0 to 15 gives two words of two
    // octets.
    if (type == ET_MCD) return SpanCount(first, last, 3, 2);
    return SpanCount(first, last, 0, 2);
}

UINT CProtocolAsynchTG8979::EncodeConstant(ElementEncodeArgs& a) {
    if (a.element && a.elementNumber == 0 && a.element->GetFlags() == DIRC_TO_RTU) {
        // The bit is cleared first, so whatever the exchange's template holds there has no
        // influence on what is sent.
        DWORD header = static_cast<DWORD>(a.elementValue) & ~kAckBit;
        // Two forced errors work against the toggle: the first sets the bit regardless, the second
        // keeps it clear even when the toggle asks for it. If both are active, the first wins.
        if (IsErrorForced(8, FALSE, 10))
            header |= kAckBit;
        else if (!IsErrorForced(16, FALSE, 10) && m_ackToggle.Bit())
            header |= kAckBit;
        a.elementValue = static_cast<LONG>(header);
    }
    return CProtocolAsynch::EncodeConstant(a);
}

namespace {

// The point parameter of an exchange being encoded.
LONG PointParameter(CProtocol& p, const ElementEncodeArgs& a) {
    // The empty list is static because GetParamValue is given a reference, and a missing argument
    // needs an object to stand for it. An unset point counts as 0, so encoding starts at the first
    // point.
    static const ValueList kNone;
    int maskBits = 0;
    const LONG v =
        p.GetParamValue(p.m_pointSpcl - 1, a.values ? *a.values : kNone, a.components ? *a.components : ComponentList(),
                        a.specialValues ? *a.specialValues : kNone, maskBits);
    return v == NOT_SET ? 0 : v;
}

}  // namespace

UINT CProtocolAsynchTG8979::EncodeSoeException(ElementEncodeArgs& a) {
    // A 16-bit point word and a 7-octet time: wider than one field, so the
    // octets go out one by one, the last through the accumulator.
    if (a.callNumber > 0 || !a.words || m_accumulator.m_bitCount != 0) return PutField(a, 8, 0);
    const DWORD point = static_cast<DWORD>(PointParameter(*this, a) + m_digitalCount);
    const DWORD word = (point & 0xFFF) | ((static_cast<DWORD>(a.elementValue) & 1u) << 15);
    const ULONGLONG clock = ClockField();
    const bool low = (m_flags & PF_LOW_WORD_FIRST) != 0;
    std::array<BYTE, 9> octets{};
    // Octet order follows PF_LOW_WORD_FIRST. For point 5 with state 1 the word is 0x8005, sent as
    // 05 80 with the low octet first and as 80 05 otherwise. The time below is turned the same
    // way.
    for (int i = 0; i < 2; ++i) octets[static_cast<size_t>(i)] = static_cast<BYTE>(word >> (8 * (low ? i : 1 - i)));
    for (int i = 0; i < 7; ++i)
        octets[static_cast<size_t>(2 + i)] = static_cast<BYTE>(clock >> (8 * (low ? i : 6 - i)));
    for (int i = 0; i < 8; ++i) a.words->push_back(octets[static_cast<size_t>(i)]);
    // Counts on so that the next repetition of the element gets the next point. ParseBlock reads
    // the result as one nine-octet event record.
    ++m_digitalCount;
    return PutField(a, 8, octets[8]);
}

UINT CProtocolAsynchTG8979::EncodeMcdException(ElementEncodeArgs& a) {
    const DWORD point = static_cast<DWORD>(PointParameter(*this, a) + m_mcdCount);
    // Bit 0 of the element's match mask serves as the change bit. For point 5 with value 1 and
    // that bit set the word is 0xC005, which the indication change parser reads back.
    const DWORD change = a.element ? (a.element->GetMatchMask() & 1u) : 0u;
    const ULONGLONG word = (point & 0xFFF) | (change << 14) | ((static_cast<DWORD>(a.elementValue) & 1u) << 15);
    const UINT status = PutField(a, 16, word);
    // The count moves on once per record, on the first call and only when the field was put out.
    // Counting on repeated calls would skip points.
    if (a.callNumber == 0 && status != 0) ++m_mcdCount;
    return status;
}

// The element's own value is ignored: the simulated RTU clock is sent at the moment of encoding,
// in the seven octets TimeValue reads.
UINT CProtocolAsynchTG8979::EncodeDateTime(ElementEncodeArgs& a) { return PutField(a, 56, ClockField()); }

UINT CProtocolAsynchTG8979::EncodeAnalogDeadband(ElementEncodeArgs& a) {
    return PutField(a, WordBits(), static_cast<ULONGLONG>(static_cast<DWORD>(a.elementValue)) & WordMask());
}

// ---- groups and texts ---------------------------------------------------------------------------

CaptionMap CProtocolAsynchTG8979::GetGroupNames() { return m_groups; }

CString CProtocolAsynchTG8979::GroupName(int groupCode) { return CaptionOf(m_groups, groupCode); }

LONG CProtocolAsynchTG8979::GroupFromName(const CString& name) { return CodeOfCaption(m_groups, name); }

CString CProtocolAsynchTG8979::FunctionName(int functionCode) const {
    const auto it = m_functions.find(functionCode);
    return it == m_functions.end() ? m_unknownFunction : it->second;
}

// Bits 0-1 choose the unit (10 msec, 100 msec, 1 sec or 10 sec) and bits 2-6 the factor. For 0x15
// the unit is 1 and the factor 5, which gives 500 msec. Bit 7 is ignored, since in a pulse output
// octet it is the direction.
CString CProtocolAsynchTG8979::DurationText(int octet) const {
    const int n = (octet >> 2) & 0x1F;
    CString text;
    switch (octet & 3) {
    case 0: text.Format(" %d %s", n * 10, m_msec.c_str()); break;
    case 1: text.Format(" %d %s", n * 100, m_msec.c_str()); break;
    case 2: text.Format(" %d %s", n, m_sec.c_str()); break;
    default: text.Format(" %d %s", n * 10, m_sec.c_str()); break;
    }
    return text;
}

CString CProtocolAsynchTG8979::SlotTypeName(int type) const {
    const auto it = m_slotTypes.find(type);
    return it == m_slotTypes.end() ? CStringTable::Load(telegyr_strings::kSlotUnknown) : it->second;
}

CString CProtocolAsynchTG8979::ExceptionText(int code, int parameter) const {
    const auto it = m_exceptions.find(code);
    // An unknown code gives an empty text, unlike functions and slots, which have a text for
    // unknown codes.
    if (it == m_exceptions.end()) return CString();
    CString text;
    // Every text has at most one placeholder, a %u.
    text.Format(it->second.c_str(), static_cast<unsigned>(parameter));
    return text;
}

void CProtocolAsynchTG8979::FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) {
    text.Empty();
    if (key.Get(PointKey::PointType) == PT_DO && value.HasAttribute1())
        text.Format("%s %d", m_count.c_str(), static_cast<int>(value.GetAttribute1()));
}

FieldLayout CProtocolAsynchTG8979::FormatConstant(CString& text, const FieldFormatArgs& f) {
    if (!f.message) return CProtocolAsynch::FormatConstant(text, f);
    const DWORD v = static_cast<DWORD>(f.value.GetValue());
    if (f.key.Get(PointKey::PointType) == kTypeFunction) {
        text = FunctionName(static_cast<int>(v & 0x7F));
        return FieldLayout::None;
    }
    // The header's place depends on whether a function octet leads the message. The index alone
    // would not do, because other constants can stand at value 0 or 1 in other messages.
    const int headerIndex = StartsWithFunction(*f.message) ? 1 : 0;
    if (f.valueIndex == headerIndex && f.key.Get(PointKey::PointNumber) == NOT_SET) {
        text.Empty();
        if (f.message->GetChannel() == 1) {
            // A response without any header bit set gives an empty text, while a request's header
            // is put in brackets even when it is 0.
            if (v & 0xFF) text = "[" + m_responseHeader.Format(v & 0xFF, ':') + "]";
        } else {
            text = "[" + m_requestHeader.Format(v & 0xFF, ':') + "]";
        }
        return FieldLayout::None;
    }
    return CProtocolAsynch::FormatConstant(text, f);
}

FieldLayout CProtocolAsynchTG8979::FormatData(CString& text, const FieldFormatArgs& f) {
    const LONG type = f.key.Get(PointKey::PointType);
    const ULONGLONG v = f.value.GetValue();
    text.Empty();
    switch (type) {
    case kTypeDigitalOutput: text.Format("%s %x", m_value.c_str(), static_cast<unsigned>(v)); return FieldLayout::None;
    case kTypePulseOutput:
        text = ((v & 0x80) ? m_raise : m_lower) + DurationText(static_cast<int>(v & 0xFF));
        return FieldLayout::None;
    case kTypePulseTrain: {
        CString part;
        part.Format(" %s %d", m_count.c_str(), static_cast<int>(v & 0x7F));
        text = ((v & 0x80) ? m_raise : m_lower) + part;
        // The low octet holds the direction in bit 7 and the count below it; the next two octets
        // are the on and the off time. For 0x090583 that is raise, count 3, on for 100 msec and
        // off for 200 msec.
        for (int i = 1; i <= 2; ++i) {
            part.Format(" %s", (i == 1 ? m_on : m_off).c_str());
            text += part + DurationText(static_cast<int>((v >> (8 * i)) & 0xFF));
        }
        return FieldLayout::None;
    }
    case kTypeConfiguration: {
        const int i = f.valueIndex;
        // Values 0 to 3 are function, header, address and length, so the first configuration octet
        // has index 4. This holds when the configuration is the first block of the message.
        if (i == 4) {
            text.Format("%s %d", m_chassisCount.c_str(), static_cast<int>(v));
            return FieldLayout::None;
        }
        // A chassis takes 17 octets, its number and 16 slots. Index 5 gives 0, the chassis number;
        // 6 to 21 give slots 0 to 15; 22 starts the next chassis. Adding 17 before the second
        // remainder keeps the result from being negative for an index below 5.
        const int k = ((i - 5) % 17 + 17) % 17;
        if (k == 0) {
            text.Format("%s %d", m_chassisNumber.c_str(), static_cast<int>(v));
            return FieldLayout::NewLine;
        }
        text.Format("%s %2d %-25s", m_slot.c_str(), k - 1, SlotTypeName(static_cast<int>(v)).c_str());
        return k == 1 ? FieldLayout::NewLine : FieldLayout::None;
    }
    case kTypeTimeBias:
        if (f.message && f.message->GetChannel() == 1)
            text.Format("%s %d %s", m_procTime.c_str(), static_cast<int>(v), m_msec.c_str());
        else
            text.Format("%d %s", static_cast<int>(v), m_msec.c_str());
        return FieldLayout::None;
    case kTypeBitmap: {
        const int p =
            static_cast<int>(f.key.Get(PointKey::PointNumber) == NOT_SET ? 0 : f.key.Get(PointKey::PointNumber));
        // The octet is shown with the eight points it covers, so a bitmap stored at point 8 is
        // labelled 8 to 15. A missing number counts as 0.
        text.Format("%s(%3d-%3d):%02x", m_bitmap.c_str(), p, p + 7, static_cast<unsigned>(v & 0xFF));
        return FieldLayout::None;
    }
    case kTypePreset: text.Format("%s %d", m_value.c_str(), static_cast<int>(v)); return FieldLayout::None;
    case kTypeFirmware:
        text.Format("%s %x", m_configNumber.c_str(), static_cast<unsigned>(v));
        return FieldLayout::None;
    case kTypeTableRead:
    case kTypeTableWrite: return CProtocolAsynch::FormatData(text, f);
    case kTypeException:
        // The low octet is the exception code and the high one its parameter: 0x0502 is code 2
        // with parameter 5.
        text = ExceptionText(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF));
        return FieldLayout::None;
    case kTypeFunction: text = FunctionName(static_cast<int>(v & 0x7F)); return FieldLayout::None;
    default: return FieldLayout::None;
    }
}

// ---- ESCA ---------------------------------------------------------------------------------------------

namespace {
CKTProtoFactory<CProtocolAsynchTGESCA, CProtocolAsynchTGESCA::kProtocolId> s_escaFactory;
}  // namespace

// With one octet per point number the inherited force and deadband parsers read this protocol's
// shorter ranges without a change.
CProtocolAsynchTGESCA::CProtocolAsynchTGESCA() { m_pointOctets = 1; }

// There are no sync octets to recognise a frame by, so a frame is judged against the exchanges
// instead.
FrameStatus CProtocolAsynchTGESCA::CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges,
                                              ComponentList& components, int& direction, CKTExchange*& exchange,
                                              int& elementIndex, int& length) {
    // NOLINTNEXTLINE(bugprone-parent-virtual-call): the exchange test, not the sync test
    return CProtocol::CheckFrame(records, exchanges, components, direction, exchange, elementIndex, length);
}

// The start is reported as found with no sync octets, even for empty records. DecodeFrame then
// begins directly with the header and finds out there whether octets are missing.
FrameStart CProtocolAsynchTGESCA::FindFrameStart(const CQorBitArray&, int, int& start) {
    start = 0;
    return FrameStart::Found;
}

// Nothing is put in front of a frame, which agrees with FindFrameStart; a prefix sent here would
// be decoded as the header.
int CProtocolAsynchTGESCA::GetFramePrefix(int, DWORD& character) {
    character = 0;
    return 0;
}

void CProtocolAsynchTGESCA::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                            int componentNumber, CKTComponent& component) {
    // NOLINTNEXTLINE(bugprone-parent-virtual-call): ESCA's components stay as they are
    CProtocolAsynch::AdjustComponent(direction, elementNumber, element, componentNumber, component);
}

// Must stay false along with AdjustComponent's plain behaviour, as the inherited version would
// announce two-octet point fields that this protocol does not have.
bool CProtocolAsynchTGESCA::AdjustsComponent(int, int, const CKTExchangeElement&, int) { return false; }

int CProtocolAsynchTGESCA::GetPointCount(int functionCode, const CKTExchange& exchange,
                                         const CKTExchangeElement& element, int elementNumber, int repetition,
                                         const ValueList& values, const ComponentList& components,
                                         const ValueList& specialValues) {
    const ValueList& request = RequestValues(values, specialValues);
    if (request.empty() || element.GetFlags() == DIRC_TO_RTU)
        return CProtocolAsynchTG8979::GetPointCount(functionCode, exchange, element, elementNumber, repetition, values,
                                                    components, specialValues);
    if (!IsCountedKind(element.GetType())) return 0;
    functionCode &= 0x7F;
    // These are this protocol's numbers for the indication, SOE and accumulator force functions.
    // Going through the inherited test would pick other functions, since the numbering differs.
    if (functionCode != 6 && functionCode != 7 && functionCode != 11) return 0;
    const LONG first = ParamOf(request, kParamFirst);
    const LONG last = ParamOf(request, kParamLast);
    return element.GetType() == ET_MCD ? SpanCount(first, last, 3, 2) : SpanCount(first, last, 0, 2);
}

UINT CProtocolAsynchTGESCA::EncodeAnalogException(ElementEncodeArgs& a) {
    const ULONGLONG p = static_cast<ULONGLONG>(PointParameter(*this, a) + m_analogCount) & 0xFF;
    const ULONGLONG v = EncodeSignedValue(a.elementValue) & 0xFFF;
    const int perAi = std::clamp<LONG>(m_perAi, 1, 24);
    const int perEntity = std::clamp<LONG>(m_wordSize, 1, 24);
    // The first of a pair is read as point and value from a 3-octet word,
    // the second as value and point across the next.
    const ULONGLONG record = (m_analogCount % 2 == 0) ? (v << perEntity) | p : (p << perAi) | v;
    const UINT status = PutField(a, 20, record);
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocolAsynchTGESCA::EncodeMcdException(ElementEncodeArgs& a) {
    const DWORD point = static_cast<DWORD>(PointParameter(*this, a) + m_mcdCount);
    const DWORD change = a.element ? (a.element->GetMatchMask() & 1u) : 0u;
    // Differs from the inherited record in the point, which is cut to eight bits, so bits 8 to 13
    // stay clear.
    const ULONGLONG word = (point & 0xFF) | (change << 14) | ((static_cast<DWORD>(a.elementValue) & 1u) << 15);
    const UINT status = PutField(a, 16, word);
    if (a.callNumber == 0 && status != 0) ++m_mcdCount;
    return status;
}

UINT CProtocolAsynchTGESCA::EncodeSoeException(ElementEncodeArgs& a) {
    const ULONGLONG point = static_cast<ULONGLONG>(PointParameter(*this, a) + m_digitalCount) & 0xFF;
    const ULONGLONG clock = ClockField();
    const ULONGLONG month = clock & 0x7F;
    // The state takes the top bit of the month octet, which is why the month is cut to seven bits.
    // Point 5, state 1 and month 3 give 0x8305 in the low 16 bits. The clock without its month
    // octet follows from bit 16 up and fills the 64 bits exactly.
    const ULONGLONG record = point | (static_cast<ULONGLONG>(a.elementValue & 1) << 15) | (month << 8) |
                             ((clock >> 8) << 16);  // day, hour, minute, second, milliseconds
    const UINT status = PutField(a, 64, record);
    if (a.callNumber == 0 && status != 0) ++m_digitalCount;
    return status;
}

FrameStatus CProtocolAsynchTGESCA::DecodeFunctionData(TelegyrFrame& r, int& length) {
    return ReadBlockChain(r, length, true);
}

// The function numbers mean other things than in the base class: 5 is an indication change here
// and an ADC reference there. Layouts that are the same in both share a parser; the kEsca ones
// cover records with one-octet points or packed times. Codes not listed get no parser, so their
// data is kept uninterpreted and makes the frame an error.
CProtocolAsynchTG8979::BlockParser CProtocolAsynchTGESCA::ParserOf(int functionCode, LONG& group) const {
    group = NOT_SET;
    switch (functionCode) {
    case 0: group = kGroupAng; return kEscaAnalogChange;
    case 1: group = kGroupAng; return kAnalogForce;
    case 2: group = kGroupAng; return kEscaAnalogGroupChange;
    case 3: group = kGroupAng; return kAnalogGroupForce;
    case 4: group = kGroupAng; return kAdcReference;
    case 5: group = kGroupInd; return kIndicationChange;
    case 6: group = kGroupInd; return kIndicationForce;
    case 7: group = kGroupSoe; return kIndicationForce;
    case 8: group = kGroupSoe; return kIndicationChange;
    case 9: return kEscaSoeLog;
    case 11: group = kGroupAcc; return kAccumulatorForce;
    case 12: return kSboSelect;
    case 13: return kPointOctet;
    case 14: return kPointPulse;
    case 17: return kPointValue;
    case 18: return kAnalogOutput;
    case 21: return kTime;
    case 22: return kTimeBias;
    case 23: return kAnalogDeadbands;
    case 24: return kEscaAnalogGroupDefine;
    case 25: return kPointPreset;
    case 28: return kFirmwareConfiguration;
    case 63: return kExceptionReport;
    default: return kNoParser;
    }
}
