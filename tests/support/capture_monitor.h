// Test support for the network protocols' monitor tests that read a capture
// file: a fixture holding the protocol's document, the monitor's settings
// (master and RTU addresses, response time) and its owner, which runs the
// line monitor over a pcap file through the capture port and removes the
// files it named when the test ends (KX_KEEP keeps them).
//
//     class ModbusMonitorTest : public CaptureMonitorTest<ModbusLine> {
//     protected:
//         ModbusMonitorTest() : CaptureMonitorTest({CProtocolAsynchModbusTCP::kProtocolId, "kx_modbus_", 502,
//                                                  "10.2.0.1", "10.2.0.2", 2000}) {}
//     };
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/monitor/monitor.h"
#include "engine/ports/monitor_port_nic.h"
#include "tests/support/line_test_protocol.h"

namespace kxtest {

struct CaptureMonitorSetup {
    int protocolId = 0;
    const char* filePrefix = "kx_";  // of the temporary files' names
    int tcpPort = 0;                 // the protocol's port in the capture
    const char* masterAddress = "";
    const char* rtuAddress = "";
    int responseTimeMs = 2000;
    int waitMs = 5000;  // how long Monitor waits for the frames
};

template <class Line>
class CaptureMonitorTest : public ::testing::Test {
protected:
    explicit CaptureMonitorTest(const CaptureMonitorSetup& setup) : line(setup.protocolId), m_setup(setup) {
        settings.SetString(CString(keys::nic_master_filter), setup.masterAddress);
        settings.SetString(CString(keys::nic_slave_filter), setup.rtuAddress);
        settings.SetInt(CString(keys::resp_time), setup.responseTimeMs);
    }
    ~CaptureMonitorTest() override {
        if (runner) runner->Stop();
        runner.reset();
        if (!getenv("KX_KEEP"))
            for (const std::string& f : files) std::filesystem::remove(f);
        CKTMonitor::RegisterPortClass(PortClass::Nic, [](CProtocol& p, const RunnerArgs& a) {
            return std::make_unique<CKTMonitorPortNIC>(p, a);
        });
    }

    RunnerArgs Args() {
        return RunnerArgs{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options, &line.pointInfo};
    }
    // A temporary file of this process, removed when the test ends.
    std::string NewFile(const std::string& name) {
        files.push_back((std::filesystem::temp_directory_path() /
                         (m_setup.filePrefix + std::to_string(getpid()) + "_" + name))
                            .string());
        return files.back();
    }
    // Reads the capture file through the monitor's capture port; the frames
    // it delivered.
    std::vector<CKTMessage> Monitor(const std::string& path, size_t frames) {
        CKTMonitor::RegisterPortClass(PortClass::Nic, [path](CProtocol& p, const RunnerArgs& a) {
            auto port = std::make_unique<CKTMonitorPortNIC>(p, a);
            port->SetCaptureFile(path.c_str());
            return port;
        });
        runner = std::make_unique<CKTMonitor>(line.p(), Args());
        runner->SetOwner(&owner);
        EXPECT_EQ(runner->Start(1, "capture", CString(), m_setup.tcpPort, 0, 1), 1) << runner->GetStartError().c_str();
        EXPECT_TRUE(owner.WaitFor(frames, MK_FRAME, m_setup.waitMs));
        runner->Stop();
        return owner.Of(MK_FRAME);
    }

    Line line;
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    FakeOwner owner;
    std::unique_ptr<CKTMonitor> runner;
    std::vector<std::string> files;

private:
    CaptureMonitorSetup m_setup;
};

}  // namespace kxtest
