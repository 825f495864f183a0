// A whole document simulating the master against the engine's RTU runner in
// another process, over a serial line made of pseudo-terminals.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/doc/parlo_vorn_doc.h"
#include "core/keys.h"
#include "doc/run_fixtures.h"
#include "support/runner_rig.h"

namespace {

using namespace kxtest;

void AddPoll(RunnerDoc& rtu) { rtu.Add("Poll", {0x11, 0x01}, {0x11, 0x81, 0x5A}); }

std::unique_ptr<CKTExchange> PollExchange() {
    auto e = std::make_unique<CKTExchange>();
    e->SetName("Poll");
    for (BYTE b : {0x11, 0x01}) e->AddElement(El(DIRC_TO_RTU, ET_CONSTANT, b));
    for (BYTE b : {0x11, 0x81, 0x5A}) e->AddElement(El(DIRC_TO_MASTER, ET_CONSTANT, b));
    e->SetPeriod(200);
    e->SetTransmit(TRUE);
    return e;
}

TEST(DocumentLine, SimulatedMasterPollsTheEnginesRtuAndEveryFrameReachesTheStoreInOrder) {
    NullModem line;
    ASSERT_TRUE(line.Ok());
    RtuProcess rtu(line.PathB(), 0, [](RunnerDoc& doc, CKTRTUSim&) { AddPoll(doc); });
    ASSERT_TRUE(rtu.Ready()) << rtu.FirstLine();
    line.Start();
    RegisteredPort port(line.PathA());

    DocFolders folders;
    QueueDocHost host;
    HintRecorder view;
    CParloVornDoc doc(host);
    doc.AddObserver(&view);
    ASSERT_TRUE(doc.LoadProtocol(kGeneric));
    // The line as the RTU side has it: 8 data bits, no parity.
    for (CKTDict* d : {&doc.GetProtocolDefaults(), &doc.GetProtocolOptions()}) {
        d->SetInt(CString(keys::data_bits), 8);
        d->SetInt(CString(keys::parity), 0);
        d->SetInt(CString(keys::stop), 1);
        d->SetInt(CString(keys::max_know_len), 2);
    }
    CKTDict& settings = doc.GetSettings();
    settings.SetInt(CString(keys::baud), 115200);
    settings.SetInt(CString(keys::resp_time), 1000);
    settings.SetInt(CString(keys::char_gap), 20);
    settings.SetString(CString(keys::event_logfile), CString(folders.File("EventLog.evl").string()));
    doc.UpdateAllViews(nullptr, HINT_PROTOCOL_OPTIONS);
    doc.UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
    doc.AppendExchange(PollExchange());
    doc.SetPortA(port.name);
    view.hints.clear();
    view.values.clear();

    ASSERT_TRUE(doc.OnSimulateMaster()) << (host.Texts().empty() ? "" : host.Texts()[0]);
    EXPECT_TRUE(host.prompts.empty());
    ASSERT_TRUE(host.WaitForHints(HINT_MESSAGE_ADDED, 6, 10000));
    host.Pump(doc);
    ASSERT_TRUE(doc.OnCommand(CParloVornDoc::kCmdStop));
    const std::vector<std::string> seen = rtu.Finish();

    // Requests and replies alternate, every one matched to "Poll".
    std::vector<CKTMessage> stored;
    {
        CKTCaptureStore& store = doc.GetMessageStore();
        CQorCriticalSectionLock hold(store.GetLock());
        for (auto p = store.Begin(); p != store.End(); ++p) stored.push_back(*p.Message());
    }
    ASSERT_GE(stored.size(), 6u);
    for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].GetKind(), MK_FRAME) << i;
        EXPECT_EQ(stored[i].GetText(), "Poll") << i;
        EXPECT_EQ(stored[i].GetChannel(), static_cast<int>(i % 2)) << i;
        EXPECT_EQ(BytesOf(stored[i]), i % 2 ? (std::vector<BYTE>{0x11, 0x81, 0x5A}) : (std::vector<BYTE>{0x11, 0x01}));
        if (i) {
            EXPECT_LE(stored[i - 1].GetStartTime().GetTime100us(), stored[i].GetStartTime().GetTime100us());
        }
    }
    const LineStatistics& stats = doc.GetLineStatistics();
    EXPECT_EQ(stats.Get(LineStatistics::kFrames0) + stats.Get(LineStatistics::kFrames1), stored.size());
    EXPECT_EQ(stats.Get(LineStatistics::kGood0), stats.Get(LineStatistics::kFrames0));
    EXPECT_EQ(stats.Get(LineStatistics::kGood1), stats.Get(LineStatistics::kFrames1));
    EXPECT_EQ(stats.Get(LineStatistics::kNoResponse), 0u);
    EXPECT_GE(std::count(seen.begin(), seen.end(), "Poll"), 3);

    // The views heard of the run and of each message in store order.
    ASSERT_GE(view.hints.size(), 2u);
    EXPECT_EQ(view.hints.front(), HINT_RUN_STARTED);
    EXPECT_EQ(view.hints.back(), HINT_RUN_STOPPED);
    LONGLONG next = 0;
    for (size_t i = 0; i < view.hints.size(); ++i)
        if (view.hints[i] == HINT_MESSAGE_ADDED) {
            EXPECT_EQ(view.values[i], next++);
        }
}

}  // namespace
