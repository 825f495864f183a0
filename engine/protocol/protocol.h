// CProtocol: the base class of every protocol, and the one interface through
// which the line monitor and its ports, the runners, the document and the
// views reach a protocol.
//
// One protocol object exists per document. It holds the protocol's
// configuration (word size, frame-length rules, exchange parameters, point
// widths and display formats, error injection), its captions, its check-code
// object and the run-time state of decoding and of the pending request. The
// base class is itself a complete, table-driven protocol: an exchange's
// elements describe its frames word by word, and the base class frames,
// decodes, matches, encodes and shows them. Protocol families override single
// operations of the virtual interface below and rely on the base behaviour for
// the rest.
//
// The virtual operations are declared in one fixed order, which the protocol
// families keep; a family that needs more operations adds them after the last.
//
// Terms:
//   word       one frame unit of m_wordSize ("per_entity") bits; a frame is a
//              word list (vector of 32-bit words)
//   direction  0 request (master to RTU), 1 response (RTU to master)
//   parameter  one exchange parameter, the value of one special component;
//              the settings name them by 1-based number (m_pointSpcl ...),
//              0 meaning none; the value lists hold them by 0-based index
//   record     the 152-bit character record in which the receive side stores
//              one received character (kCharRecordBits)
//   values     a parameter value list; NOT_SET (0x80000000) marks an unset value
//
// Results:
//   frame operations   FrameStatus (FS_COMPLETE, FS_ERROR, FS_UNKNOWN,
//                      FS_MORE_DATA, FS_COMPLETE_OPEN)
//   frame start        FrameStart
//   matching           MatchResult flags
//   field formatters   FieldLayout flags
//   pending request    PendingRequest
//   element decoders   the bit accumulator's status words (BA_*), plus
//   and encoders       ES_SKIP 0x4000 (nothing here, move on) and
//                      ES_COMPONENT_DONE 0x8200 (one parameter of a constant done)
//
// Concurrency: the object has no lock of its own. Its run-time fields belong
// to whichever thread decodes or encodes a frame; callers serialise those
// calls through the document's exchange-list lock. The formatting operations
// read only configuration and captions.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "core/bit_accumulator.h"
#include "core/bit_array.h"
#include "core/component.h"
#include "core/dict.h"
#include "core/enum_flags.h"
#include "core/exchange.h"
#include "core/exchange_element.h"
#include "core/message.h"
#include "core/point_key.h"
#include "core/type_data.h"
#include "engine/checkcode/security.h"
#include "engine/protocol/settings_pages.h"
#include "engine/protocol/stream_key.h"
#include "platform/byte_order.h"
#include "platform/cstring.h"
#include "platform/event.h"
#include "platform/types.h"

class CQorCriticalSection;
class CKTMasterSim;
class CKTMasterSend;
class CKTMasterControl;
class CKTRTUSim;
class CKTRunState;
struct LineStatistics;

// ---- shared types of the interface -------------------------------------------

using WordList = std::vector<INT>;    // the words of one frame
using ValueList = std::vector<LONG>;  // parameter values (NOT_SET = unset)
using ComponentList = std::vector<CKTComponent>;
using ExchangeList = std::vector<CKTExchange*>;  // the document's exchanges, not owned
using MessageList = std::vector<std::unique_ptr<CKTMessage>>;
// The events of the response time-outs, one per timer slot (not owned).
using TimeoutEventList = std::vector<CEvent*>;
using CaptionMap = std::map<int, CString>;  // code -> caption

// The raw-bit framing state of one channel: the port's time-stamped line bits,
// which also keep the framing words (word 0: the data-bit cursor up to which
// characters were extracted) and the character records of the frame.
using FrameState = CQorTimeStampBitArray;

// One row of a caption table: a code and the string-table id of its caption.
// A table ends with a row whose id is 0 (or with the end of the span).
struct CaptionPair {
    int code;
    UINT stringId;
};

// Status of the frame operations (framing, decoding, matching an exchange,
// reading characters). The enumerators are used without the enum's name.
enum class FrameStatus : int {
    FS_COMPLETE = 1,       // complete and good
    FS_ERROR = 2,          // complete with an error (or not a frame: kept as unknown)
    FS_UNKNOWN = 4,        // not decodable, or not complete
    FS_COMPLETE_OPEN = 5,  // complete and good, but the exchange goes on: the port
                           // keeps the channel's receive state
    FS_MORE_DATA = 8,      // more data needed; the length out-argument says how much
};
using enum FrameStatus;

// Answer of FindFrameStart.
enum class FrameStart {
    Found,     // the frame starts at the start word
    MoreData,  // not known yet; the start word says how many words to wait for
    NotFound,  // no frame here; the words before the start word (all for 0) are kept as no frame
};

// Answer of MatchConstant and MatchElement: a set of flags.
enum class MatchResult : UINT {
    None = 0,
    Matched = 0x1,      // the word matches the element
    NoMatch = 0x4,      // it does not
    MoreWords = 0x100,  // matched; the element takes another word
    PassNext = 0x200,   // the element after this one is passed over too
    SameWord = 0x400,   // the same word is tried again, on the element after this one
    Decided = 0x8000,   // matched; the exchange matches here
};
template <>
inline constexpr bool kEnumFlags<MatchResult> = true;

// Answer of the field formatters (FormatField and those it calls) and of
// FormatRawCharacter: a set of flags.
enum class FieldLayout : int {
    None = 0,
    NewLine = 0x1,    // start a new line before the field
    Continued = 0x2,  // call again with the next continuation
    NoValue = 0x4,    // the message has no such value (or span)
};
template <>
inline constexpr bool kEnumFlags<FieldLayout> = true;

// The pending request, as TrackExchange leaves it.
enum class PendingRequest {
    Idle,                     // no request waits for its response
    Waiting,                  // a request waits for its response
    WaitingAfterBadResponse,  // it still waits, after a wrong answer
};

// Element decoder and encoder status words besides the bit accumulator's.
inline constexpr UINT ES_SKIP = 0x4000;            // nothing here; low byte: elements to move on (0 = 1)
inline constexpr UINT ES_COMPONENT_DONE = 0x8200;  // one parameter of a constant is complete
inline constexpr UINT ES_NONE = 0x1;               // decoders: the element decodes nothing
inline constexpr UINT ES_NO_DECODER = 0x2;         // DecodeElement: no element, or a type without a decoder

// Option bits of m_flags that the base class reads (the families read more).
enum ProtocolFlags : DWORD {
    PF_LOW_WORD_FIRST = 0x1,       // multi-word values least significant word first
    PF_MSB_FIRST = 0x2,            // line characters most significant bit first (no reversal)
    PF_NRZI = 0x400,               // NRZI line coding (SDLC families)
    PF_INVERT_DATA = 0x2000,       // line bits are complemented
    PF_MSB_POINTS = 0x10000,       // bit-split point values from the most significant end
    PF_NEED_FRAME_END = 0x200000,  // bit-stream framing needs an explicit frame end
    PF_SWAP_HALVES = 0x400000,     // 32-bit analog values: exchange the 16-bit halves
    PF_SWAP_OCTETS = 0x800000,     // 32-bit analog values: exchange the octets of each half
};

// Bits of m_funcIndex above the 1-based element number of the function code.
enum FunctionIndexBits : LONG {
    FI_ELEMENT_MASK = 0x1F,
    FI_KEEP_ORDER = 0x20,        // the function-code value stays in frame order
    FI_RESPONSE_NO_CODE = 0x40,  // a response carries no function code of its own
    FI_REQUEST_NO_CODE = 0x80,   // a request carries no function code of its own
};

// Bits of "force_error" that the base classes test.
enum ForcedError : LONG {
    FE_PARITY = 0x1,
    FE_CHECK_CODE = 0x2,
    FE_FRAMING = 0x4,  // stop bits and idle fill
};

// Parity modes of m_parity (after the mapping of the "parity" setting).
enum ParityMode : LONG { PM_NONE = 0, PM_ODD = 1, PM_EVEN = 2, PM_MARK = 3, PM_SPACE = 4 };

// Point types (key part 4) of the base class.
enum PointType : LONG {
    PT_MCD = 0,
    PT_DI = 1,
    PT_DI2 = 2,
    PT_DO_STATUS = 3,  // "DOs"
    PT_AI = 4,
    PT_AO_STATUS = 5,  // "AOs"
    PT_PI = 6,
    PT_PI_FROZEN = 7,  // "PIc"
    PT_PO_STATUS = 8,  // "POs"
    PT_DO = 9,
    PT_AO = 10,
    PT_PO = 11,
    PT_DEADBAND = 12,  // "DB"
    PT_POINT = 13,     // a point of a POINTS element ("PT")
};

// Bits of a character record (and of a message span) for received characters.
enum CharacterErrorFlags : DWORD {
    CEF_PARITY = 0x1,
    CEF_FRAMING = 0x2,
    CEF_CHECK_CODE = 0x8,
    CEF_INCOMPLETE = 0x20,
    CEF_CHECK_CHARACTER = 0x80,  // the character belongs to the check code
};

// Display flag bits of a decoded value above its 16-bit display format.
inline constexpr DWORD kDisplayPointValue = 0x10000;   // a point value
inline constexpr DWORD kDisplayOwnIdentity = 0x20000;  // a point value with its own identity

// Bits of one stored character record.
inline constexpr int kCharRecordBits = 152;

// The longest frame the transmit path builds, in words (prefix and check code
// included). An exchange that would give more cannot be encoded; a file
// element is cut to what still fits.
inline constexpr int kMaxEncodedWords = 1 << 18;

