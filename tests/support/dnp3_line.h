// Test support: a DNP 3.0 protocol object set up from the installed protocol
// data with its exchange templates, application fragments cut into link
// frames by hand, and the values of a decoded message as short texts that a
// test compares. No test framework here, so the benchmark and the fuzz target
// can use it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "protocols/dnp3/dnp3_link.h"
#include "protocols/dnp3/protocol_dnp3.h"
#include "tests/support/modbus_line.h"
#include "tests/support/packet_frames.h"

namespace kxtest {

// The DNP protocol (serial, or LAN/WAN) as a new document sets it up; its
// exchange list is the protocol's, as the document hands it over.
struct Dnp3Line : ModbusLine {
    explicit Dnp3Line(int protocolId = CProtocolAsynchDNP::kProtocolId) : ModbusLine(protocolId) {
        if (protocol) protocol->SetExchangeList(&exchanges);
    }
    CProtocolAsynchDNP& dnp() { return dynamic_cast<CProtocolAsynchDNP&>(*protocol); }
};

// The link frames of one application fragment: segments of up to 249 octets
// behind a transport octet (FIR on the first, FIN on the last, the sequence
// counting on from `sequence`).
inline std::vector<Octets> DnpFrames(BYTE control, WORD destination, WORD source, const Octets& fragment,
                                     int sequence = 0, size_t segment = 249) {
    std::vector<Octets> frames;
    size_t at = 0;
    do {
        const size_t size = std::min(segment, fragment.size() - at);
        Octets data;
        BYTE transport = static_cast<BYTE>(sequence++ & 0x3F);
        if (at == 0) transport |= dnp3::kTpFir;
        if (at + size == fragment.size()) transport |= dnp3::kTpFin;
        data.push_back(transport);
        data.insert(data.end(), fragment.begin() + static_cast<std::ptrdiff_t>(at),
                    fragment.begin() + static_cast<std::ptrdiff_t>(at + size));
        frames.push_back(dnp3::BuildLinkFrame(control, destination, source, data));
        at += size;
    } while (at < fragment.size());
    return frames;
}

// A request from master 1 to outstation 10, and a response back.
inline Octets DnpRequest(const Octets& fragment) { return DnpFrames(0xC4, 10, 1, fragment)[0]; }
inline Octets DnpResponse(const Octets& fragment) { return DnpFrames(0x44, 1, 10, fragment)[0]; }

// One TCP conversation of a master (10.3.0.1) and an outstation (10.3.0.2,
// port 20000), the sequence numbers running on in each direction.
class DnpCapture {
public:
    explicit DnpCapture(const std::string& path) : m_writer(path) {}
    // One TCP segment; without a time, 100 us after the one before.
    void Segment(bool fromMaster, const std::vector<uint8_t>& payload) {
        Segment(fromMaster, payload, m_seconds, m_micros + 100);
    }
    void Segment(bool fromMaster, const std::vector<uint8_t>& payload, long seconds, long micros) {
        if (micros >= 1000000) {
            seconds += micros / 1000000;
            micros %= 1000000;
        }
        m_seconds = seconds;
        m_micros = micros;
        PacketFields s;
        s.source = fromMaster ? Ip(10, 3, 0, 1) : Ip(10, 3, 0, 2);
        s.destination = fromMaster ? Ip(10, 3, 0, 2) : Ip(10, 3, 0, 1);
        s.sourcePort = fromMaster ? 40000 : 20000;
        s.destinationPort = fromMaster ? 20000 : 40000;
        s.payload = payload;
        std::vector<uint8_t> frame = BuildFrame(s);
        uint32_t& seq = fromMaster ? m_masterSeq : m_outstationSeq;
        const size_t tcp = IpOffset(s) + 20;
        Put32(frame, tcp + 4, seq);
        Put32(frame, tcp + 8, fromMaster ? m_outstationSeq : m_masterSeq);
        seq += static_cast<uint32_t>(payload.size());
        m_writer.Write(frame, seconds, micros);
    }

private:
    PcapFileWriter m_writer;
    uint32_t m_masterSeq = 1000;
    uint32_t m_outstationSeq = 5000;
    long m_seconds = 1700000000;
    long m_micros = 0;
};

// The time stamp of a value as "YYYY-MM-DD HH:MM:SS.mmm".
inline std::string DnpStampText(const CQorTypeData& value) {
    SYSTEMTIME st;
    value.GetTimeStamp().GetAsSystemTimeMs(st);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond, st.wMilliseconds);
    return text;
}

