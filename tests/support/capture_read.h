// The line monitor reading a capture file through its Ethernet capture port,
// for tests and benchmarks that hand it files they wrote.
#pragma once

#include <string>

#include "engine/monitor/monitor.h"
#include "engine/ports/monitor_port_nic.h"

namespace kxtest {

// Reads the capture file until the owner's `done` is set (the owner counts
// the frames it was given in `frames`); what went wrong, empty when they
// came. The capture port class is restored afterwards.
template <typename Owner>
std::string ReadCaptureThroughMonitor(CProtocol& protocol, const RunnerArgs& args, const std::string& path,
                                      Owner& owner, int servicePort = 502, int waitMs = 600000) {
    static std::string file;
    file = path;
    CKTMonitor::RegisterPortClass(PortClass::Nic, [](CProtocol& p, const RunnerArgs& a) {
        auto port = std::make_unique<CKTMonitorPortNIC>(p, a);
        port->SetCaptureFile(file.c_str());
        return port;
    });
    std::string error;
    {
        CKTMonitor monitor(protocol, args);
        monitor.SetOwner(&owner);
        if (monitor.Start(1, "capture file", CString(), servicePort, 1, 1)) {
            if (!owner.done.Wait(waitMs))
                error = "not every packet was delivered as a frame (" + std::to_string(owner.frames.load()) +
                        " frames came)";
            monitor.Stop();
        } else {
            error = monitor.GetStartError().c_str();
        }
    }
    CKTMonitor::RegisterPortClass(PortClass::Nic, [](CProtocol& p, const RunnerArgs& a) {
        return std::make_unique<CKTMonitorPortNIC>(p, a);
    });
    return error;
}

}  // namespace kxtest