// What ReadNextWord gives for one received word.
struct ReceivedWord {
    ULONGLONG raw = 0;        // the raw character of the record holding the word
    DWORD errorFlags = 0;     // that record's CharacterErrorFlags
    DWORD word = 0;           // the word, masked to the word size
    int lastWord = 0;         // 1 for the last word of its character (left as is otherwise)
    int valid = 0;            // 1 for a word; families return 0 for characters without one
    int wordInCharacter = 0;  // word index modulo words per character
    int wordsPerCharacter = 0;
};

// The octets of stored record `record`; null when it is not all there.
inline const BYTE* StoredRecord(const CQorBitArray& records, int record) {
    static_assert(kCharRecordBits % 8 == 0, "records start on an octet");
    if (record < 0) return nullptr;
    // In 64 bits, so that no record index overflows it.
    const ULONGLONG recordByte = ULONGLONG(record) * (kCharRecordBits / 8);
    const LONG length = records.GetBitLength();
    if (length <= 0 || (recordByte * 8 + kCharRecordBits) > ULONGLONG(length)) return nullptr;
    return records.GetData() + recordByte;
}

// A record's data alone.
inline ULONGLONG RecordData(const BYTE* r) { return LoadLe64(r + 11); }

// A record's raw character, error flags and words per character into the
// word; its data returned.
inline ULONGLONG ReadRecordFields(const BYTE* r, ReceivedWord& word) {
    word.raw = LoadLe64(r);
    word.errorFlags = LoadLe16(r + 8);
    word.wordsPerCharacter = r[10];
    word.valid = 1;
    return RecordData(r);
}

// Record `index` read as a character of one word, as ReadNextWord reads it:
// the word is the character's data masked to `mask`. False (word left as
// it is) when the record is not all there.
inline bool ReadOneWordRecord(const CQorBitArray& records, int index, DWORD mask, ReceivedWord& word) {
    const BYTE* r = StoredRecord(records, index);
    if (!r) return false;
    word.word = static_cast<DWORD>(ReadRecordFields(r, word)) & mask;
    word.wordInCharacter = 0;
    word.lastWord = 1;
    return true;
}

// The words after the current one of a point field being taken in, read
// for TakeBits by the frame walk with the walk's own bookkeeping of each
// word. NextWord gives false, and reads nothing, when the next word is not
// there to be read straight away.
class PointWordSource {
public:
    virtual bool NextWord(DWORD& word) = 0;

protected:
    ~PointWordSource() = default;
};

// The arguments of the element decoders, in their order. The decoders read
// the inputs and write the outputs of one record.
struct ElementDecodeArgs {
    int functionCode = 0;
    DWORD word = 0;  // the current word
    const CKTExchange* exchange = nullptr;
    const CKTExchangeElement* element = nullptr;
    int elementNumber = 0;                // position of the element within its direction
    int repetition = 0;                   // repetition number
    int wordsTaken = 0;                   // words already taken for this element
    int item = 0;                         // the point's index within its element (repetition)
    int valuePosition = 0;                // in/out: where the value goes into the message's values
    ComponentList* components = nullptr;  // DecodeElement, DecodeConstant and DecodeOptional
    ValueList* values = nullptr;          // in/out: the frame's parameter values
    CQorTypeData value;                   // out: the decoded value
    PointKey key;                         // out: its point
    int kind = 0;                         // out: the element type that produced it
    DWORD displayFlags = 0;               // in/out: display format | kDisplay* bits
};

// The arguments of the element encoders, in their order.
struct ElementEncodeArgs {
    CQorBitArray* wordBuffer = nullptr;  // EncodeElement only
    int functionCode = 0;
    LONG elementValue = 0;
    WordList* words = nullptr;  // the frame encoded so far
    CKTExchange* exchange = nullptr;
    CKTExchangeElement* element = nullptr;
    int elementNumber = 0;
    int pointIndex = 0;           // the larger of the point's index in the element and the group's repetition
    int callNumber = 0;           // 0 on the first call for this point
    ValueList* values = nullptr;  // the exchange's parameter values
    ComponentList* components = nullptr;
    const ValueList* specialValues = nullptr;  // may be empty (the values of a request being answered)
    DWORD outWord = 0;                         // out: the word produced
};

// The arguments of the field formatters (the text is passed apart).
struct FieldFormatArgs {
    const CKTMessage* message = nullptr;
    int valueIndex = 0;
    int continuation = 0;  // 0 for the first line of a field
    CQorTypeData value;
    PointKey key;
    int kind = 0;  // the element type that produced the value
    int displayFormat = 0;
    const ComponentList* components = nullptr;  // FormatConstant
};

// ExpandPointValues: one point value and the lists that receive its points.
struct PointValueRecord {
    PointKey key;
    CQorTypeData value;
    std::vector<PointKey>* points = nullptr;
    std::vector<CQorTypeData>* values = nullptr;
};

// What the document hands to a runner: its component list, exchange list and
// the lock guarding it, its line counters and three of its dictionaries.
// Nothing is owned.
struct RunnerArgs {
    ComponentList* components = nullptr;
    ExchangeList* exchanges = nullptr;
    CQorCriticalSection* exchangeLock = nullptr;
    LineStatistics* statistics = nullptr;
    CKTDict* settings = nullptr;
    CKTDict* protocolOptions = nullptr;
    CKTDict* pointInfo = nullptr;
    // The run state the ports record their frames in; null: the process's.
    CKTRunState* runState = nullptr;
};

// The captions of the base class, loaded from the string table, plus the
// separator that joins the pieces of a text.
struct ProtocolCaptions {
    CString security;  // check field
    CString parityFrame;
    CString parity;
    CString frame;
    CString unknownRequest;
    CString unknownResponse;
    CString group;
    CString ai, pi, piFrozen, di, di2, mcd, pt, sts, chg;
    CString ao, po, do_, aoStatus, poStatus, doStatus, deadband;
    CString tripped, closed;
    CString seconds;
    CString responseTimeout, badResponse, requestTimeout;
    CString name, raw, value, quality, time, limits;
    CString separator = " ";

    // Loads every caption but the separator from the string table.
    void Load();
};

// The configuration and run-time state of a protocol object: everything of
// it that a copy takes over as it is.
struct ProtocolData {
    // ---- configuration (Configure)
    // Key and dictionary in brackets: P protocol defaults, I point information,
    // S settings.

    LONG m_protocol = 0;            // "protocol" (S): the document's protocol id
    LONG m_perDi = 8;               // "per_di" (I): bits per digital field
    LONG m_perAi = 12;              // "per_ai" (I): bits per analog value
    LONG m_perPi = 16;              // "per_pi" (I): bits per pulse value
    LONG m_perMcd = 16;             // "per_mcd" (I): bits per MCD field
    LONG m_mcdBitOffset = 0;        // "MCD_bitoff" (P): distance of state and change bit; sign: which is which
    LONG m_firstDiPoint = 0;        // "num_of_1st_di_pt" (P)
    LONG m_firstMcdPoint = 0;       // "num_of_1st_mcd_pt" (P)
    LONG m_firstAiPoint = 0;        // "num_of_1st_ai_pt" (P)
    LONG m_firstPiPoint = 0;        // "num_of_1st_pi_pt" (P)
    LONG m_firstCtlPoint = 0;       // "num_of_1st_ctl_point" (P): offset of encoded point parameters
    LONG m_analogLow = -2048;       // "analog_low" (I): lower turning point of simulated ramps
    LONG m_analogHigh = 2047;       // "analog_high" (I): upper turning point; full scale
    LONG m_analogDeadband = 0;      // "analog_deadband" (S): kept for the families
    LONG m_pulseWrap = 65536;       // "pa_wrap" (I): simulated pulse counts wrap here
    LONG m_dspDi = 11;              // "dsp_di" (I): display format of digital fields
    LONG m_dspMcd = 11;             // "dsp_mcd" (I)
    LONG m_dspAi = 1;               // "dsp_ai" (I)
    LONG m_dspPi = 14;              // "dsp_pi" (I)
    LONG m_dspPointId = 14;         // "dsp_pointid" (I): display format of point numbers
    LONG m_dataBits = 8;            // "data_bits" (P): data bits of a line character
    LONG m_startBits = 1;           // start bits of a line character
    LONG m_stopBits = 0;            // "stop" (P)
    LONG m_parity = PM_NONE;        // "parity" (P), mapped to a ParityMode
    BOOL m_checkParity = TRUE;      // a received parity bit is compared
    LONG m_wordSize = 8;            // "per_entity" (P): bits per frame word
    LONG m_knownHeaderLength = 0;   // "max_know_len" (P): leading words that must match (0: the first decides)
    LONG m_lenLoc = 0;              // "len_loc" (P): words up to and including the length field; -1 none
    LONG m_lenWords = 0;            // "len_words" (P): words of the length field
    LONG m_lenBias = 0;             // "len_bias" (P): added to the length field's value
    LONG m_lenFactor = 1;           // "len_factor" (P): multiplies the length field's value
    LONG m_funcIndex = 0;           // "func_index" (P): FunctionIndexBits
    DWORD m_funcMask = 0xFFFFFFFF;  // "func_mask" (P): applied to the function-code word
    LONG m_requestFunction = 0;     // run time: function code of the last request
    LONG m_responseFunction = 0;    // run time: function code of the last response
    DWORD m_flags = 0;              // "flags" (P): ProtocolFlags and family bits
    DWORD m_flags2 = 0;             // "flags2" (P): read by the families
    LONG m_protUnique = 0;          // "prot_unique" (P): variant number, read by the families
    LONG m_aiType = 0;              // "ai_type" (P): coding of analog fields
    LONG m_piType = 7;              // "pi_type" (P): coding of pulse fields
    LONG m_bcdDigitBits = 4;        // bits per BCD digit
    LONG m_aiChoices = 0;           // "ai_choices" (S): 0 volts, else milliamperes
    LONG m_analogTypeLimit = 1;     // "analogTypeLimit" (S): scaling limit of analog values
    ValueList m_specialDefaults;    // "spcl_def" (S, passed apart): default of each parameter
    LONG m_pointSpcl = 3;           // "point_spcl" (P): parameter number of the point number
    LONG m_valueSpcl = 4;           // "value_spcl" (P): of the data value
    LONG m_controlSpcl = 0;         // "control_spcl" (P): of the control code
    LONG m_startSpcl = 5;           // "start_spcl" (P): of the start point
    LONG m_ptHeaderMask = 317;      // "pt_header_mask" (P): point-list columns shown
    LONG m_forceError = 0;          // "force_error" (S): ForcedError bits; negative = at random
    // "rtu_year", "rtu_month", "rtu_day", "rtu_hour", "rtu_minute",
    // "rtu_second", "rtu_msec" (S): the simulated RTU clock; -1 = the PC clock.
    enum RtuClockField { RC_YEAR, RC_MONTH, RC_DAY, RC_HOUR, RC_MINUTE, RC_SECOND, RC_MSEC, RC_FIELDS };
    std::array<SHORT, RC_FIELDS> m_rtuClock{-1, -1, -1, -1, -1, -1, -1};
    LONG m_rawFormat = 3;                // "raw_format" (S): radix of raw character text
    ValueList m_responseTimeouts{2000};  // "resp_time" (S) into entry 0: response time-outs, ms

