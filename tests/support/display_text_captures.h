// Test support: capture files of DNP 3.0, IEC 870-5-104 and Modbus/TCP
// traffic with a realistic mix (several stations or units, requests and
// responses of many sizes, events, commands, link-level frames), and the
// line monitor reading one through its Ethernet capture port, handing every
// message it delivers to a callback. The display-text benchmark and the
// test that holds the line view's text of every message use the same files.
// No test framework here.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/monitor/monitor.h"
#include "engine/ports/monitor_port_nic.h"
#include "protocols/iec60870/iec_link.h"
#include "tests/support/capture_read.h"
#include "tests/support/dnp3_line.h"
#include "tests/support/iec_line.h"
#include "tests/support/modbus_capture.h"
#include "tests/support/modbus_line.h"

namespace kxtest::display {

inline void PutLe(Octets& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// ---- DNP 3.0: class polls, integrity polls, events, commands, time sync

// Each step writes a request and its response (or a lone unsolicited
// response); returns the frames written.
inline int WriteDnp3Step(DnpCapture& capture, int i) {
    const BYTE seq = static_cast<BYTE>(0xC0 | (i & 0x0F));
    auto send = [&](bool master, const Octets& fragment) {
        capture.Segment(master,
                        master ? DnpFrames(0xC4, 10, 1, fragment, i)[0] : DnpFrames(0x44, 1, 10, fragment, i)[0]);
    };
    const BYTE iin1 = static_cast<BYTE>((i % 7 == 0) ? 0x02 : 0x00);  // class 1 events now and then
    switch (i % 8) {
    case 0: {  // integrity poll: binaries, analogs, counters
        send(true, {seq, 0x01, 60, 2, 0x06, 60, 3, 0x06, 60, 4, 0x06, 60, 1, 0x06});
        Octets f = {seq, 0x81, iin1, 0x00};
        f.insert(f.end(), {1, 2, 0x00, 0, 11});
        for (int p = 0; p < 12; ++p) f.push_back(static_cast<BYTE>(((i + p) & 1) ? 0x81 : 0x01));
        f.insert(f.end(), {30, 1, 0x00, 0, 9});
        for (int p = 0; p < 10; ++p) {
            const uint32_t v = static_cast<uint32_t>(i * 7 + p * 1000 - 3000);
            f.insert(f.end(), {0x01, BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)});
        }
        f.insert(f.end(), {30, 2, 0x00, 0, 3});
        for (int p = 0; p < 4; ++p) f.insert(f.end(), {0x01, BYTE(i + p), BYTE((i + p) >> 8)});
        f.insert(f.end(), {20, 1, 0x00, 0, 5});
        for (int p = 0; p < 6; ++p) f.insert(f.end(), {0x01, BYTE(i), BYTE(i >> 8), 0, BYTE(p)});
        send(false, f);
        return 2;
    }
    case 1:
    case 5: {  // class 1 poll: analog and binary events with time
        send(true, {seq, 0x01, 60, 2, 0x06});
        Octets f = {seq, 0x81, 0x00, 0x00};
        const int events = 1 + i % 5;
        f.insert(f.end(), {32, 3, 0x28, BYTE(events), 0});
        for (int p = 0; p < events; ++p)
            f.insert(f.end(), {BYTE(p), 0, 0x01, BYTE(i), BYTE(i >> 8), 0, 0, 0x10, 0x27, BYTE(p), 0, 0x90, 0x01});
        f.insert(f.end(), {2, 2, 0x28, 2, 0});
        for (int p = 0; p < 2; ++p)
            f.insert(f.end(), {BYTE(p + 3), 0, BYTE(p ? 0x81 : 0x01), 0x20, 0x4E, 0, 0, 0x90, 0x01});
        send(false, f);
        return 2;
    }
    case 2: {  // class 2 and 3 poll, nothing to report
        send(true, {seq, 0x01, 60, 3, 0x06, 60, 4, 0x06});
        send(false, {seq, 0x81, 0x00, 0x00});
        return 2;
    }
    case 3: {  // select of a control relay output block, echoed
        Octets crob = {12, 1, 0x28, 1, 0, BYTE(i % 4), 0, 0x41, 1, 0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0x00};
        Octets request = {seq, 0x03};
        request.insert(request.end(), crob.begin(), crob.end());
        send(true, request);
        Octets response = {seq, 0x81, 0x00, 0x00};
        response.insert(response.end(), crob.begin(), crob.end());
        send(false, response);
        return 2;
    }
    case 4: {  // analog output, direct operate
        Octets ao = {41, 2, 0x28, 1, 0, BYTE(i % 3), 0, BYTE(i), BYTE(i >> 8), 0x00};
        Octets request = {seq, 0x05};
        request.insert(request.end(), ao.begin(), ao.end());
        send(true, request);
        Octets response = {seq, 0x81, 0x00, 0x00};
        response.insert(response.end(), ao.begin(), ao.end());
        send(false, response);
        return 2;
    }
    case 6: {  // time synchronisation
        const uint64_t ms = 1700000000000ull + static_cast<uint64_t>(i) * 1000;
        Octets request = {seq, 0x02, 50, 1, 0x07, 1};
        PutLe(request, ms, 6);
        send(true, request);
        send(false, {seq, 0x81, 0x00, 0x00});
        return 2;
    }
    default: {  // unsolicited response of counter events
        Octets f = {static_cast<BYTE>(0xF0 | (i & 0x0F)), 0x82, 0x00, 0x00};
        f.insert(f.end(), {22, 1, 0x28, 3, 0});
        for (int p = 0; p < 3; ++p) f.insert(f.end(), {BYTE(p), 0, 0x01, BYTE(i), BYTE(i >> 8), 0, 0});
        send(false, f);
        return 1;
    }
    }
}

// Writes steps until at least `frames` frames; returns how many.
inline int WriteDnp3Capture(const std::string& path, int frames) {
    DnpCapture capture(path);
    int written = 0;
    for (int i = 0; written < frames; ++i) written += WriteDnp3Step(capture, i);
    return written;
}

// ---- IEC 870-5-104: spontaneous singles and doubles with time, measured
// values, interrogation, acknowledgements, test frames

inline int WriteIec104Step(ModbusCapture& capture, int i, int& ns, int& nr) {
    auto send = [&](const Octets& asdu) {
        capture.Segment(false, iec::Apdu(iec::IControl(ns++, nr), asdu));
        return 1;
    };
    const BYTE station = static_cast<BYTE>(1 + i % 3);
    switch (i % 10) {
    case 0:
    case 4: {  // single point with CP56Time2a
        Octets asdu = {30, 1, 3, 0, station, 0};
        PutLe(asdu, 1000 + static_cast<unsigned>(i % 500), 3);
        asdu.push_back(static_cast<uint8_t>(i & 1));
        PutLe(asdu, static_cast<unsigned>(i % 60000), 2);
        for (uint8_t o : {uint8_t(i % 60), uint8_t(i % 24), uint8_t(1 + i % 28), uint8_t(1 + i % 12), uint8_t(24)})
            asdu.push_back(o);
        return send(asdu);
    }
    case 1: {  // measured short floats, a sequence of objects
        const int objects = 2 + i % 20;
        Octets asdu = {13, static_cast<BYTE>(objects), 1, 0, station, 0};
        for (int k = 0; k < objects; ++k) {
            PutLe(asdu, 2000 + static_cast<unsigned>(k), 3);
            PutLe(asdu, std::bit_cast<uint32_t>(static_cast<float>(i) * 0.5f - 0.125f * static_cast<float>(k)), 4);
            asdu.push_back(static_cast<BYTE>(k % 5 == 0 ? 0x10 : 0));
        }
        return send(asdu);
    }
    case 2: {  // measured scaled values
        Octets asdu = {11, 3, 3, 0, station, 0};
        for (int k = 0; k < 3; ++k) {
            PutLe(asdu, 3000 + static_cast<unsigned>(k), 3);
            PutLe(asdu, static_cast<uint16_t>(static_cast<int16_t>(i - 1000 * k)), 2);
            asdu.push_back(0);
        }
        return send(asdu);
    }
    case 3: {  // the master acknowledges
        nr = ns;
        capture.Segment(true, iec::Apdu(iec::SControl(nr)));
        return 1;
    }
    case 5: {  // double point with time
        Octets asdu = {31, 1, 3, 0, station, 0};
        PutLe(asdu, 4000 + static_cast<unsigned>(i % 50), 3);
        asdu.push_back(static_cast<uint8_t>(1 + (i & 1)));
        PutLe(asdu, static_cast<unsigned>(i % 60000), 2);
        for (uint8_t o : {uint8_t(i % 60), uint8_t(i % 24), uint8_t(1 + i % 28), uint8_t(1 + i % 12), uint8_t(24)})
            asdu.push_back(o);
        return send(asdu);
    }
    case 6: {  // test frame, confirmed
        capture.Segment(true, iec::Apdu(iec::kTestFrAct));
        capture.Segment(false, iec::Apdu(iec::kTestFrCon));
        return 2;
    }
    case 7: {  // station interrogation: activation, confirmation, termination
        capture.Segment(true, iec::Apdu(iec::IControl(0, ns), Octets{100, 1, 6, 0, station, 0, 0, 0, 0, 20}));
        send(Octets{100, 1, 7, 0, station, 0, 0, 0, 0, 20});
        Octets asdu = {1, static_cast<BYTE>(0x80 | 8), 20, 0, station, 0};
        PutLe(asdu, 100, 3);
        for (int k = 0; k < 8; ++k) asdu.push_back(static_cast<BYTE>((i + k) & 1));
        send(asdu);
        send(Octets{100, 1, 10, 0, station, 0, 0, 0, 0, 20});
        return 4;
    }
    case 8: {  // single command, select
        Octets command = {45, 1, 6, 0, station, 0};
        PutLe(command, 5000 + static_cast<unsigned>(i % 8), 3);
        command.push_back(static_cast<BYTE>(0x80 | (i & 1)));
        capture.Segment(true, iec::Apdu(iec::IControl(0, ns), command));
        command[2] = 7;
        return 1 + send(command);
    }
    default: {  // normalised values, cyclic
        Octets asdu = {9, 4, 1, 0, station, 0};
        for (int k = 0; k < 4; ++k) {
            PutLe(asdu, 6000 + static_cast<unsigned>(k), 3);
            PutLe(asdu, static_cast<uint16_t>(i * 31 + k * 4000), 2);
            asdu.push_back(0);
        }
        return send(asdu);
    }
    }
}

inline int WriteIec104Capture(const std::string& path, int frames) {
    ModbusCapture capture(path, ModbusCapture::kMaster, ModbusCapture::kSlave, 2404);
    int written = 0, ns = 0, nr = 0;
    for (int i = 0; written < frames; ++i) written += WriteIec104Step(capture, i, ns, nr);
    return written;
}

// ---- Modbus/TCP: reads and writes of several units, exceptions

inline int WriteModbusStep(ModbusCapture& capture, int i) {
    const WORD transaction = static_cast<WORD>(i);
    const BYTE unit = static_cast<BYTE>(1 + i % 3);
    auto pair = [&](const Octets& request, const Octets& response) {
        capture.Segment(true, TcpFrame(transaction, unit, request));
        capture.Segment(false, TcpFrame(transaction, unit, response));
        return 2;
    };
    const WORD start = static_cast<WORD>(i % 1000);
    switch (i % 7) {
    case 0:
    case 1: {  // holding registers, 10 or 40
        const WORD count = i % 7 ? 40 : 10;
        std::vector<WORD> registers(count);
        for (size_t r = 0; r < registers.size(); ++r) registers[r] = static_cast<WORD>(i * 13 + r);
        return pair(ReadPdu(3, start, count), RegistersPdu(3, registers));
    }
    case 2: {  // input registers
        std::vector<WORD> registers(4);
        for (size_t r = 0; r < registers.size(); ++r) registers[r] = static_cast<WORD>(60000 - i - r);
        return pair(ReadPdu(4, start, 4), RegistersPdu(4, registers));
    }
    case 3: {  // coils
        return pair(ReadPdu(1, start, 20), Octets{1, 3, BYTE(i), BYTE(i >> 3), BYTE(i & 0x0F)});
    }
    case 4: {  // write one register, echoed
        const Octets pdu = {6, BYTE(start >> 8), BYTE(start), BYTE(i >> 8), BYTE(i)};
        return pair(pdu, pdu);
    }
    case 5: {  // write several registers
        Octets request = {16, BYTE(start >> 8), BYTE(start), 0, 3, 6};
        for (int r = 0; r < 3; ++r) request.insert(request.end(), {BYTE((i + r) >> 8), BYTE(i + r)});
        return pair(request, Octets{16, BYTE(start >> 8), BYTE(start), 0, 3});
    }
    default:  // an exception: illegal data address
        return pair(ReadPdu(3, 9000, 10), Octets{0x83, 0x02});
    }
}

inline int WriteModbusCapture(const std::string& path, int frames) {
    ModbusCapture capture(path);
    int written = 0;
    for (int i = 0; written < frames; ++i) written += WriteModbusStep(capture, i);
    return written;
}

// ---- reading a capture file

struct CaptureFamily {
    const char* name;
    int protocolId;
    int port;
    const char* master;
    const char* rtu;
    int (*write)(const std::string& path, int frames);
};

inline const std::vector<CaptureFamily>& Families() {
    static const std::vector<CaptureFamily> families = {
        {"dnp3", CProtocolAsynchDNP_LANWAN::kProtocolId, CProtocolAsynchDNP_LANWAN::kDefaultPort, "10.3.0.1",
         "10.3.0.2", WriteDnp3Capture},
        {"iec104", CProtocolAsynchIEC_104::kProtocolId, 2404, "10.2.0.1", "10.2.0.2", WriteIec104Capture},
        {"modbus", CProtocolAsynchModbusTCP::kProtocolId, 502, "10.2.0.1", "10.2.0.2", WriteModbusCapture},
    };
    return families;
}

// The protocol of a family with its installed data and templates.
struct FamilyLine {
    explicit FamilyLine(const CaptureFamily& family) {
        if (family.protocolId == CProtocolAsynchIEC_104::kProtocolId) {
            iec = std::make_unique<IecLine>(family.protocolId);
            loaded = iec->loaded;
        } else if (family.protocolId == CProtocolAsynchDNP_LANWAN::kProtocolId) {
            dnp = std::make_unique<Dnp3Line>(family.protocolId);
            loaded = dnp->loaded;
        } else {
            modbus = std::make_unique<ModbusLine>(family.protocolId);
            loaded = modbus->loaded;
        }
        settings.SetString(CString(keys::nic_master_filter), family.master);
        settings.SetString(CString(keys::nic_slave_filter), family.rtu);
    }
    CProtocol& p() { return iec ? iec->p() : dnp ? dnp->p() : modbus->p(); }
    ComponentList& components() { return iec ? iec->components : dnp ? dnp->components : modbus->components; }
    CKTDict& pointInfo() { return iec ? iec->pointInfo : dnp ? dnp->pointInfo : modbus->pointInfo; }
    // The protocol set up again with another "raw_format" in its settings.
    void Reconfigure(int rawFormat) {
        auto configure = [&](auto& l) {
            l.settings.SetInt(CString(keys::raw_format), rawFormat);
            l.p().Configure(l.defaults, l.options, l.pointInfo, l.settings, ValueList(l.components.size(), NOT_SET));
        };
        if (iec)
            configure(*iec);
        else
            configure(dnp ? *dnp : *modbus);
    }
    RunnerArgs Args() {
        if (iec) return {&iec->components, &iec->exchanges, &lock, &stats, &settings, &iec->options, &iec->pointInfo};
        ModbusLine& m = dnp ? *dnp : *modbus;
        return {&m.components, &m.exchanges, &lock, &stats, &settings, &m.options, &m.pointInfo};
    }

