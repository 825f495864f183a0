// Van Comm in two Kestrix processes, each with an emulated line adapter, the
// adapters joined through a local socket as two adapters on one cable:
// master in this process, RTU in the other. The line idles at 0 as Van
// Comm's own line does, so the master's monitor shows the polls and their
// replies and nothing else: no frame of the idle line between them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "protocols/vancomm/protocol_vancomm.h"
#include "tests/support/adapter_rig.h"

using namespace kxtest;

TEST(JoinedAdapters, VanCommMasterAndRtuInTwoProcessesShowOnlyTheirFrames) {
    const CString path = CString::Formatted("/tmp/kx-join-vc-%d.sock", static_cast<int>(getpid()));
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
            AdapterCableEnd rtu(CProtocolVanComm::kProtocolId, path);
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

    AdapterCableEnd master(CProtocolVanComm::kProtocolId, path);
    ASSERT_TRUE(master.Ok());
    CKTExchange* poll = master.document.Find("Analog Scan");
    ASSERT_NE(poll, nullptr);
    poll->SetValueAt(0, 1);
    poll->SetChanged(TRUE);
    poll->SetPeriod(300);
    poll->SetTransmit(TRUE);
    ASSERT_TRUE(master.StartMaster()) << master.StartError().c_str();
    std::vector<CKTMessage> good;
    for (int wait = 0; wait < 200 && good.size() < 4; ++wait) {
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
    ASSERT_GE(good.size(), 4u);
    // Every frame the monitor showed is a poll or its reply, named and whole
    // (the last two may have been cut by the stop).
    const std::vector<CKTMessage> frames = master.owner.Of(MK_FRAME);
    ASSERT_GE(frames.size(), 8u);
    for (size_t i = 0; i + 2 < frames.size(); ++i) {
        EXPECT_EQ(frames[i].GetText(), "Analog Scan") << i << " channel " << frames[i].GetChannel();
        EXPECT_EQ(frames[i].GetErrorFlags(), 0u) << i << " channel " << frames[i].GetChannel();
    }
}
