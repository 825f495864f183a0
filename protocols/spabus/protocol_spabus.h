// The SPA-bus protocol: ASCII lines between a master and its slaves.
//
//   request   > slave command... [: data] : CC CR
//   response  LF < slave letter [: data] : CC CR LF
//
// Numbers are decimal text of any length, values are parted by "/" and a
// field closes with ":". The check code CC is the XOR of the characters
// from the first one after the prefix (LF) up to and including the last
// ":" (CR, LF and "&" left out), from the initial value "security_init",
// sent as two upper-case hexadecimal digits; "XX" in its place is taken as
// well.
//
// The check code object is the engine's CSecuritySPAbus.
//
// A frame is read as text into its values: the start character, the numbers
// of the header (the slave first, as exchange parameter 0, then the
// parameters the template's numbers carry, in order), its letters (the
// first one is the message's code), then each value of the data fields: a
// number with "." as a double, a whole number as a signed 32-bit value (a
// run of digits that does not fit is flagged 20h), an event "[ss.mmm ]cEn"
// as a digital point, a field the template holds a time delay for as its
// seconds, any other text as text. A frame matches the exchange whose
// letters it carries in the same order and whose numbers agree with the
// template's in the bits of their match masks.
//
// Exchange parameters by index: 0 the slave, 1 the channel, 2 the first
// point, 3 the last point, 4 the value of a write.
#pragma once

#include <string>
#include <vector>

#include "core/cstring_array.h"
#include "engine/checkcode/security.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/protocol_ids.h"

class CProtocolAsynchSPAbus : public CProtocolAsynch {
public:
    static constexpr int kProtocolId = protocol_id::kSpaBus;
    static constexpr DWORD kRequestStart = '>';
    static constexpr DWORD kLineFeed = 10;
    static constexpr DWORD kCarriageReturn = 13;

    enum Param { kParamSlave = 0, kParamChannel = 1, kParamFirst = 2, kParamLast = 3, kParamValue = 4 };
    // The point type that marks the value of the check code's two characters.
    static constexpr int kCheckCodeField = 0x20000;

    CProtocolAsynchSPAbus();
    CProtocolAsynchSPAbus(const CProtocolAsynchSPAbus& other);
    CProtocolAsynchSPAbus& operator=(const CProtocolAsynchSPAbus& other);
    ~CProtocolAsynchSPAbus() override;

    CString CheckCodeName() override;
    int GetCheckCodeTextWidth(int direction) override;
    // FS_MORE_DATA before the first character; a request starts with ">",
    // a response with LF; anything else is FS_UNKNOWN.
    FrameStatus CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges, ComponentList& components,
                           int& direction, CKTExchange*& exchange, int& elementIndex, int& length) override;
    // The line into the message (see above). FS_UNKNOWN with one more
    // character until the line's end has come; FS_ERROR with 20h for a
    // broken line, 8 for a wrong check code.
    FrameStatus DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange, int& elementIndex,
                            ComponentList& components, int direction, CKTMessage& message, DWORD& errorFlags,
                            int& length) override;
    // The direction of the exchange as one line of text from its template:
    // characters as they stand, numbers whole and signed, the points of the
    // exchange parted by "/", then the check code and the line's end.
    int EncodeExchange(CQorBitArray& wordBuffer, CKTExchange& exchange, int& elementIndex, ComponentList& components,
                       const ValueList& specialValues, int direction) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;
    // An event: its channel, the point and, with a time, its second.
    FieldLayout FormatDigitalException(CString& text, const FieldFormatArgs& f) override;

    // The check code of the characters as its two characters, high digit first.
    static std::string CheckText(const std::string& characters, BYTE initial = 0);
    // A whole number as decimal text: its sign and every digit.
    static std::string NumberText(LONGLONG value);
    // An analog value as "%1.3f" without trailing zeros and ".".
    static std::string AnalogText(double value);
    // The decimal number of the text; false when it is none or does not fit
    // in 32 signed bits.
    static bool ParseWhole(const std::string& text, LONG& value);
    // An event as the RTU writes it: "cEn" after an "A" command, else with
    // the second and millisecond of the time in front ("ss.mmm cEn").
    static std::string EventText(LONG channel, LONG code, bool timed, int second, int millisecond);
    // A time delay of milliseconds as seconds "ss.mmm".
    static std::string DelayText(LONG milliseconds);

    // The last command letter decoded.
    char GetCommandChar() const { return m_commandChar; }

protected:
    // The exchange whose letters the line carries in the same order, and
    // whose numbers agree with the line's in the bits of their match masks.
    CKTExchange* FindExchange(const std::string& letters, const std::vector<LONG>& numbers, int direction,
                              int& elementIndex);
    // Whether the exchange's part of the direction carries the letters
    // (any letters with anyLetters) and agrees with the numbers.
    static bool CarriesLetters(const CKTExchange& exchange, const std::string& letters,
                               const std::vector<LONG>& numbers, int direction, bool anyLetters = false);
    std::string EncodeDirection(CKTExchange& exchange, int from, int to, const ValueList& values,
                                const ValueList& specialValues);

    char m_commandChar = 0;
    CString m_checkCaption;
    CQorCStringArray m_replyFlags;
};
