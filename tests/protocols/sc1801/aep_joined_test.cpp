// Two Kestrix processes, each with an emulated line adapter, the adapters
// joined through a local socket as two adapters on one cable: AEP on its
// synchronous line, master in this process, RTU in the other.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "protocols/sc1801/protocol_aep.h"
#include "tests/support/adapter_rig.h"

using namespace kxtest;

TEST(JoinedAdapters, AepSynchMasterAndRtuInTwoProcesses) {
    const CString path = CString::Formatted("/tmp/kx-join-%d.sock", static_cast<int>(getpid()));
    ::unlink(path.c_str());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The RTU's process: answers until it is told to stop.
        close(ready[0]);
        {
            AdapterCableEnd rtu(CProtocolSCAEP::kProtocolId, path);
            const char ok = rtu.Ok() && rtu.StartRtu() ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(2);
            pause();
        }
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    EXPECT_EQ(ok, 'y');

    AdapterCableEnd master(CProtocolSCAEP::kProtocolId, path);
    ASSERT_TRUE(master.Ok());
    CKTExchange* poll = master.document.Find("Analog Scan");
    ASSERT_NE(poll, nullptr);
    poll->SetPeriod(300);
    poll->SetTransmit(TRUE);
    ASSERT_TRUE(master.StartMaster()) << master.StartError().c_str();
    std::vector<CKTMessage> good;
    for (int wait = 0; wait < 200 && good.size() < 2; ++wait) {
        good.clear();
        for (const CKTMessage& m : master.Frames("Analog Scan", 1))
            if (m.GetErrorFlags() == 0) good.push_back(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(master.adapter.unit->IsJoinConnected());
    master.Stop();
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    ::unlink(path.c_str());
    ASSERT_GE(good.size(), 2u);
    EXPECT_EQ(PointsOf(good[0]).size(), 4u);
}
