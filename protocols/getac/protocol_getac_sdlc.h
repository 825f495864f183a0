// GETAC SDLC: GETAC telemetry messages in HDLC frames (address, control,
// function code, then the message), with the HDLC link and simulators of the
// base.
//
// What the messages add to the base: analog exceptions as 24-bit records
// (point number in bits 23-12, a 12-bit signed value below), analog deadband
// values read as analog points of type DB, a clock field whose length follows
// the function code (hour, minute, second and two zero octets for 247 and
// 252; month, day, year, hour, minute, second and two zero octets
// otherwise), and captions for the data fields of some function codes.
#pragma once

#include "core/cstring_array.h"
#include "engine/registry/protocol_ids.h"
#include "protocols/hdlc/protocol_sdlc.h"

class CProtocolGetacSDLC : public CProtocolHDLC {
public:
    static constexpr int kProtocolId = protocol_id::kGetacSdlc;

    CProtocolGetacSDLC();
    CProtocolGetacSDLC(const CProtocolGetacSDLC&) = default;
    CProtocolGetacSDLC& operator=(const CProtocolGetacSDLC&) = default;
    ~CProtocolGetacSDLC() override;

    // Address, control and function code.
    int KnownHeaderLength(const CKTExchangeElement& element) override;

    UINT DecodeAnalogException(ElementDecodeArgs& a) override;
    UINT EncodeAnalogException(ElementEncodeArgs& a) override;
    UINT DecodeAnalogDeadband(ElementDecodeArgs& a) override;
    UINT EncodeAnalogDeadband(ElementEncodeArgs& a) override;
    UINT DecodeDateTime(ElementDecodeArgs& a) override;
    UINT EncodeDateTime(ElementEncodeArgs& a) override;
    FieldLayout FormatData(CString& text, const FieldFormatArgs& f) override;

    // Octets of the clock field of a message with this function code.
    static int ClockOctets(int functionCode) { return functionCode == 247 || functionCode == 252 ? 5 : 8; }
    // The function code of a decoded message; -1 when it has none.
    int FunctionCodeOf(const CKTMessage& message) const;

private:
    CString m_hour, m_meter, m_circuit, m_controlFlag, m_mw, m_mvar, m_count;
    CQorCStringArray m_statusFlags;
};