    std::unique_ptr<IecLine> iec;
    std::unique_ptr<Dnp3Line> dnp;
    std::unique_ptr<ModbusLine> modbus;
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    bool loaded = false;
};

// Hands every message the monitor delivers to the callback (on the
// monitor's thread); done once `frames` frames have come.
class CallbackOwner : public OwnerCallbacks {
public:
    CallbackOwner(long frames, std::function<void(std::unique_ptr<CKTMessage>)> take)
        : m_expected(frames), m_take(std::move(take)) {}
    void DeliverMessage(std::unique_ptr<CKTMessage> message) override {
        const bool frame = message->GetKind() == MK_FRAME;
        m_take(std::move(message));
        if (frame && ++frames == m_expected) done.Set();
    }
    std::atomic<long> frames{0};
    CEvent done{EventReset::Manual};

private:
    long m_expected;
    std::function<void(std::unique_ptr<CKTMessage>)> m_take;
};

// Reads the capture file through the monitor's capture port; an empty
// answer when all `frames` frames came, else what went wrong.
inline std::string ReadCapture(FamilyLine& line, const CaptureFamily& family, const std::string& path, long frames,
                               const std::function<void(std::unique_ptr<CKTMessage>)>& take, int waitMs = 600000) {
    CallbackOwner owner(frames, take);
    return ReadCaptureThroughMonitor(line.p(), line.Args(), path, owner, family.port, waitMs);
}

}  // namespace kxtest::display