    // ---- run-time state

    LONG m_pendingDisplay = 1;      // display flag of the pending request's exchange
    BOOL m_requestPending = FALSE;  // a request waits for its response
    BOOL m_badResponse = FALSE;     // the pending request got a wrong answer
    ValueList m_pendingValues;      // parameter values of the pending request
    // Constants match by the base rule, (word ^ value) & match mask == 0:
    // matching may then turn an exchange down on its leading constants
    // without walking it. False for a family with its own MatchElement or
    // MatchConstant.
    bool m_plainConstantMatch = true;
    // Words are read as the base ReadNextWord reads them: the frame walk
    // then reads records of one word per character in place. False for a
    // family with its own ReadNextWord.
    bool m_plainWordRecords = true;
    // The frame walk takes its shortcuts for the common case. Turned off
    // only to hold the shortcuts against the general walk.
    bool m_walkShortcuts = true;
    // CheckFrame answers FS_MORE_DATA, asking for this many records, for any
    // frame that holds fewer: a port that takes data in blocks may store
    // this many of a new frame before it first asks.
    int m_firstLookRecords = 1;
    // See SetTimeoutTime.
    const CQorDateTime* m_timeoutTime = nullptr;
    // Per frame being decoded or encoded:
    CKTComponent m_adjustedComponent;  // AdjustedComponent's copy
    int m_wordCursor = 0;              // index of the next word
    int m_digitalCount = 0;            // digital bits taken
    int m_mcdCount = 0;                // MCD points taken
    int m_analogCount = 0;             // analog points taken
    int m_pulseCount = 0;              // pulse points taken
    int m_componentCursor = 0;         // parameter of a constant being decoded
    CBitAccumulator m_accumulator;     // unit = word size, order = PF_LOW_WORD_FIRST
    CQorBitArray m_wordBuffer;         // the frame being transmitted, word-size bits per word
    // Receive side, per frame being decoded or matched.
    struct ReceiveState {
        PointKey pointId;         // identity of the points being decoded (FillPointId)
        bool offerTaken = false;  // TakeBits: the word offered is in the accumulator
        bool takeCalled = false;  // TakeBits ran for the word offered
        // While the frame walk calls a point decoder of a family that takes
        // a point's words together: the further words of the field, for
        // TakeBits to read without a decoder call per word. Null otherwise.
        PointWordSource* pointWords = nullptr;
        // The words CheckFrame matches the exchanges against, each read once
        // per call: by word index, the word and the index after it (0: not
        // read yet). Kept only while CheckFrame runs on `matchRecords`.
        const CQorBitArray* matchRecords = nullptr;
        std::vector<ReceivedWord> matchWords;
        std::vector<int> matchNext;
        // The words from leadStart on that matching compares (words that
        // are words, check characters passed over), each with the index
        // after it; kept, like the words above, for one CheckFrame call.
        static constexpr size_t kMaxLeadWords = 64;
        int leadStart = -1;
        int leadCursor = 0;
        size_t leadCount = 0;
        std::array<DWORD, kMaxLeadWords> leadWords{};
        std::array<int, kMaxLeadWords> leadNext{};
        // The lead view of an exchange matched from a later element.
        ExchangeLeadView leadScratch;
    } m_receive;

    ProtocolCaptions m_captions;
    CaptionMap m_fieldCaptions;  // element type -> caption of the point fields

    const ExchangeList* m_exchanges = nullptr;  // the document's exchange list, not owned
    DWORD m_openParameters = 0;                 // parameters matching leaves open (SetMatchAnyStation)
    std::minstd_rand m_random;                  // error injection
    CString m_transmitNotice;                   // what the last encoding has to tell the user
    // While a port frames or decodes a frame it transmitted: the exchange
    // that sent it (the frame belongs to it, whatever else of the list it
    // would match); null for a frame of the line.
    CKTExchange* m_sentExchange = nullptr;
};

// The check-code settings of a protocol-defaults dictionary ("flags",
// "security_init", "poly", "security_high_1st"); absent keys stay unset.
SecuritySettings SecuritySettingsFromDict(const CKTDict& protocolDefaults);

// ---- the protocol object ---------------------------------------------------------

class CProtocol : public ProtocolData {
public:
    // Sets the defaults, creates the containers and the time-out event, seeds
    // the error-injection generator with the time, loads the captions and the
    // field captions and puts 2000 ms into the response time-out list. The
    // check-code object is created by the protocol class's constructor.
    CProtocol();
    // Copies the configuration and state, the captions, the word buffer and
    // a copy of the check-code object; the time-out event stays the object's
    // own.
    CProtocol(const CProtocol& other);
    CProtocol& operator=(const CProtocol& other);

    // ======== virtual interface, in its fixed order ========

    virtual ~CProtocol();

