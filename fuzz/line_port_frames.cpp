// Cuts what a serial line delivers into frames as the serial port does:
// reads of any size, silences of the character gap between them, under a
// protocol that frames by a length byte or by the gap alone. Whatever the
// bytes, every one of them must come out in exactly one frame, in the order
// it arrived, once the line has gone quiet.
//
// Input: byte 0 selects the framing (bit 0: by the gap); then a list of
// steps: 0 is a silence, n (1-255) a read of the next n bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/monitor_port_comm.h"
#include "tests/support/line_test_protocol.h"

namespace {

class FuzzPort : public CKTMonitorPortComm {
public:
    using CKTMonitorPortComm::CKTMonitorPortComm;
    void Read(const uint8_t* data, size_t n) {
        CQorCriticalSectionLock hold(m_portLock);
        std::memcpy(m_readBuffer + m_readLength, data, n);
        m_readLength += static_cast<DWORD>(n);
        m_lastReadUs = NowUs();
        HandleReceived();
    }
    void Silence() {
        CQorCriticalSectionLock hold(m_portLock);
        OnReadComplete(TRUE);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kxtest::LineTestProtocol protocol;
    protocol.framing = (data[0] & 1) ? kxtest::LineTestProtocol::Framing::Gap
                                     : kxtest::LineTestProtocol::Framing::Length;
    ComponentList components(2);
    auto exchange = kxtest::MakeTestExchange("Poll", 1);
    ExchangeList exchanges{exchange.get()};
    CQorCriticalSection lock;
    RunnerArgs args;
    args.components = &components;
    args.exchanges = &exchanges;
    args.exchangeLock = &lock;
    FuzzPort port(protocol, args);

    std::vector<BYTE> fed, framed;
    const auto collect = [&] {
        MonitorItem item;
        while (port.PopItem(item)) {
            if (item.type != MIT_FRAME) continue;
            if (!item.message) __builtin_trap();
            const auto bytes = kxtest::BytesOf(*item.message);
            framed.insert(framed.end(), bytes.begin(), bytes.end());
        }
    };
    for (size_t i = 1; i < size;) {
        const size_t n = data[i++];
        if (n == 0) {
            port.Silence();
        } else {
            const size_t take = std::min(n, size - i);
            port.Read(data + i, take);
            fed.insert(fed.end(), data + i, data + i + take);
            i += take;
        }
        collect();
    }
    port.Silence();
    collect();
    if (framed != fed) __builtin_trap();
    return 0;
}
