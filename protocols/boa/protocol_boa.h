// BOA: a bit-oriented protocol whose frames are characters of varying width,
// each sent least significant bit first behind a lead-in 0 and closed by a
// trailer 1:
//
//   control   8 bits  bit 0 short frame; bit 6 the request toggle, in a
//                     response the presence of the status character; bit 7 CON
//   status    8 bits  (responses with bit 6 only)
//   type      5 bits  the data width pattern (long frames only)
//   length    7 bits  the number of data characters (long frames only)
//   data              widths by the type: 0 and 2 (8, 8, 4) repeated, 1, 3
//                     and 4 an 8-bit character then (8, 4) repeated, others 8
//   CRC      8 + 8    over every character with its own width
//
// Runs of twelve equal bits are broken by an inserted complement bit. The
// master's toggle flips once for every response whose check code verified.
// Frame words are the characters; the RTU is carried in bits 5-1 of the
// control character.
#pragma once

#include <vector>

#include "core/cstring_array.h"
#include "engine/protocol/ack_toggle.h"
#include "engine/protocol/protocol.h"
#include "engine/registry/protocol_ids.h"

class CProtocolBOA : public CProtocol {
public:
    static constexpr int kProtocolId = protocol_id::kBoa;
    static constexpr DWORD kShort = 0x01;
    static constexpr DWORD kToggle = 0x40;  // in a response: a status character follows
    static constexpr int kMaxDataCharacters = 0x7F;
    // Forced errors of the toggle.
    static constexpr LONG kForceToggleSet = 4;
    static constexpr LONG kForceToggleClear = 8;

    // The widths of a frame's characters, known from its first characters.
    struct Layout {
        int widths[4] = {8, 5, 7, 8};
        int header = 1;  // header characters
        int body = 2;    // data characters and the CRC
        int type = -1;   // the data pattern; -1 while unknown
        // The width of character i.
        int WidthAt(int i) const;
        int Total() const { return header + body; }
    };
    // The layout after the first n characters of a frame.
    static Layout LayoutOf(const std::vector<DWORD>& chars, int direction);

    CProtocolBOA();
    CProtocolBOA(const CProtocolBOA&) = default;
    CProtocolBOA& operator=(const CProtocolBOA&) = default;
    ~CProtocolBOA() override;

    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    void ResetLinkState() override;
    FrameStatus ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw, ULONGLONG& data,
                                 DWORD& errorFlags, DWORD& state, BOOL frameEnd) override;
    int InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL last) override;
    int GetNeededBits(int wordCount, const FrameState& frame, int direction) override;
    BOOL ComputeCheckCode(const WordList& words, int from, int direction, DWORD& value) override;
    CString CheckCodeName() override;
    FrameStatus GetFrameLength(const CQorBitArray& records, BOOL& complete, int start, CKTExchange* exchange,
                               ComponentList& components, const ValueList& values, int direction, CKTMessage& message,
                               int& length) override;
    int WriteLengthField(WordList& words, int length, int functionCode, int prefixWords, CKTExchange& exchange,
                         const ValueList& values, ComponentList& components, const ValueList& specialValues,
                         int direction) override;
    FrameStatus CheckFrameTrailer(const CQorBitArray& records, int wordIndex, DWORD& errorFlags, CKTMessage& message,
                                  int from, int direction) override;
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    MatchResult MatchConstant(DWORD word, int elementNumber, const CKTExchange& exchange,
                              const CKTExchangeElement& element, int& score) override;
    UINT DecodeConstant(ElementDecodeArgs& a) override;
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                            const CKTExchangeElement& element, int elementNumber, int repetition,
                            const ValueList& values) override;
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT DecodeAnalogException(ElementDecodeArgs& a) override;
    UINT DecodeMcdException(ElementDecodeArgs& a) override;
    UINT DecodeSoeException(ElementDecodeArgs& a) override;
    UINT DecodeDateTime(ElementDecodeArgs& a) override;
    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;
    UINT EncodeAnalogException(ElementEncodeArgs& a) override;
    UINT EncodeMcdException(ElementEncodeArgs& a) override;
    UINT EncodeSoeException(ElementEncodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;
    // The RTU is left open while the line is only watched.
    DWORD StationParameters() override { return 1; }

    // The bit the next request carries in bit 6 of its control character.
    BYTE ToggleBit() const { return m_toggle.Bit(); }
    // The units each point of a response element takes; 0 for elements
    // that are no points.
    static int UnitsPerPoint(int elementType);

private:
    // The time tag of 8 units: year, month, day, hour, minute, second and
    // milliseconds; the state bit in bit 7 of the year.
    ULONGLONG TimeTag(int state);
    bool ReadTimeTag(ULONGLONG field, CQorDateTime& stamp, int& state) const;

    CAckToggle m_toggle;
    DWORD m_lastControl = 0;
    // The frame being written: its characters so far and the run of equal bits.
    std::vector<DWORD> m_txChars;
    bool m_txStart = true;
    int m_txRunBit = -1;
    int m_txRunLength = 0;
    LONG m_soePoint = NOT_SET;  // the point of the SOE record being decoded
    CQorCStringArray m_requestControl, m_responseControl, m_responseStatus;
    CString m_checkName;
};
