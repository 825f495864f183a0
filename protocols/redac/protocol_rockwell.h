// Rockwell 5010, 5011 and 5012: synchronous word protocols on the adapter's
// bit-stream port whose 32-bit line word carries one protocol word:
//
//   bit  31      sync bit, 1
//   bit  30      direction: 1 from the RTU
//   bits 29-6    the protocol word (24 bits; in general per_entity bits
//                from bit 6 up)
//   bits 5-1     BCH(31,26) check over bits 31-6 (CSecurityBCH)
//   bit  0       0
//
// A word's sync bit comes at once, with no idle bits in front; the line
// idles at 0 between frames, and a frame's first word is found as the
// Redac words are (sync_hunt.h).
//
// Requests select point groups by bit masks walked from a start bit down;
// the decoded points get the groups the masks name, the masks are shown as
// group lists, the first response word's RTU status flags are shown, and
// the 5010 control function (29) shows its raise/lower timing.
#pragma once

#include "core/cstring_array.h"
#include "engine/protocol/protocol.h"
#include "engine/registry/protocol_ids.h"

class CProtocolRockwell : public CProtocol {
public:
    static constexpr DWORD kBchError = 0x1;
    static constexpr DWORD kFrameError = 0x2;
    static constexpr LONG kForceBch = 0x1;
    static constexpr LONG kForceLastBit = 0x4;
    static constexpr int kControlFunction = 29;

    CProtocolRockwell();
    CProtocolRockwell(const CProtocolRockwell&) = default;
    CProtocolRockwell& operator=(const CProtocolRockwell&) = default;
    ~CProtocolRockwell() override;

    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    void GetFillPattern(int direction, int& first, int& second) override;
    FrameStatus HuntStartBit(FrameState& frame, UINT& cursor) override;
    FrameStatus ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw, ULONGLONG& data,
                                 DWORD& errorFlags, DWORD& state, BOOL frameEnd) override;
    // The base decode; a frame that ended before each constant word of its
    // exchange came (cut short) is a framing error.
    FrameStatus DecodeBitStreamFrame(FrameState& frame, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                                     ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                                     int& length) override;
    int InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL last) override;
    int GetNeededBits(int wordCount, const FrameState& frame, int direction) override;
    void GetFrameDirection(const CQorBitArray& records, int start, int& direction) override;
    FieldLayout FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) override;
    bool PlainRawCharacters() const override { return false; }
    PropertyPageList GetPropertyPages() override;
    // A field that went in without completing a word reports BA_UNEVEN_EMPTY
    // rather than BA_UNEVEN, so the point is not offered again.
    UINT EncodeAnalogPoints(ElementEncodeArgs& a) override;
    UINT EncodePulsePoints(ElementEncodeArgs& a) override;
    // The RTU is left open while the line is only watched.
    DWORD StationParameters() override { return 1; }

    // The position index (0 for the start bit) of the n-th set bit of value,
    // walking from the start mask down over at most 10 positions; 0 when
    // there is none.
    static int NthSetBit(LONG value, LONG startMask, int n);
    // Set bits among bits 9-0.
    static int CountSetBits(LONG value);
    // "%d " with position index + the point-number base for each set bit.
    CString FormatBitList(LONG value, LONG startMask) const;

    int WordBitsOnLine() const;
    DWORD LineWord(DWORD word, int direction);
    int PointBase() const { return m_pointBase; }

protected:
    LONG ParamOf(const ElementDecodeArgs& a, int i) const;
    int m_pointBase = 0;
};

class CProtocolRockwell_10 : public CProtocolRockwell {
public:
    static constexpr int kProtocolId = protocol_id::kRockwell5010Wisconsin;
    CProtocolRockwell_10();
    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    LONGLONG DecodeComponentValue(CQorTypeData& value, int direction, int component, ULONGLONG raw, DWORD mask,
                                  int format) override;
    DWORD EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask, int format) override;
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT DecodePulsePoints(ElementDecodeArgs& a) override;
    UINT DecodeDigitalPoints(ElementDecodeArgs& a) override;
    UINT DecodeMcdPoints(ElementDecodeArgs& a) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;

    LONG AnalogGroupMask() const { return m_analogGroupMask; }
    LONG PulseGroupMask() const { return m_pulseGroupMask; }

protected:
    // The group of the k-th digital (MCD) field, and its first point.
    virtual void KeyDigitalField(ElementDecodeArgs& a, int k, int perField, LONG firstPoint);
    virtual void KeyAnalog(ElementDecodeArgs& a, LONG mask);
    UINT DecodeFields(ElementDecodeArgs& a, bool mcd);

    CQorCStringArray m_statusCaptions;
    LONG m_analogGroupMask = 128;
    LONG m_pulseGroupMask = 128;
    LONG m_statusMask = 49;
};

class CProtocolRockwell_11 : public CProtocolRockwell_10 {
public:
    static constexpr int kProtocolId = protocol_id::kRockwell5011;
    CProtocolRockwell_11();
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;

protected:
    void KeyDigitalField(ElementDecodeArgs& a, int k, int perField, LONG firstPoint) override;
    void KeyAnalog(ElementDecodeArgs& a, LONG mask) override;
};

class CProtocolRockwell_12 : public CProtocolRockwell {
public:
    static constexpr int kProtocolId = protocol_id::kRockwell5012;
    CProtocolRockwell_12();
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT DecodePulsePoints(ElementDecodeArgs& a) override;
    UINT DecodeDigitalPoints(ElementDecodeArgs& a) override;
    UINT DecodeMcdPoints(ElementDecodeArgs& a) override;
    // A digital (MCD) field starts a word of its own: the rest of its word
    // is zeros on the line and passed over when read.
    UINT EncodeDigitalPoints(ElementEncodeArgs& a) override;
    UINT EncodeMcdPoints(ElementEncodeArgs& a) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;

private:
    UINT FillWord(ElementEncodeArgs& a, UINT status);
    UINT DecodePairs(ElementDecodeArgs& a, bool pulse);
    UINT DecodeFields(ElementDecodeArgs& a, bool mcd);
    CQorCStringArray m_statusCaptions;
};
