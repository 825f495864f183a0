// The S/Comm family: character protocols whose function codes are
// characters. A frame, character by character:
//
//   S/Comm 111, 11.1    RTU (bit 7 set in a request) | function | ...
//   Distribution        RTU | 80h in a request, the RTU status in a
//                       response | function | ...
//
// The character before the function gives the direction (bit 7 set: a
// request). A response starts with the RTU's status. Long frames are cut
// into blocks that each end in an 8-bit check character ("BCH"): the first
// block holds 30 characters (S/Comm 11.1: 26), every later one 30. Multi-
// character items go least significant character first; the analog and
// digital exceptions carry a time in minutes and milliseconds from the
// start of the year.
//
// Exchange parameters by index: 0 the RTU, 2 the point (point_spcl), 3 the
// point's bit in the requests ' ' and '!', 4 the first point of the
// records, 5 the value, 6 the count.
#pragma once

#include <array>

#include "core/cstring_array.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"

class CProtocolAsynchScomm : public CProtocolAsynch {
public:
    static constexpr int kLaterBlockLength = 30;
    enum Param {
        kParamRtu = 0,
        kParamPoint = 2,
        kParamBit = 3,
        kParamFirstPoint = 4,
        kParamValue = 5,
        kParamCount = 6
    };
    static constexpr LONG kNoGroup = static_cast<LONG>(0x80000000);

    // The function character's index, the first block's length and the
    // string ids of the RTU status bits (0 = no caption).
    CProtocolAsynchScomm(int functionIndex, int firstBlockLength, const std::array<UINT, 16>& statusCaptions);
    CProtocolAsynchScomm(const CProtocolAsynchScomm& other);
    CProtocolAsynchScomm& operator=(const CProtocolAsynchScomm& other);
    ~CProtocolAsynchScomm() override;

    BOOL ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) override;
    CString CheckCodeName() override;
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    void GetFrameDirection(const CQorBitArray& records, int start, int& direction) override;
    MatchResult MatchConstant(DWORD word, int elementNumber, const CKTExchange& exchange,
                              const CKTExchangeElement& element, int& score) override;
    void ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element, ComponentList& components,
                          const ValueList& values, const ValueList& specialValues) override;
    FrameStatus VerifyCheckCode(const CQorBitArray& records, int& wordIndex, DWORD& errorFlags, CKTMessage& message,
                                WordList& words, int from, int direction) override;
    int GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                            const CKTExchangeElement& element, int elementNumber, int repetition,
                            const ValueList& values) override;
    UINT DecodeConstant(ElementDecodeArgs& a) override;
    UINT DecodeAnalogException(ElementDecodeArgs& a) override;
    UINT DecodeDigitalException(ElementDecodeArgs& a) override;
    UINT DecodeDateTime(ElementDecodeArgs& a) override;
    int AppendCheckCode(WordList& words, int from, int direction) override;
    int GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                      int elementNumber, int repetition, const ValueList& values, const ComponentList& components,
                      const ValueList& specialValues) override;
    UINT EncodeConstant(ElementEncodeArgs& a) override;
    UINT EncodeAnalogException(ElementEncodeArgs& a) override;
    UINT EncodeDigitalException(ElementEncodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;
    FieldLayout FormatConstant(CString& text, const FieldFormatArgs& f) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;

    // The point group of a function code; kNoGroup for none.
    virtual LONG FunctionGroup(int functionCode);

    int GetFunctionIndex() const { return m_functionIndex; }
    int GetFirstBlockLength() const { return m_firstBlockLength; }
    // Characters of the first block, then of every later one, of a frame.
    int BlockLength(int block) const { return block == 0 ? m_firstBlockLength : kLaterBlockLength; }

protected:
    // The point parameter sent complemented: functions 16-20 in a
    // response's elements, 22, 24 and 25 in a request's.
    static bool ComplementsPoint(int functionCode, int flags);
    // True when the record position holds the check character of a block
    // that more characters follow.
    bool IsInnerBlockCheck(const CQorBitArray& records, int position) const;
    // The count parameter (index 6) of the frame, else of the exchange.
    LONG CountOf(const ValueList& frameValues, const CKTExchange* exchange);
    // The exchange's point parameter.
    LONG PointOf(const ElementEncodeArgs& a);
    // A time from minutes since the start of the local clock's year and
    // milliseconds within the minute; false for an impossible one.
    static bool YearTime(ULONGLONG minutes, ULONGLONG ms, CQorDateTime& out);
    // The RTU clock as minutes since the start of its year and milliseconds
    // within the minute.
    void ClockMinutes(ULONGLONG& minutes, ULONGLONG& ms);
    // An analog exception's value, point and time of function 12.
    UINT DecodeTimedAnalog(ElementDecodeArgs& a, ULONGLONG record, int groupBits);

    int m_functionIndex;
    int m_firstBlockLength;
    ULONGLONG m_savedPairWord = 0;
    std::array<UINT, 16> m_statusCaptionIds;
    CQorCStringArray m_statusCaptions;
    CQorCStringArray m_requestCaptions;

private:
    void LoadCaptions();
};

class CProtocolAsynchScomm111 : public CProtocolAsynchScomm {
public:
    static constexpr int kProtocolId = protocol_id::kSComm111;
    CProtocolAsynchScomm111();
};

class CProtocolAsynchScomm11 : public CProtocolAsynchScomm {
public:
    static constexpr int kProtocolId = protocol_id::kSComm11Dot1;
    CProtocolAsynchScomm11();
};

// S/Comm Distribution: analog points carry the group of their function
// code ('A' and 'B' group 1 to 'M' and 'N' group 7; 1 and 6 group 0), and
// its time-tagged analog exceptions carry their group.
class CProtocolAsynchScommDis : public CProtocolAsynchScomm {
public:
    static constexpr int kProtocolId = protocol_id::kSCommDistribution;
    CProtocolAsynchScommDis();

    LONG FunctionGroup(int functionCode) override;
    void AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element, int componentNumber,
                         CKTComponent& component) override;
    bool AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                          int componentNumber) override;
    UINT DecodeAnalogPoints(ElementDecodeArgs& a) override;
    UINT DecodeAnalogException(ElementDecodeArgs& a) override;
    UINT EncodeAnalogException(ElementEncodeArgs& a) override;
    FieldLayout FormatAnalogException(CString& text, const FieldFormatArgs& f) override;
};
