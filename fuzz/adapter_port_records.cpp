// Line adapter records from the line, as the adapter's ports and the line
// analyzer take them: reads of any size (a record may be split across two),
// silences of the character gap between them, record types, times and
// thresholds of any value.
//
// The USB port must put every own-direction byte into exactly one frame, in
// the order it came, once the line has gone quiet, and never more bytes of the
// other direction than came. The raw bit-stream port and the analyzer's
// parser must take anything; a trace series never passes 2000 points.
//
// Input: byte 0 selects the line flags of the raw port (bits 0-1: most
// significant bit first, inverted data); then a list of steps: 0 is a
// silence, n (1-255) a read of the next n bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/keys.h"
#include "engine/analyzer/line_analyzer.h"
#include "engine/ports/monitor_port_adapter.h"
#include "tests/support/line_test_protocol.h"
#include "tests/support/stream_test_protocol.h"

namespace {

// Drives a port's receive handling as its thread would.
template <class PortT>
class FuzzPort : public PortT {
public:
    using PortT::PortT;
    void Read(const uint8_t* data, size_t n) {
        CQorCriticalSectionLock hold(this->m_portLock);
        n = std::min<size_t>(n, CKTMonitorPort::kReadBufferBytes - this->m_readLength);
        std::memcpy(this->m_readBuffer + this->m_readLength, data, n);
        this->m_readLength += static_cast<DWORD>(n);
        this->m_lastReadUs = CKTMonitorPort::NowUs();
        this->HandleReceived();
    }
    void Silence() {
        CQorCriticalSectionLock hold(this->m_portLock);
        this->OnReadComplete(TRUE);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ComponentList components;
    CQorCriticalSection lock;
    CKTDict options;
    options.SetInt(CString(keys::flags), ((data[0] & 1) ? PF_MSB_FIRST : 0) | ((data[0] & 2) ? PF_INVERT_DATA : 0));
    RunnerArgs args;
    args.components = &components;
    args.exchangeLock = &lock;
    args.protocolOptions = &options;

    kxtest::LineTestProtocol characters;
    characters.framing = kxtest::LineTestProtocol::Framing::Gap;
    FuzzPort<CKTMonitorPortCommUsb> usb(characters, args);
    kxtest::StreamTestProtocol stream;
    FuzzPort<CKTMonitorPortAdapter> raw(stream, args);
    LineTrace trace;
    CKTLineAnalyzer analyzer(&trace, 1, 2000);
    analyzer.BeginRun();
    AdapterRecordReader reader;

    std::vector<BYTE> ownFed, otherFed, ownFramed, otherFramed;
    const auto collect = [&] {
        MonitorItem item;
        while (usb.PopItem(item)) {
            if (item.type != MIT_FRAME && item.type != MIT_OTHER_FRAME) continue;
            if (!item.message) __builtin_trap();
            const auto bytes = kxtest::BytesOf(*item.message);
            auto& to = item.type == MIT_FRAME ? ownFramed : otherFramed;
            to.insert(to.end(), bytes.begin(), bytes.end());
        }
        while (raw.PopItem(item)) {
        }
    };
    std::vector<AdapterEventRecord> records;
    for (size_t i = 1; i < size;) {
        const size_t n = data[i++];
        if (n == 0) {
            usb.Silence();
            raw.Silence();
        } else {
            const size_t take = std::min(n, size - i);
            usb.Read(data + i, take);
            raw.Read(data + i, take);
            records.clear();
            reader.Feed(data + i, take, records);
            analyzer.ParseRecords(records);
            for (const auto& r : records) {
                if (r.type == kAdapterOwnByte || r.type == kAdapterOwnParity || r.type == kAdapterOwnFraming)
                    ownFed.push_back(r.data);
                else if (r.type == kAdapterOtherByte || r.type == kAdapterOtherEnd)
                    otherFed.push_back(r.data);
            }
            i += take;
        }
        collect();
    }
    usb.Silence();
    raw.Silence();
    collect();
    analyzer.EndRun();
    if (ownFramed != ownFed) __builtin_trap();
    if (otherFramed.size() > otherFed.size() || !std::equal(otherFramed.begin(), otherFramed.end(), otherFed.begin()))
        __builtin_trap();
    for (int s = 0; s < LineTrace::kSeriesCount; ++s)
        if (trace.GetPointCount(s) > LineTrace::kMaxPoints) __builtin_trap();
    return 0;
}