    // Reads the settings (below). Arguments: the protocol defaults
    // ("protocol_defaults"), the protocol options (not read by the base), the
    // point information ("point_info"), the document settings and the default
    // value of each exchange parameter. A key that is absent keeps the field's
    // current value. Overrides call it first.
    virtual void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                           const CKTDict& settings, const ValueList& specialDefaults);
    // 0 for a serial protocol; a network protocol returns its TCP/UDP port.
    virtual int GetConnectionPort();
    // Clears request pending and bad response; called before every run.
    virtual void ResetLinkState();
    // Resets the receive state of channel 0 or 1 (nothing in the base). The
    // ports call it when their thread starts and after each frame.
    virtual void ResetChannel(int channel);
    // A port saw a line signal of the channel change (nothing in the base).
    virtual void OnLineSignalChange(int channel, int signalState);

    // -- receive path: framing and decoding
    // Frame test on raw line bits: extracts characters into the frame's
    // character records, then CheckFrame. Status and, for FS_MORE_DATA, the
    // octets still needed in length.
    virtual FrameStatus CheckBitStreamFrame(FrameState& frame, BOOL& frameEnd, const ExchangeList* exchanges,
                                            ComponentList& components, int& direction, CKTExchange*& exchange,
                                            int& elementIndex, int& length);
    // Frame test on stored character records: finds the exchange the frame
    // belongs to (best match score, first in the list on a tie). Without an
    // exchange list FS_UNKNOWN.
    virtual FrameStatus CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges,
                                   ComponentList& components, int& direction, CKTExchange*& exchange, int& elementIndex,
                                   int& length);
    // For input that comes in packets: how many of the `count` octets at
    // `bytes` come before the first place where a frame of the protocol may
    // begin (count when none may; a start cut off by the end of the octets
    // counts as a place). The octets before it are no frame and are shown
    // as one frame in error. -1 (the base) when the protocol cannot tell a
    // frame's start from its octets.
    virtual int HuntFrameStart(const BYTE* bytes, int count) const;
    // For input that comes in packets: the octets of the frame that begins at
    // `bytes`, when its first `count` octets tell them and the frame check,
    // after its first look (m_firstLookRecords), would ask for just that
    // many; 0 (the base) when they do not. The port then takes the frame's
    // octets in together instead of looking at its head first.
    virtual int FrameLengthAhead(const BYTE* bytes, int count) const;
    // CheckFrame for a frame whose end will never come (the capture kept
    // only its start): the exchange its octets so far match. The base is
    // CheckFrame; a family that matches only whole frames matches what
    // there is.
    virtual FrameStatus CheckCutFrame(const CQorBitArray& records, const ExchangeList* exchanges,
                                      ComponentList& components, int& direction, CKTExchange*& exchange,
                                      int& elementIndex, int& length);
    // Decodes a frame held as raw line bits (extraction, then DecodeFrame).
    virtual FrameStatus DecodeBitStreamFrame(FrameState& frame, BOOL complete, CKTExchange*& exchange,
                                             int& elementIndex, ComponentList& components, int direction,
                                             CKTMessage& message, DWORD& errorFlags, int& length);
    // Decodes the stored characters of a frame into the message's spans and
    // values, element by element of the exchange.
    virtual FrameStatus DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange,
                                    int& elementIndex, ComponentList& components, int direction, CKTMessage& message,
                                    DWORD& errorFlags, int& length);

    // -- pending request
    // Pending-request bookkeeping after each decoded message. Hands out the
    // response time-outs (ms, one per timer slot) with one event per slot to
    // arm (TimeoutEvents), so that the monitor tells which slot ran out, and
    // the time-out messages of requests that got no answer. The state of the
    // pending request after the message.
    virtual PendingRequest TrackExchange(CKTMessage& message, CKTExchange* exchange, int elementIndex,
                                         MessageList& timeoutMessages, ValueList& timeouts, TimeoutEventList& events,
                                         const ValueList& values);
    // The response time-out of timer slot `kind` expired: adds the pending
    // request's time-out message and returns to idle.
    virtual void ExpirePendingRequest(int kind, MessageList& timeoutMessages, const ValueList& values);

    // -- transmit path
    // Encodes one direction of the exchange from the element index and writes
    // it as line characters into lineBits. 0, or the encoder's failure.
    virtual int TransmitFrame(CQorBitArray& lineBits, CKTExchange& exchange, int& elementIndex,
                              ComponentList& components, const ValueList& specialValues, int direction);
    // Encodes the words of one direction of an exchange into the word buffer;
    // the element index advances past the elements used. 0 ok, 1 failure.
    virtual int EncodeExchange(CQorBitArray& wordBuffer, CKTExchange& exchange, int& elementIndex,
                               ComponentList& components, const ValueList& specialValues, int direction);
    // Idle fill around a frame for the adapter's raw-bit ports.
    virtual void WriteFillBits(CQorBitArray& lineBits, int direction, int bitsBefore, int bitsAfter);

    // -- display of a message
    // Text of value `valueIndex` of the message, and how it is laid out
    // (FieldLayout::NoValue when there is no such value).
    virtual FieldLayout FormatField(CString& text, const CKTMessage& message, int valueIndex, int continuation,
                                    const ComponentList& components);
    // Raw text of one received character (span) with its error marks;
    // FieldLayout::NoValue when the message has no such span.
    virtual FieldLayout FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex);
    // Whether the family shows its characters as the base class does (the
    // raw value by FormatRawValue, then the error marks): the line view then
    // writes every character of a message through FormatSpanText without a
    // call through the family for each. A family that overrides
    // FormatRawCharacter says false.
    virtual bool PlainRawCharacters() const { return true; }
    // The base class's text of one character (FormatRawCharacter's).
    FieldLayout FormatSpanText(CString& text, const MessageSpan& span);
    // Whether FormatSpanText shows a plain octet (IsPlainOctet) as its two
    // hexadecimal digits and nothing more: raw characters in the default
    // radix, words of 5 to 8 bits. The line view then writes such a
    // character itself (WriteHexOctet), without the call for each.
    bool ShowsPlainOctetsInHex() const;
    // A span of one octet without error marks.
    static bool IsPlainOctet(const MessageSpan& span) {
        return span.rawHigh == 0 && static_cast<DWORD>(span.rawLow) <= 0xFF &&
               (span.flags & (CEF_PARITY | CEF_FRAMING | CEF_CHECK_CODE)) == 0;
    }
    // The two hexadecimal digits of an octet ("%02X"); a text of two
    // characters (the one a line view kept from its character before) takes
    // them in place.
    static void WriteHexOctet(CString& text, BYTE octet) {
        const char high = "0123456789ABCDEF"[octet >> 4];
        const char low = "0123456789ABCDEF"[octet & 15];
        std::string& out = text.str();
        if (out.size() == 2) {
            out[0] = high;
            out[1] = low;
        } else {
            out.assign({high, low});
        }
    }

    // -- character records
    // Appends a 152-bit character record at the position (advanced). 1.
    virtual int StoreCharRecord(CQorBitArray& records, UINT& position, DWORD rawLow, DWORD rawHigh, DWORD errorFlags,
                                int wordsPerCharacter, DWORD dataLow, DWORD dataHigh);
    // A record for each of count plain bytes (raw and data the byte, one word
    // per character, no error), as StoreCharRecord would store them one by
    // one; the number stored. A protocol that overrides StoreCharRecord
    // overrides this too.
    virtual int StoreByteRecords(CQorBitArray& records, UINT& position, const BYTE* bytes, int count);
    // The next word of the stored characters; FALSE when its record is not
    // all there. The word index advances.
    virtual BOOL ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word);

    // -- kind of protocol
    virtual BOOL IsAsynchronous();     // 0; character protocols 1
    virtual BOOL IsSynchronousSdlc();  // 0; SDLC/HDLC protocols 1
    // 1: the master simulation requires an exchange marked for transmission.
    virtual BOOL NeedsTransmitExchange();

    // -- point identity
    // Splits a value that holds several points into one value per point.
    virtual void ExpandPointValues(PointValueRecord record);
    // Key parts 1, 3 and 5 from parameters 1, 2 and m_pointSpcl (1-based),
    // each when that component and that value exist and the component is
    // marked as identity.
    virtual void FillPointId(const ComponentList& components, const ValueList& values, PointKey& key);
    // The message's first value; -1 when it has none.
    virtual int GetMessageAddress(const CKTMessage& message);
    // The key with the next point number (part 5); an unset number stays unset.
    virtual PointKey NextPointId(const PointKey& key);
    // Caption of a key part (column headers, dialogs).
    virtual CString PointIdPartCaption(const ComponentList& components, int part);
    // Text of one key part in a display format: AppendPointIdPart's text.
    CString FormatPointIdPart(const PointKey& key, int part, int displayFormat);
    // The same put at the end of text (every point label of the line view
    // is made this way). A family's own texts go here; its fall-back is
    // its base class's AppendPointIdPart.
    virtual void AppendPointIdPart(CString& text, const PointKey& key, int part, int displayFormat);
    // Parses a value text (ParseValueText) into key part `part` (0-5); FALSE
    // when the text is not a value.
    virtual BOOL ParsePointIdPart(PointKey& key, int part, const CString& text);

    // -- value texts
    // The value of one parameter of a constant in a display format, put at
    // the end of text (every constant of the line view is shown this way).
    virtual void AppendComponentValue(CString& text, const CQorTypeData& value, int displayFormat);
    // The same as a text of its own.
    CString FormatComponentValue(const CQorTypeData& value, int displayFormat);
    // Formats 1-4, 14 and 16 as given, any other as 3 (hex).
    virtual void FormatGenericValue(CString& text, const CQorTypeData& value, int displayFormat);
    // Dispatch by point type: 0 MCD; 1, 2 digital; 3, 9 digital output;
    // 4, 12 analog; 5, 10 analog output; 6-8 pulse; 11 pulse output; others
    // generic.
    virtual void FormatPointValue(CString& text, int pointType, const CQorTypeData& value, int displayFormat);
    virtual void FormatAnalogValue(CString& text, const CQorTypeData& value, int displayFormat);
    virtual void FormatPulseValue(CString& text, const CQorTypeData& value, int displayFormat);
    virtual void FormatDigitalValue(CString& text, const CQorTypeData& value, int displayFormat);  // "%d"
    // Change bit, "-", state bit; or the display format.
    virtual void FormatMcdValue(CString& text, const CQorTypeData& value, int displayFormat);
    virtual void FormatAnalogOutputValue(CString& text, const CQorTypeData& value, int displayFormat);
    // "Tripped" when bit 0 is 1, else "Closed".
    virtual void FormatDigitalOutputValue(CString& text, const CQorTypeData& value, int displayFormat);
    virtual void FormatPulseOutputValue(CString& text, const CQorTypeData& value, int displayFormat);

    // -- groups and point types
    virtual CaptionMap GetGroupNames();                                         // empty
    virtual CString GroupName(int groupCode);                                   // "Group"
    virtual const CString& PointTypeName(int pointType);                        // short name: "AI", "DI" ...
    virtual CString PointTypeCaption(const CString& shortName, int pointType);  // the short name
    virtual void FormatRtuText(CString& text, const PointKey& key);             // key part 1
    virtual void FormatGroupText(CString& text, const PointKey& key);           // group name and number
    virtual void FormatPointText(CString& text, const PointKey& key);           // type name and point number
    // Label of `count` points from the key's point number on.
    virtual void FormatPointRange(CString& text, const PointKey& key, int count);
    virtual LONG GroupFromName(const CString& name);      // NOT_SET (no group)
    virtual LONG PointTypeFromName(const CString& name);  // inverse of PointTypeName

    // -- value parsing (ParseValueText syntax); FALSE when the text is not a value
    virtual BOOL ParseGenericValue(CQorTypeData& value, const CString& text);
    // Dispatch by point type, grouped as FormatPointValue.
    virtual BOOL ParsePointValue(CQorTypeData& value, const CString& text, int pointType);
    virtual BOOL ParseAnalogValue(CQorTypeData& value, const CString& text);
    virtual BOOL ParsePulseValue(CQorTypeData& value, const CString& text);
    virtual BOOL ParseDigitalValue(CQorTypeData& value, const CString& text);
    // "a-b" gives (a << 32) | b as a 64-bit unsigned value; a text without
    // "-" is one value.
    virtual BOOL ParseMcdValue(CQorTypeData& value, const CString& text);
    virtual BOOL ParseAnalogOutputValue(CQorTypeData& value, const CString& text);
    // A value, or "Closed" (0) or "Tripped" (1).
    virtual BOOL ParseDigitalOutputValue(CQorTypeData& value, const CString& text);
    virtual BOOL ParsePulseOutputValue(CQorTypeData& value, const CString& text);

    // -- time stamps and annotations
    // Time-stamp text of the value by its TimeStampKind; empty without a
    // valid stamp. timeFormat non-zero appends the time quality.
    virtual void FormatTimestamp(CString& text, const CQorTypeData& value, int timeFormat);
    virtual void FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key);  // empty
    // Nothing calls it; nothing in the base.
    virtual void ReservedHook(int first, int second);
    virtual void FormatTimeQuality(CString& text, const CQorTypeData& value);  // empty

    // -- runners and exchanges of the protocol family. The runner is new and
    // owned by the caller.
    virtual std::unique_ptr<CKTMasterSim> CreateMasterSim(const RunnerArgs& args);
    virtual std::unique_ptr<CKTMasterSend> CreateMasterSend(const RunnerArgs& args);
    virtual std::unique_ptr<CKTMasterControl> CreateMasterControl(const RunnerArgs& args);
    virtual std::unique_ptr<CKTRTUSim> CreateRtuSim(const RunnerArgs& args);
    virtual std::unique_ptr<CKTExchange> CreateExchange();
    virtual std::unique_ptr<CKTExchange> CloneExchange(const CKTExchange& exchange);
    // From a record of the document or template file, with valueCount unset
    // parameter values (the number of special components).
    virtual std::unique_ptr<CKTExchange> CreateExchangeFromDict(const CKTDict& record, int valueCount);

    // -- the point, value and control parameters of an exchange
    // Value m_pointSpcl of the exchange, its special default when unset;
    // NOT_SET when m_pointSpcl is 0.
    virtual LONG GetPointParam(const CKTExchange& exchange);
    virtual void SetPointParam(CKTExchange& exchange, LONG value);  // nothing when m_pointSpcl is 0
    virtual LONG GetValueParam(const CKTExchange& exchange);        // NOT_SET when m_valueSpcl is 0
    virtual void SetValueParam(CKTExchange& exchange, LONG value);
    virtual LONG GetControlParam(const CKTExchange& exchange);  // NOT_SET when m_controlSpcl is 0
    virtual void SetControlParam(CKTExchange& exchange, LONG value);
    // The control component's name (controlValue -1), or the part of that
    // name the value selects; empty when m_controlSpcl is 0. The exchange
    // being controlled (or null) lets a protocol name the states by the
    // exchange's kind of control.
    virtual CString ControlParamText(int controlValue, const ComponentList& components, const CKTExchange* exchange);

    // The protocol's settings pages; none in the base.
    virtual PropertyPageList GetPropertyPages();

    // -- time-out notices
    // "Response Timeout" (kind 1), or "Bad Response" (kind 4) after a wrong
    // answer: channel 1, error flags 16, the given values and display flag.
    // Stamped with the time-out time.
    virtual std::unique_ptr<CKTMessage> MakeTimeoutMessage(int kind, const ValueList& values, int displayFlag);
    // "Request Timeout" (kind 1): a frame could not be sent.
    virtual std::unique_ptr<CKTMessage> MakeRequestTimeoutMessage();
    // The time the notices are stamped with: the clock's when null (the
    // default), else the given time (a time-out running on a capture's time).
    // The caller keeps the time alive until it sets null again.
    void SetTimeoutTime(const CQorDateTime* time) { m_timeoutTime = time; }
    CQorDateTime TimeoutTime() const;

    // Fill characters written between frames; both 0xFF.
    virtual void GetFillPattern(int direction, int& first, int& second);
    virtual int GetPointHeaderMask();  // m_ptHeaderMask
    // Caption of the point-list column that the mask selects.
    virtual CString PointIdHeader(const ComponentList& components, int columnMask);

    // -- number coding
    // Packed BCD to binary, at most `digits` digits (0: all 16).
    virtual ULONGLONG BcdToBinary(ULONGLONG value, int digits);
    // Binary to packed BCD, at most `digits` digits (0: all 16).
    virtual ULONGLONG BinaryToBcd(ULONGLONG value, int digits);
    // Data + start + stop bits, + 1 when a parity mode is set.
    virtual int GetCharacterBits();
    // Words held by the given bits of character records; the inverse below
    // gives the first record bit of a word index. Both count
    // WordsPerCharacter() words in each record.
    int WordCountFromRecordBits(int recordBits) const {
        return recordBits <= 0 ? 0 : WordsPerCharacter() * (recordBits / kCharRecordBits);
    }
    // Words held by the stored character records.
    int StoredWordCount(const CQorBitArray& records) const { return WordCountFromRecordBits(records.GetBitLength()); }
    int RecordBitsFromWordIndex(int wordIndex) const {
        if (wordIndex < 0) return -1;
        const int perCharacter = WordsPerCharacter();
        return (perCharacter == 1 ? wordIndex : wordIndex / perCharacter) * kCharRecordBits;
    }
    // Analog raw field to number by m_aiType.
    virtual LONGLONG DecodeSignedValue(ULONGLONG raw);
    // Float for m_aiType 9, else DecodeSignedValue.
    virtual void DecodeAnalogValue(ULONGLONG raw, CQorTypeData& value);
    virtual ULONGLONG DecodePulseRaw(ULONGLONG raw);       // by m_piType
    virtual ULONGLONG EncodeSignedValue(LONGLONG number);  // inverse of DecodeSignedValue
    virtual ULONGLONG EncodePulseRaw(ULONGLONG number);    // BCD for m_piType 5
    // Component bits to value (also returned).
    virtual LONGLONG DecodeComponentValue(CQorTypeData& value, int direction, int component, ULONGLONG raw, DWORD mask,
                                          int format);
    // Value to component bits.
    virtual DWORD EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask, int format);

    // -- check code
    virtual int GetCheckCodeSize();  // check words of the check-code object; 0 without one
    // The check value over words[from] to the end of the list; 0 (FALSE)
    // without a check-code object.
    virtual BOOL ComputeCheckCode(const WordList& words, int from, int direction, DWORD& value);
    virtual CString CheckCodeName();  // "Security"
    // Words after the check code in a frame of that direction (check words
    // sent as text); 0.
    virtual int GetCheckCodeTextWidth(int direction);

    // -- raw line bits
    // Finds the start of a character in the line bits: FS_COMPLETE when
    // found (or a frame is under way), FS_UNKNOWN when not yet.
    virtual FrameStatus HuntStartBit(FrameState& frame, UINT& cursor);
    // Reads one character from the line bits at the cursor: FS_COMPLETE a
    // character, FS_ERROR a gap or end of frame, FS_UNKNOWN more bits needed.
    // state is a word the reader keeps between calls of one frame; frameEnd
    // tells that the port saw the frame end.
    virtual FrameStatus ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw,
                                         ULONGLONG& data, DWORD& errorFlags, DWORD& state, BOOL frameEnd);
    // Writes one word as a line character at the position. 0; non-zero stops
    // the emission.
    virtual int InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL last);
    // The word buffer as line characters.
    virtual void EmitWords(CQorBitArray& lineBits, int direction);
    // Line bits still needed to hold wordCount words.
    virtual int GetNeededBits(int wordCount, const FrameState& frame, int direction);

    // -- parameters of constants, matching
    // Lets a family change a component before it is matched, decoded or
    // encoded (nothing in the base).
    virtual void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                 int componentNumber, CKTComponent& component);
    // `stored` as AdjustComponent leaves it: a copy (without its name) kept
    // in the protocol (valid until the next call), so the per-word paths
    // allocate nothing for it; `stored` itself when AdjustsComponent says
    // that the family changes nothing. Callers read the placement (words,
    // mask, shifts, base, format, attributes), never the name.
    const CKTComponent& AdjustedComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                          int componentNumber, const CKTComponent& stored) {
        if (AdjustsComponent(direction, elementNumber, element, componentNumber))
            return AdjustedCopy(direction, elementNumber, element, componentNumber, stored);
#ifndef NDEBUG
        // Builds with checks hold the family's answer against its adjustment.
        CheckUnadjusted(direction, elementNumber, element, componentNumber, stored);
#endif
        return stored;
    }
    // AdjustedComponent's two ways: the adjusted copy, and the check (in
    // builds with checks) that the family indeed changes nothing.
    const CKTComponent& AdjustedCopy(int direction, int elementNumber, const CKTExchangeElement& element,
                                     int componentNumber, const CKTComponent& stored);
    void CheckUnadjusted(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         const CKTComponent& stored);
    // The message value, else the exchange value, else the special default
    // of parameter `componentNumber` (0-based), each when set; 0 when none.
    virtual LONG LookupParamValue(int componentNumber, const ValueList& messageValues, const ValueList& exchangeValues);
    // May correct the direction from the frame header (nothing in the base).
    virtual void GetFrameDirection(const CQorBitArray& records, int start, int& direction);
    // Start word of the frame; FrameStart::Found with start 0 in the base.
    virtual FrameStart FindFrameStart(const CQorBitArray& records, int direction, int& start);
    // Matches one direction of an exchange against the stored words:
    // FS_COMPLETE when it matches, FS_UNKNOWN when not, FS_MORE_DATA when
    // the words to tell have not come.
    virtual FrameStatus MatchExchangeElements(const CQorBitArray& records, int wordIndex, CKTExchange& exchange,
                                              int& elementIndex, int& score, ComponentList& components, int direction);
    // A family that overrides MatchElement or MatchConstant sets
    // m_plainConstantMatch to false (see there).
    virtual MatchResult MatchElement(DWORD word, const CKTExchange& exchange, int elementIndex, int elementNumber,
                                     int& score, const CKTExchangeElement& element);
    // Matched or NoMatch.
    virtual MatchResult MatchConstant(DWORD word, int elementNumber, const CKTExchange& exchange,
                                      const CKTExchangeElement& element, int& score);
    // What an exchange's leading constants say about the frame: it cannot
    // match (Rejected), it matches as the walk would (Matched, score set),
    // or the walk decides (Open). Used while m_plainConstantMatch holds.
    // The exchange's elements of the direction are taken from `from` on
    // (`first` gets the first of them); from element 0, what is derived
    // from the constants is kept with the exchange (its lead view).
    enum class LeadMatch { Open, Rejected, Matched };
    LeadMatch MatchLeadingConstants(const CQorBitArray& records, int wordIndex, CKTExchange& exchange, int from,
                                    int direction, int& first, int& score);
    // The lead view the exchange keeps of the direction (0 or 1), built
    // anew when the exchange or the header settings changed since.
    ExchangeLeadView& KeptLeadView(CKTExchange& exchange, int direction);
    // True when, for this frame, what MatchLeadingConstants says of an
    // exchange is what MatchExchangeElements would give: the exchange list
    // then walks only the exchanges the leading constants leave open. The
    // base: while m_plainConstantMatch holds. A family whose
    // MatchExchangeElements may take an exchange the base walk turns down
    // (or the reverse) returns false for the frames where it may.
    virtual bool LeadingConstantsDecide(const CQorBitArray& records, int start, int direction);
    // The word at `index` as ReadNextWord gives it, `index` moved past it;
    // while CheckFrame runs each word is read once and kept for every
    // exchange that looks at it (valid until the next read), otherwise it is
    // read into `scratch`. Null when the word has not come.
    const ReceivedWord* ReadMatchWord(const CQorBitArray& records, int& index, ReceivedWord& scratch);
    // Follows a LINK element: CheckFrame against the linked exchange alone.
    virtual FrameStatus MatchLinkedExchange(const CQorBitArray& records, const ExchangeList* exchanges,
                                            ComponentList& components, int& direction, CKTExchange*& exchange,
                                            int& elementIndex, int& length, const CKTExchangeElement& link);
    // The parameters (one bit per index) that name the station a frame is
    // for or from. While the line is only watched they are not compared, so
    // that the frames of every station match the exchanges and show the
    // station they name; a simulation keeps its own station. None in the
    // base.
    virtual DWORD StationParameters();
    // Leaves the station parameters open (or compares them again); true
    // when that changed, and the exchanges' match masks must be prepared
    // anew.
    bool SetMatchAnyStation(bool on);
    bool MatchesAnyStation() const { return m_openParameters != 0; }

    // Pairing of responses with requests where several requests may be
    // outstanding and each response names its own (a transaction number).
    // The base pairs a response with the last request and keeps nothing.
    struct PairedRequest {
        CKTExchange* exchange = nullptr;  // the request's exchange
        int element = 0;                  // where its response starts
        LONG function = NOT_SET;          // the request's function code
        ValueList values;                 // the request's parameter values
    };
    // A response is paired only with a request of its own connection
    // (StreamKey): masters that poll one station on connections of their
    // own each count their transactions, and use the same numbers.
    using StreamKey = ::StreamKey;
    // A request frame was decoded (its message, exchange and the element
    // after it) on the given connection.
    virtual void NoteRequest(const CKTMessage& message, CKTExchange* exchange, int element, const StreamKey& stream);
    // For a response frame whose first words are stored: whether the
    // protocol pairs it by what it holds (false: with the last request).
    // When it does, found says whether its request was seen on the same
    // connection and, if so, request holds it (taken out of the outstanding
    // ones). Outstanding requests are forgotten by ResetLinkState.
    virtual bool FindRequest(const CQorBitArray& records, const StreamKey& stream, bool& found, PairedRequest& request);
    // For an object whose frames a copy decodes (CopyForConnections), as
    // the copy's frames are handed on: a response of the connection came, so
    // its request (the one of the response's transaction) is answered.
    virtual void NoteAnswered(const CKTMessage& response, const StreamKey& stream) {}

    // A copy that decodes the frames of some of the connections a capture
    // port watches, on a thread of its own, beside this object and its other
    // copies: configured as this object is, with decoding state of its own.
    // Null for a protocol whose frames of one connection are read with what
    // another connection's frames left behind, or that has not been looked
    // at for it: its frames are all decoded on one thread.
    virtual std::unique_ptr<CProtocol> CopyForConnections() const { return nullptr; }

    // Computes the match masks of an exchange's constants.
    virtual void PrepareExchange(CKTExchange& exchange, ComponentList& components);
    // PrepareExchange for an exchange changed since it was last prepared.
    void PrepareChangedExchange(CKTExchange& exchange, ComponentList& components);
    // Brings what matching keeps on each exchange up to date, as matching
    // would on first use: the match masks of an exchange that changed and
    // the views of its leading constants in both directions. Copies that
    // match frames on threads of their own (CopyForConnections) then only
    // read the exchanges.
    void PrepareExchangesForMatching(const ExchangeList& exchanges, ComponentList& components);
    // ComputeMatchMask for a constant: 1; 0 for any other element.
    virtual int PrepareElementMatch(int direction, int elementNumber, CKTExchangeElement& element,
                                    ComponentList& components, const ValueList& values, const ValueList& specialValues);
    virtual void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                  ComponentList& components, const ValueList& values, const ValueList& specialValues);
    // Expected frame length in words from the length field.
    virtual FrameStatus GetFrameLength(const CQorBitArray& records, BOOL& complete, int start, CKTExchange* exchange,
                                       ComponentList& components, const ValueList& values, int direction,
                                       CKTMessage& message, int& length);
    // Checks the received check words against the check over words[from..].
    virtual FrameStatus VerifyCheckCode(const CQorBitArray& records, int& wordIndex, DWORD& errorFlags,
                                        CKTMessage& message, WordList& words, int from, int direction);
    // Checks the words after the check code; FS_COMPLETE (nothing to check).
    virtual FrameStatus CheckFrameTrailer(const CQorBitArray& records, int wordIndex, DWORD& errorFlags,
                                          CKTMessage& message, int from, int direction);
    // Extra words taken by a field before the check code; 0.
    virtual int GetTrailerStatus(const CKTExchangeElement& element, const CKTExchange& exchange);
    // Number of the first point of a point element; the setting passed in.
    virtual int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                                    const CKTExchangeElement& element, int elementNumber, int repetition,
                                    const ValueList& values);

    // -- element decoders (ElementDecodeArgs; bit-accumulator status words)
    virtual UINT DecodeElement(ElementDecodeArgs& a);              // dispatch by element type
    virtual UINT DecodeConstant(ElementDecodeArgs& a);             // CONSTANT, FILLIN
    virtual UINT DecodeOptional(ElementDecodeArgs& a);             // OPTIONAL, OPTIONAL_ID
    virtual UINT DecodeData(ElementDecodeArgs& a);                 // DATA
    virtual UINT DecodeAnalogPoints(ElementDecodeArgs& a);         // ANALOG
    virtual UINT DecodePulsePoints(ElementDecodeArgs& a);          // PULSE
    virtual UINT DecodeDigitalPoints(ElementDecodeArgs& a);        // DIGITAL
    virtual UINT DecodeMcdPoints(ElementDecodeArgs& a);            // MCD
    virtual UINT DecodePointData(ElementDecodeArgs& a);            // POINTS
    virtual UINT DecodeAnalogException(ElementDecodeArgs& a);      // XANALOG = DecodeAnalogPoints
    virtual UINT DecodePulseException(ElementDecodeArgs& a);       // XPULSE = DecodePulsePoints
    virtual UINT DecodeDigitalException(ElementDecodeArgs& a);     // XDIGITAL = DecodeDigitalPoints
    virtual UINT DecodeSoeException(ElementDecodeArgs& a);         // SOE = DecodeDigitalPoints
    virtual UINT DecodeMcdException(ElementDecodeArgs& a);         // XMCD = DecodeMcdPoints
    virtual UINT DecodePointExceptionData(ElementDecodeArgs& a);   // EXCEPTION = DecodePointData
    virtual UINT DecodeDigitalControl(ElementDecodeArgs& a);       // DIGITAL_CTL: ES_NONE, nothing decoded
    virtual UINT DecodeAnalogControl(ElementDecodeArgs& a);        // ANALOG_CTL: ES_NONE
    virtual UINT DecodePulseControl(ElementDecodeArgs& a);         // PULSE_CTL: ES_NONE
    virtual UINT DecodeDateTime(ElementDecodeArgs& a);             // DATETIME: ES_NONE
    virtual UINT DecodeTimeDelay(ElementDecodeArgs& a);            // TIMEDELAY: ES_NONE
    virtual UINT DecodeAnalogDeadband(ElementDecodeArgs& a);       // DEADBAND: ES_NONE
    virtual UINT DecodeAnalogDeadbandPoint(ElementDecodeArgs& a);  // XDEADBAND: ES_NONE
    // BLOCK: the word as an unsigned value of word-size width; 0x8100.
    virtual UINT DecodeFile(ElementDecodeArgs& a);

    // -- frame building
    // Writes the frame length (the last parameter) into the length field of
    // the encoded words. length is the frame's words after the prefix, check
    // code included, less len_bias; the field counts units of len_factor
    // words (rounded up) and sits len_factor words per unit into the frame,
    // where GetFrameLength reads it. 0; 1 when the field lies outside the
    // frame.
    virtual int WriteLengthField(WordList& words, int length, int functionCode, int prefixWords, CKTExchange& exchange,
                                 const ValueList& values, ComponentList& components, const ValueList& specialValues,
                                 int direction);
    // Appends the check words over words[from..]. 0 ok, 1 failure.
    virtual int AppendCheckCode(WordList& words, int from, int direction);
    // Moves the simulated values of the exchange's elements.
    virtual void AdvanceExchangeValues(CKTExchange& exchange);
    // Number of prefix characters (and the character) sent before a frame; 0.
    virtual int GetFramePrefix(int direction, DWORD& character);
    // Characters after the check code (nothing in the base).
    virtual void WriteFrameSuffix(CQorBitArray& wordBuffer, UINT& position, int direction);
    // WriteWord of words[index]. 1; 0 when the index is outside the list.
    virtual int WriteListedWord(CQorBitArray& wordBuffer, UINT& position, const WordList& words, int index);
    // Writes one word of word-size bits at the position, least significant
    // bit first, growing the buffer when needed. 1; 0 when it cannot be
    // written.
    virtual int WriteWord(CQorBitArray& bits, UINT& position, DWORD word);
    // Reads `count` words into one value, word i at bit i x word size; a word
    // past the end reads 0. The position advances by the words read. 1.
    virtual int ReadWords(const CQorBitArray& bits, UINT& position, int count, ULONGLONG& value, int direction);
    // Point count of a REPEAT group computed from the parameters; 0 (unknown).
    virtual int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                              int elementNumber, int repetition, const ValueList& values,
                              const ComponentList& components, const ValueList& specialValues);
    // Points of the element's kind taken so far in this frame, at most limit.
    virtual int CurrentPointNumber(const CKTExchangeElement& element, int limit);

    // -- element encoders (ElementEncodeArgs; status words, 1 = failure)
    virtual UINT EncodeElement(ElementEncodeArgs& a);             // dispatch by element type
    virtual UINT EncodeConstant(ElementEncodeArgs& a);            // CONSTANT, OPTIONAL, FILLIN, OPTIONAL_ID
    virtual UINT EncodeData(ElementEncodeArgs& a);                // DATA
    virtual UINT EncodeAnalogPoints(ElementEncodeArgs& a);        // ANALOG
    virtual UINT EncodePulsePoints(ElementEncodeArgs& a);         // PULSE
    virtual UINT EncodeDigitalPoints(ElementEncodeArgs& a);       // DIGITAL
    virtual UINT EncodeMcdPoints(ElementEncodeArgs& a);           // MCD
    virtual UINT EncodePointData(ElementEncodeArgs& a);           // POINTS
    virtual UINT EncodeAnalogException(ElementEncodeArgs& a);     // XANALOG
    virtual UINT EncodePulseException(ElementEncodeArgs& a);      // XPULSE
    virtual UINT EncodeDigitalException(ElementEncodeArgs& a);    // XDIGITAL
    virtual UINT EncodeSoeException(ElementEncodeArgs& a);        // SOE = EncodeDigitalException
    virtual UINT EncodeMcdException(ElementEncodeArgs& a);        // XMCD
    virtual UINT EncodePointExceptionData(ElementEncodeArgs& a);  // EXCEPTION = EncodeAnalogException
    virtual UINT EncodeDigitalControl(ElementEncodeArgs& a);      // DIGITAL_CTL: 0, nothing written
    virtual UINT EncodeAnalogControl(ElementEncodeArgs& a);       // ANALOG_CTL: 0
    virtual UINT EncodePulseControl(ElementEncodeArgs& a);        // PULSE_CTL: 0
    // DATETIME: 0; the families write the clock, each field replaced by its
    // RTU clock override (m_rtuClock) when that is not -1.
    virtual UINT EncodeDateTime(ElementEncodeArgs& a);
    virtual UINT EncodeTimeDelay(ElementEncodeArgs& a);            // TIMEDELAY: 0
    virtual UINT EncodeAnalogDeadband(ElementEncodeArgs& a);       // DEADBAND: 0
    virtual UINT EncodeAnalogDeadbandPoint(ElementEncodeArgs& a);  // XDEADBAND: 0
    virtual UINT EncodeFile(ElementEncodeArgs& a);                 // BLOCK: words read from a file

    // -- field formatters (layout as FormatField)
    // Text of a value by m_rawFormat with bitCount bits.
    virtual void FormatRawValue(CString& text, ULONGLONG value, int bitCount);
    // CONSTANT, OPTIONAL, FILLIN, OPTIONAL_ID
    virtual FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f);
    virtual FieldLayout FormatData(CString& text, const FieldFormatArgs& f);                 // DATA
    virtual FieldLayout FormatAnalogPoints(CString& text, const FieldFormatArgs& f);         // ANALOG
    virtual FieldLayout FormatPulsePoints(CString& text, const FieldFormatArgs& f);          // PULSE
    virtual FieldLayout FormatDigitalPoints(CString& text, const FieldFormatArgs& f);        // DIGITAL
    virtual FieldLayout FormatMcdPoints(CString& text, const FieldFormatArgs& f);            // MCD
    virtual FieldLayout FormatPointData(CString& text, const FieldFormatArgs& f);            // POINTS
    virtual FieldLayout FormatAnalogException(CString& text, const FieldFormatArgs& f);      // = FormatAnalogPoints
    virtual FieldLayout FormatPulseException(CString& text, const FieldFormatArgs& f);       // = FormatPulsePoints
    virtual FieldLayout FormatDigitalException(CString& text, const FieldFormatArgs& f);     // XDIGITAL
    virtual FieldLayout FormatSoeException(CString& text, const FieldFormatArgs& f);         // = FormatDigitalException
    virtual FieldLayout FormatMcdException(CString& text, const FieldFormatArgs& f);         // XMCD
    virtual FieldLayout FormatPointExceptionData(CString& text, const FieldFormatArgs& f);   // = FormatPointData
    virtual FieldLayout FormatDigitalControl(CString& text, const FieldFormatArgs& f);       // = FormatDigitalException
    virtual FieldLayout FormatAnalogControl(CString& text, const FieldFormatArgs& f);        // = FormatAnalogPoints
    virtual FieldLayout FormatAnalogDeadband(CString& text, const FieldFormatArgs& f);       // DEADBAND
    virtual FieldLayout FormatAnalogDeadbandPoint(CString& text, const FieldFormatArgs& f);  // XDEADBAND
    virtual FieldLayout FormatPulseControl(CString& text, const FieldFormatArgs& f);         // = FormatPulsePoints
    // DATETIME: FormatTimestamp with time format 1.
    virtual FieldLayout FormatDateTime(CString& text, const FieldFormatArgs& f);
    // TIMEDELAY: "%s (%s)" of the value and "Seconds".
    virtual FieldLayout FormatTimeDelay(CString& text, const FieldFormatArgs& f);
    // BLOCK: " " and the value in hexadecimal.
    virtual FieldLayout FormatFile(CString& text, const FieldFormatArgs& f);

    // -- added after the fixed order
    // Whether AdjustComponent may change parameter componentNumber of the
    // element just now; false in the base. A family that overrides
    // AdjustComponent overrides this too, answering true at least whenever
    // its AdjustComponent changes something. AdjustedComponent hands out the
    // stored component itself, uncopied, when the answer is false.
    virtual bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                  int componentNumber);
    // The line time (us) of the message of a frame that the bit-stream port
    // cut from the raw line bits, asked as the frame ends. firstByteUs: the
    // time of the frame's first stored byte, that is of its data bit 7 (bit
    // i of the frame's line bits came (i - 7) bit times later on a clocked
    // line); bitTimeUs: one line bit. The base keeps firstByteUs.
    virtual LONGLONG FrameStartUs(const FrameState& frame, int direction, LONGLONG firstByteUs, DWORD bitTimeUs);

    // ======== helpers (not virtual) ========

    // Error injection: TRUE when mask & m_forceError is not 0 and, for a
    // negative m_forceError, a random draw modulo divisor is 0; for a positive
    // one, when repeat is 0.
    BOOL IsErrorForced(LONG mask, BOOL repeat, int divisor);
    // Fills map from {code, string id} rows up to the row whose id is 0,
    // loading each caption from the string table; a code already present
    // keeps its first caption.
    static void LoadCaptionMap(CaptionMap& map, std::span<const CaptionPair> table);
    // The caption of code in map (otherwise when it has none), and the code
    // whose caption is `caption` (NOT_SET when none is).
    static CString CaptionOf(const CaptionMap& map, LONGLONG code, const CString& otherwise = CString());
    static LONG CodeOfCaption(const CaptionMap& map, const CString& caption);
    // Parameter `index` (0-based): the message's value when set, else the
    // exchange's, else the special default, else 0. maskBits gets the number
    // of set bits of the component's mask (0 without the component).
    LONG GetParamValue(int index, const ValueList& exchangeValues, const ComponentList& components,
                       const ValueList& messageValues, int& maskBits);
    // Sets component `index`'s current word index (nothing when out of range).
    static void SetComponentWordIndex(ComponentList& components, int index, int wordIndex);
    // Character reads of the protocols that read a frame character by
    // character: FS_COMPLETE good, FS_ERROR a character error (or fewer
    // characters than asked remain), FS_UNKNOWN no more characters. Spans go
    // into the message, words into the word list; remaining counts down.
    FrameStatus ReadCharValue(const CQorBitArray& records, int& wordIndex, CKTMessage& message, WordList& words,
                              DWORD& errorFlags, int& remaining, ULONGLONG& value);
    FrameStatus ReadCharsValue(const CQorBitArray& records, int& wordIndex, CKTMessage& message, WordList& words,
                               DWORD& errorFlags, int& remaining, int count, ULONGLONG& value);
    // ReadCharsValue, then the value goes into the message as a DATA value
    // with key part 4 = pointType and display format 14.
    FrameStatus ReadCharsIntoMessage(const CQorBitArray& records, int& wordIndex, CKTMessage& message, WordList& words,
                                     DWORD& errorFlags, int& remaining, int count, int pointType);
    // 1 when the low 16 bits hold an odd number of one bits.
    static int Parity16(DWORD value);
    // Index of the lowest 0 bit of mask; 32 when there is none.
    static int FirstClearBit(DWORD mask);
    // Copies the word buffer of another protocol object.
    void AssignWordBuffer(const CProtocol& other);
    // The byte bit-reversed, unless m_flags has PF_MSB_FIRST.
    BYTE LineBitOrder(BYTE value) const;
    // The value complemented when m_flags has PF_INVERT_DATA.
    DWORD LineInvert(DWORD value) const;
    // An octet as its two hexadecimal digits ("0123456789ABCDEF"): the high
    // nibble's digit in bits 8-15, the low nibble's in bits 0-7.
    static WORD ByteToHexDigits(BYTE value);
    // The reverse, for the digits 0-9 and A-F; -1 when either is not one.
    static int HexDigitsToByte(WORD digits);
    // Protocol words in one character: data bits / word size, at least 1 (the
    // count the receive side stores in each character record).
    int WordsPerCharacter() const {
        // A word size that is not set holds a whole character in one word.
        return m_wordSize > 0 ? std::max(1, m_dataBits / WordBits()) : 1;
    }
    // Bits of one word: the word size, kept to 1-32.
    int WordBits() const { return std::clamp<LONG>(m_wordSize, 1, 32); }
    // The bits of one word.
    DWORD WordMask() const {
        const int bits = WordBits();
        return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    }
    // Records of one word per character may be read in place, as the base
    // ReadNextWord reads them, without the call: the family reads words the
    // base way and the shortcuts are on.
    bool ReadsWordRecordsInPlace() const { return m_walkShortcuts && m_plainWordRecords && WordsPerCharacter() == 1; }
    // ReadNextWord, read in place where ReadsWordRecordsInPlace allows it.
    BOOL ReadWordAt(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) {
        if (!ReadsWordRecordsInPlace()) return ReadNextWord(records, wordIndex, word);
        if (!ReadOneWordRecord(records, wordIndex, WordMask(), word)) return FALSE;
        ++wordIndex;
        return TRUE;
    }
    // Element number (0-based, within its direction) of the function-code
    // element; -1 when func_index names none.
    int FunctionElementNumber() const { return static_cast<int>(m_funcIndex & FI_ELEMENT_MASK) - 1; }
    // A field of `bits` bits through the bit accumulator, for the point
    // decoders. Unlike a bare CBitAccumulator::GetBits it never takes the
    // same word in twice and says whether the word offered was used, so the
    // frame walk neither loses nor repeats words when field and word widths
    // do not divide each other: BA_MORE_INPUT asks for the next word when
    // this one is in already; ES_SKIP for a field of no width. Inline: the
    // point decoders call it for every word.
    UINT TakeBits(UINT bits, DWORD word, ULONGLONG& field) {
        m_receive.takeCalled = true;
        if (bits - 1 > 63 || m_accumulator.m_unitBits - 1 > 63)
            return ES_SKIP;  // a field of no width (or above 64 bits): the element gives nothing
        const bool wanted = m_accumulator.m_bitCount < bits;
        if (wanted && m_receive.offerTaken) return BA_MORE_INPUT;  // this word is in already: the next one
        UINT status = m_accumulator.GetBits(bits, word, &field);
        if (wanted) m_receive.offerTaken = true;
        // The rest of the field from the words that follow, when the walk
        // offers them: as the calls for those words would take them.
        while (status == BA_NEED_UNIT && m_receive.pointWords && m_receive.pointWords->NextWord(word))
            status = m_accumulator.GetBits(bits, word, &field);
        return status;
    }
    // Whether the family's point decoders (DecodeData and the point kinds
    // through TakeBits) do nothing on a call that only takes a word into a
    // field that is not complete yet, before TakeBits or after it, so that
    // the frame walk may let TakeBits read a field's further words without
    // calling the decoder for each (PointWordSource). The base decoders do
    // nothing of the kind; a family says true once its own do not either.
    virtual bool TakesPointWordsTogether() const { return false; }
    // Whether the analog points of one element, decoded one after the other,
    // differ only by their field's value (DecodeAnalogField) and their point
    // number (one on from the point before): the decoder's key, kind and
    // display flags are those of the point before, its counter moves on by
    // one, and it does nothing else. The frame walk then decodes the first
    // point of an element through DecodeElement and each further point of
    // whole words itself. Only for a family that takes a point's words
    // together; false unless the family says so.
    virtual bool AnalogPointsAlike() const { return false; }
    // Whether a CONSTANT or FILLIN element decodes as the base decoders
    // decode it: DecodeElement hands it to the base's, DecodeConstant is the
    // base's. The frame walk then decodes such an element's word of one
    // parameter itself, through DecodeParameterWord, where it reads words
    // in place. False unless the family says so.
    virtual bool ConstantsDecodedPlainly() const { return false; }
    // One word of parameter c (0-based) of a constant: its part of the
    // parameter's value into a.values, the value so far into a.value, the
    // display format and the key; whether the parameter is complete.
    // DecodeConstant's work for each parameter the element carries.
    bool DecodeParameterWord(ElementDecodeArgs& a, int c, int direction);
    // An analog point's value from its field, as DecodeAnalogPoints fills it.
    void DecodeAnalogField(ULONGLONG field, CQorTypeData& value) {
        DecodeAnalogValue(m_perAi == 32 ? SwapAnalog32(field) : field, value);
    }
    // States (low 32 bits) and change bits (high 32 bits) of an MCD field,
    // laid out by the MCD bit offset; points gets the number of points (0
    // for an offset of 0, whose groups hold no bits).
    ULONGLONG SplitMcdField(ULONGLONG field, int width, int& points) const;
    // A 32-bit analog field with its 16-bit halves (PF_SWAP_HALVES) and the
    // octets of each half (PF_SWAP_OCTETS) exchanged as the flags ask. Each
    // exchange undoes itself, so the same rearrangement serves both ways.
    ULONGLONG SwapAnalog32(ULONGLONG raw) const;
    // The inverse: an MCD field of `width` bits from the states and change
    // bits of its points, point k from bit k of each.
    ULONGLONG JoinMcdField(DWORD states, DWORD changes, int width) const;
    // A field of `bits` bits through the bit accumulator, for the point
    // encoders. On a point's first call (a.callNumber 0) the field goes in;
    // a later call only takes out a whole word the accumulator still holds,
    // and gives 0 (the point is done) when it holds none, so a field never
    // goes in twice. A field of no width or wider than 64 bits gives 0:
    // nothing is written. The word produced goes to a.outWord.
    UINT PutField(ElementEncodeArgs& a, int bits, ULONGLONG field);
    // A frame starts: the point counters, the bit accumulator, the component
    // cursor and every component's word index back to 0.
    void ResetFrameState(ComponentList& components);
    // What the last encoding has to tell the user, such as a file element cut
    // to the longest frame; empty when nothing. Taking it empties it.
    CString TakeTransmitNotice();
    // Writes the low n (0-64) bits of value into the bits at the position,
    // in the bit order asked for, growing the buffer; FALSE (nothing
    // written) when the position lies beyond the bits held or the buffer
    // cannot grow.
    static BOOL AppendBits(CQorBitArray& bits, UINT& position, ULONGLONG value, int n, BOOL msbFirst);

    // The document's exchange list, for families that look exchanges up while
    // decoding. Not owned; null when none is set.
    void SetExchangeList(const ExchangeList* exchanges) { m_exchanges = exchanges; }
    const ExchangeList* GetExchangeList() const { return m_exchanges; }
    // Seeds the error-injection generator (the constructor seeds it with the time).
    void SeedRandom(unsigned seed) { m_random.seed(seed); }
    CSecurity* GetSecurity() const { return m_security.get(); }

    // The check-code object; null for none. Created by the protocol class's
    // constructor, configured by Configure.
    std::unique_ptr<CSecurity> m_security;
    // The events of the first `slots` timer slots, slot i's event at i: each
    // slot has its own (auto reset), made on first use and kept for the
    // object's life. Handed to the runner with the response time-outs.
    const TimeoutEventList& TimeoutEvents(size_t slots);

    // How often Configure ran on this object (a copy starts at 0); read and
    // written under the document's exchange lock.
    unsigned GetConfigureCount() const { return m_configureCount; }

private:
    unsigned m_configureCount = 0;
    std::vector<std::unique_ptr<CEvent>> m_slotEvents;  // the object's own; never copied
    TimeoutEventList m_slotEventList;
};