// One value of a message as a short text: header fields by name ("grp 1",
// "qual 0x17", "count 3"), objects as "<point type>#<number>=<value>" with
// "/w<width>", "/f<flags>" (attribute 2) and "@<time>" where they have them,
// raw octets as "raw <hex>".
inline std::string DnpValueText(const MessageValue& v) {
    using P = CProtocolAsynchDNP;
    const LONG type = v.key.part[PointKey::PointType];
    const LONG number = v.key.part[PointKey::PointNumber];
    char text[160];
    if (v.kind == ET_DATA && type == NOT_SET) {
        static const char* const kNames[] = {"grp", "var", "qual", "start", "stop", "count"};
        if (number >= P::kValueGroup && number <= P::kValueCount) {
            if (number == P::kValueQualifier)
                std::snprintf(text, sizeof text, "qual 0x%02X", static_cast<unsigned>(v.value.GetInt64()));
            else
                std::snprintf(text, sizeof text, "%s %lld", kNames[number - P::kValueGroup],
                              static_cast<long long>(v.value.GetInt64()));
            return text;
        }
    }
    if (type == P::kMarkHeader && (number == P::kValueIndex || number == P::kValueSize)) {
        std::snprintf(text, sizeof text, "%s %lld", number == P::kValueIndex ? "index" : "size",
                      static_cast<long long>(v.value.GetInt64()));
        return text;
    }
    std::string out;
    if ((v.value.GetType() == TD_BYTES)) {
        out = type == P::kMarkRaw ? "raw" : "bytes";
        for (BYTE b : v.value.GetBytes()) {
            std::snprintf(text, sizeof text, " %02X", b);
            out += text;
        }
        return out;
    }
    if (v.value.GetType() == TD_STRING)
        std::snprintf(text, sizeof text, "%d#%d='%s'", static_cast<int>(type), static_cast<int>(number),
                      v.value.GetText().c_str());
    else if (type == P::kMarkControlStatus)
        std::snprintf(text, sizeof text, "status#%d=%lld", static_cast<int>(number),
                      static_cast<long long>(v.value.GetInt64()));
    else if ((v.value.GetType() == TD_DOUBLE))
        std::snprintf(text, sizeof text, "%d#%d=%g", static_cast<int>(type), static_cast<int>(number),
                      v.value.GetDouble());
    else if (v.value.GetType() == TD_SIGNED)
        std::snprintf(text, sizeof text, "%d#%d=%lld", static_cast<int>(type), static_cast<int>(number),
                      static_cast<long long>(v.value.GetInt64()));
    else
        std::snprintf(text, sizeof text, "%d#%d=%llu", static_cast<int>(type), static_cast<int>(number),
                      static_cast<unsigned long long>(v.value.GetValue()));
    out = text;
    if (v.value.GetType() != TD_DOUBLE && v.value.GetType() != TD_SIGNED && v.value.GetType() != TD_STRING) {
        std::snprintf(text, sizeof text, "/w%d", v.value.GetBitWidth());
        out += text;
    }
    if (v.value.HasAttribute2()) {
        std::snprintf(text, sizeof text, "/f%02llX", static_cast<unsigned long long>(v.value.GetAttribute2()));
        out += text;
    }
    if (v.value.HasTimeStamp() && v.kind != ET_DIGITAL_CTL) out += "@" + DnpStampText(v.value);
    return out;
}

// The values after the application header (transport octet, function,
// application control and, in responses, the indications), as texts.
inline std::vector<std::string> DnpObjectTexts(const CKTMessage& message) {
    std::vector<std::string> out;
    const auto& values = message.GetValues();
    size_t first = 0;
    // The link header's five values, then the transport octet and the
    // application header's constants.
    while (first < values.size() && values[first].kind == ET_CONSTANT) ++first;
    for (size_t i = first; i < values.size(); ++i) out.push_back(DnpValueText(values[i]));
    return out;
}

}  // namespace kxtest
