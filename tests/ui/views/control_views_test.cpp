/*
 * Exercises the analog and digital control views from field entry to the bytes on the line. The
 * fixture selects a protocol, flags exchanges for the views to list and points port A at a test
 * line; tests then enter fields, start a send or a sweep, and play the remote unit by echoing
 * frames. Texts arrive by two routes: what a view says about its fields goes to warnings, while
 * the document's messages, such as a port that fails to open, go to prompts. The flags are set
 * before a view is opened, and a view is gone before the document fixture is torn down.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>

#include "app/ui/frame/doc_adapter.h"
#include "app/ui/frame/main_frame.h"
#include "app/ui/qt_text.h"
#include "app/ui/views/control_views.h"
#include "core/exchange.h"
#include "engine/registry/protocol_ids.h"
#include "support/line_test_protocol.h"
#include "ui/real_document_fixture.h"

namespace {

using kxtest::PumpUntil;

using Bytes = std::vector<BYTE>;
using V = CParloViewControl;

// The Modbus RTU document with its register and coil writes marked as the
// control views' exchanges, its line on a pseudo-terminal.
class ControlViewTest : public kxtest::RealDocumentTest {
protected:
    void SetUp() override {
        RealDocumentTest::SetUp();
        ASSERT_TRUE(Doc().SelectProtocolById(protocol_id::kModbusRtu));
        // Exchanges are found by name, and the flag is ORed in so that the others they carry
        // survive. If a name no longer matched, the view's list would come up short and the tests'
        // count of one row would fail.
        for (CKTExchange* e : Doc().GetExchanges()) {
            if (e->GetName() == "Write Single Register") e->SetFlags(e->GetFlags() | EXF_ANALOG_CONTROL);
            if (e->GetName() == "Write Single Coil") e->SetFlags(e->GetFlags() | EXF_DIGITAL_CONTROL);
        }
        Doc().SetPortA(line.name);
        // Messages raised during setup are dropped, so a test that expects prompts to be empty
        // sees only its own.
        prompts.clear();
    }
    void TearDown() override {
        // The view was built on doc, so it goes before the base teardown. Left to the member
        // destructors, it would outlive that step.
        analog.reset();
        RealDocumentTest::TearDown();
    }
    void OpenAnalog() {
        analog = std::make_unique<CParloViewAnalogControl>(doc, nullptr);
        // Set before OnInitialUpdate, so a text raised while the view fills is collected as well.
        analog->warn = [this](const QString& text) { warnings.push_back(text.toStdString()); };
        analog->OnInitialUpdate();
    }
    // The next frame the master sent on the line, pumping the window's
    // events while waiting, answered as the RTU does: a write is echoed.
    Bytes NextFrame(size_t size) {
        Bytes got;
        PumpUntil([&] {
            // Only the bytes still lacking are asked for, so the start of a following frame stays
            // on the line for the next call.
            const Bytes more = line.Read(size - got.size(), 5);
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= size;
        });
        // A frame cut short by the time limit is returned short and gets no echo, which is why
        // callers check the size before they index into it.
        if (got.size() == size) line.Write(got);
        return got;
    }

    kxtest::TestLine line;
    std::unique_ptr<CParloViewAnalogControl> analog;
    std::vector<std::string> warnings;
};

TEST_F(ControlViewTest, FieldsAreCheckedWhenLeftAndSendingIsValidatedFirst) {
    OpenAnalog();
    ASSERT_EQ(analog->List()->count(), 1);
    EXPECT_FALSE(analog->CanSendOnce()) << "nothing checked";
    analog->SetRowChecked(0, true);
    EXPECT_EQ(analog->ActiveNames(), std::vector<CString>{"Write Single Register"});
    EXPECT_TRUE(analog->CanSendOnce());
    EXPECT_TRUE(analog->CanContinuous());

    const struct {
        V::Field field;
        const char* text;
        UINT refused;
    } fields[] = {
        {V::kRtu, "", V::kInvalidValue},
        {V::kRtu, "x", V::kInvalidValue},
        {V::kRtu, "-1", V::kNegativeRtu},
        {V::kRtu, " 0x11 ", 0},
        {V::kPointStart, "", V::kInvalidValue},
        {V::kPointStop, "", V::kInvalidValue},
        {V::kFrequency, "-2", V::kNegativeFrequency},
        {V::kFrequency, "fast", V::kInvalidValue},
        {V::kFrequency, "0.25", 0},
        {V::kValueNext, "7", 0},
    };
    // A refused value of 0 means the entry is accepted. Seven of the ten rows are refused, each
    // with one warning, and the third is the negative RTU, hence warnings[2] below. The accepted "
    // 0x11 " shows that blanks around a number and hex notation are allowed.
    for (const auto& f : fields) EXPECT_EQ(analog->EnterField(f.field, f.text), f.refused) << f.text;
    EXPECT_EQ(warnings.size(), 7u);
    EXPECT_EQ(warnings[2], "RTU must be a positive number");
    // The field is typed in seconds and kept in milliseconds: 0.25 gives 250.
    EXPECT_EQ(analog->FrequencyMs(), 250);
    // A start takes next with it; an empty next goes back to the start.
    EXPECT_EQ(analog->EnterField(V::kPointStart, "3"), 0u);
    EXPECT_EQ(analog->PointNext(), 3);
    EXPECT_EQ(analog->EnterField(V::kValueNext, ""), 0u);
    EXPECT_EQ(analog->ValueNext(), 0);

    // Validation stops at the first failing rule and sends nothing.
    const struct {
        V::Field field;
        const char* text;
        const char* message;
    } rules[] = {
        {V::kPointStop, "2", "Stop number must be greater than or equal to start number"},
        {V::kPointStop, "9", nullptr},
        {V::kValueNext, "5000", "Next number must be between Start and Stop"},
        {V::kValueNext, "", nullptr},
    };
    // A row without a message only repairs what the row before it broke. Start is 3 by now, so
    // stop 2 fails; stop 9 makes the range valid again, and only then can the rule for the next
    // value be the first to fail.
    for (const auto& r : rules) {
        analog->EnterField(r.field, r.text);
        // Cleared after the entry, so that only what the two send attempts say is compared.
        warnings.clear();
        if (!r.message) continue;
        analog->OnSendOnce();
        analog->OnContinuous();
        // The text is expected twice because Send Once and Continuous each validate for
        // themselves.
        EXPECT_EQ(warnings, (std::vector<std::string>{r.message, r.message}));
        EXPECT_FALSE(Doc().IsRunning());
        EXPECT_FALSE(analog->Pending());
    }
    // An empty frequency leaves Continuous off and Send Once on.
    analog->EnterField(V::kFrequency, "");
    EXPECT_FALSE(analog->CanContinuous());
    EXPECT_TRUE(analog->CanSendOnce());
}

// Point 1 to 2, values 0 to 100 in steps of 50, every 100 ms: each control
// a Modbus "write single register" frame to RTU 17 on the line.
TEST_F(ControlViewTest, ASweepSendsPointsAndValuesInOrderAtThePeriod) {
    OpenAnalog();
    analog->SetRowChecked(0, true);
    for (auto [field, text] :
         {std::pair{V::kRtu, "17"}, std::pair{V::kPointStart, "1"}, std::pair{V::kPointStop, "2"},
          std::pair{V::kValueStart, "0"}, std::pair{V::kValueStop, "100"}, std::pair{V::kFrequency, "0.1"}})
        ASSERT_EQ(analog->EnterField(field, text), 0u) << text;
    analog->ChooseStep(50);
    ASSERT_TRUE(analog->CanContinuous());
    analog->OnContinuous();
    ASSERT_TRUE(prompts.empty()) << prompts.front();
    ASSERT_TRUE(Doc().IsRunning());
    EXPECT_TRUE(analog->Sweeping());
    EXPECT_TRUE(analog->CanStop());
    EXPECT_FALSE(analog->CanSendOnce());

    std::vector<std::pair<int, int>> sent;  // (register, value)
    std::vector<std::chrono::steady_clock::time_point> times;
    // Two points with three values each make six controls; the seventh shows the sweep starting
    // over.
    for (int i = 0; i < 7; ++i) {
        const Bytes f = NextFrame(8);
        ASSERT_EQ(f.size(), 8u) << "control " << i;
        times.push_back(std::chrono::steady_clock::now());
        // Modbus RTU layout: unit, function (6 writes a single register), register and value as
        // two bytes each with the high byte first, then a two-byte CRC. A value of 100 arrives as
        // 0x00 0x64 in f[4] and f[5].
        EXPECT_EQ(f[0], 17);
        EXPECT_EQ(f[1], 6);
        sent.emplace_back(f[2] << 8 | f[3], f[4] << 8 | f[5]);
    }
    // The register is taken from the first frame and only the step of one is fixed, so the test
    // does not depend on how the protocol maps point 1 to an address.
    const int first = sent[0].first;
    // The value moves fastest: the point advances only after the value has reached its stop, and
    // after the last point both return to their starts.
    EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{first, 0},
                                                      {first, 50},
                                                      {first, 100},
                                                      {first + 1, 0},
                                                      {first + 1, 50},
                                                      {first + 1, 100},
                                                      {first, 0}}));
    // The times are taken where the test reads, not where the master sends, so a late read can
    // shorten the next gap; 80 ms leaves room for that under the 100 ms period. There is no upper
    // bound, so a slow machine does not fail here.
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(80)) << "control " << i;

    // Stop ends the run through the document and gives the fields back.
    analog->OnStopButton();
    EXPECT_FALSE(Doc().IsRunning());
    EXPECT_FALSE(analog->Sweeping());
    EXPECT_FALSE(analog->Pending());
    EXPECT_FALSE(analog->CanStop());
    EXPECT_TRUE(analog->CanContinuous());
}

TEST_F(ControlViewTest, SendOnceSendsTheCurrentControlAndMovesToTheNextValue) {
    OpenAnalog();
    analog->SetRowChecked(0, true);
    for (auto [field, text] :
         {std::pair{V::kRtu, "9"}, std::pair{V::kValueStart, "10"}, std::pair{V::kValueStop, "20"}})
        ASSERT_EQ(analog->EnterField(field, text), 0u) << text;
    // From 10, this step leads to the stop value, 20, which is what ValueNext must show once the
    // run is over.
    analog->ChooseStep(100);
    analog->OnSendOnce();
    ASSERT_TRUE(prompts.empty()) << prompts.front();
    // Pending lasts from the click until the run has ended, and Send Once stays off meanwhile, so
    // a second click cannot start another run.
    EXPECT_TRUE(analog->Pending());
    EXPECT_FALSE(analog->CanSendOnce());
    const Bytes f = NextFrame(8);
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[0], 9);
    EXPECT_EQ(f[4] << 8 | f[5], 10);
    // The run ends by itself; the view takes the next value.
    ASSERT_TRUE(PumpUntil([&] { return !analog->Pending(); }));
    EXPECT_FALSE(Doc().IsRunning());
    EXPECT_EQ(analog->ValueNext(), 20);
    EXPECT_TRUE(analog->CanSendOnce());
}

// The property dialog of the exchange sees the fields, and the fields take
// what the user left in it, ranges widened, a new name in the list.
TEST_F(ControlViewTest, EditingTheExchangeCarriesTheFieldsBothWays) {
    OpenAnalog();
    analog->SetRowChecked(0, true);
    ASSERT_EQ(analog->EnterField(V::kRtu, "4"), 0u);
    CProtocol* protocol = Doc().GetProtocol();
    LONG seenRtu = 0, seenPeriod = 0;
    // The hook runs in place of the dialog. It first records what the view put into the exchange,
    // then changes point, value, RTU, period and name as a user would, and returns TRUE for an
    // accepted edit.
    SetExchangeEditHook([&](CKTExchange& e, CParloVornDoc*) {
        seenRtu = e.GetValueAt(0);
        seenPeriod = e.GetPeriod();
        protocol->SetPointParam(e, 40);
        protocol->SetValueParam(e, 5000);
        e.SetValueAt(0, 6);
        e.SetPeriod(500);
        e.SetName("Setpoint");
        return TRUE;
    });
    analog->OnEditExchange();
    // The hook refers to locals of this test, so it must be removed before they go out of scope.
    SetExchangeEditHook(nullptr);
    EXPECT_EQ(seenRtu, 4);
    // No frequency was entered, so the exchange carries the default period.
    EXPECT_EQ(seenPeriod, CParloViewControl::kDefaultFrequencyMs);
    EXPECT_EQ(analog->PointNext(), 40);
    EXPECT_EQ(analog->ValueNext(), 5000);
    EXPECT_EQ(analog->FrequencyMs(), 500);
    EXPECT_EQ(analog->ActiveNames(), std::vector<CString>{"Setpoint"});
    EXPECT_EQ(analog->List()->item(0)->text(), "Setpoint");
    EXPECT_EQ(analog->CurrentName(), "Setpoint");
    // Validation wants next between start and stop, so a result of 0 means the ranges now take in
    // 40 and 5000.
    EXPECT_EQ(analog->Validate(), 0u) << "the ranges take the new values";
    // The document's own exchange keeps its name.
    bool found = false;
    for (const CKTExchange* e : Doc().GetExchanges()) found |= e->GetName() == "Write Single Register";
    EXPECT_TRUE(found);
}

TEST_F(ControlViewTest, ASweepWhoseRunCannotStartSendsNothingAndGivesTheFieldsBack) {
    OpenAnalog();
    analog->SetRowChecked(0, true);
    Doc().SetPortA("/dev/kx-no-such-line");
    // No message comes from the fields here: the sweep gets as far as opening the port. The
    // failure has to clear both Sweeping and Pending, or the view would stay locked with no run to
    // stop.
    analog->OnContinuous();
    EXPECT_FALSE(prompts.empty()) << "the port that would not open is reported";
    EXPECT_FALSE(Doc().IsRunning());
    EXPECT_FALSE(analog->Sweeping());
    EXPECT_FALSE(analog->Pending());
    EXPECT_TRUE(analog->CanContinuous());
    EXPECT_TRUE(line.Read(1, 50).empty());
}

TEST_F(ControlViewTest, ARunStartedElsewhereDisablesAnIdleView) {
    OpenAnalog();
    analog->SetRowChecked(0, true);
    ASSERT_TRUE(Doc().OnSimulateMaster()) << (prompts.empty() ? "" : prompts.front());
    EXPECT_FALSE(analog->CanSendOnce());
    EXPECT_FALSE(analog->CanContinuous());
    // Stop is off although the document is running: the view offers it for a run of its own, not
    // for one started elsewhere.
    EXPECT_FALSE(analog->CanStop());
    Doc().OnStop();
    // Nothing was done to the view in between; its answer follows the document's state.
    EXPECT_TRUE(analog->CanSendOnce());
}

// A digital sweep with start = stop never changes the state and moves to
// the next exchange at every step; with one exchange the point moves on.
TEST_F(ControlViewTest, DigitalSweepWithOneStateMovesThePointEachStep) {
    CParloViewDigitalControl digital(doc, nullptr);
    digital.warn = [this](const QString& text) { warnings.push_back(text.toStdString()); };
    digital.OnInitialUpdate();
    ASSERT_EQ(digital.List()->count(), 1);
    digital.SetRowChecked(0, true);
    for (auto [field, text] : {std::pair{V::kRtu, "2"}, std::pair{V::kPointStart, "5"}, std::pair{V::kPointStop, "6"},
                               std::pair{V::kFrequency, "0.05"}})
        ASSERT_EQ(digital.EnterField(field, text), 0u) << text;
    // Boxes 0 and 2 are start and stop. The next state is not chosen, yet it must read 1 as well.
    digital.ChooseState(0, 1);
    digital.ChooseState(2, 1);
    EXPECT_EQ(digital.StateNext(), 1);
    digital.OnContinuous();
    ASSERT_TRUE(Doc().IsRunning());
    std::vector<Bytes> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(NextFrame(8));
    // The sweep is stopped before the frames are checked, because a failing ASSERT leaves the test
    // at once and would skip this call.
    digital.OnStopButton();
    ASSERT_EQ(frames.size(), 3u);
    for (const Bytes& f : frames) {
        ASSERT_EQ(f.size(), 8u);
        EXPECT_EQ(f[0], 2);
        EXPECT_EQ(f[1], 5);
    }
    // Points run from 5 to 6, so the third frame is back at the first address.
    const int point = frames[0][2] << 8 | frames[0][3];
    EXPECT_EQ(frames[1][2] << 8 | frames[1][3], point + 1);
    EXPECT_EQ(frames[2][2] << 8 | frames[2][3], point);
    // Modbus sends a coil as 0xFF00 for on and 0x0000 for off, so the high byte alone tells the
    // states apart.
    EXPECT_EQ(frames[0][4], frames[1][4]) << "the state stays";
    EXPECT_TRUE(warnings.empty());
}

TEST_F(ControlViewTest, DnpDigitalControlOffersTripAndClose) {
    ASSERT_TRUE(Doc().SelectProtocolById(protocol_id::kDnp3));
    CParloViewDigitalControl digital(doc, nullptr);
    // No DNP exchange is flagged and no row is checked: the label and the boxes must be right as
    // soon as the view is filled.
    digital.OnInitialUpdate();
    EXPECT_EQ(digital.StateLabel()->text(), "Trip/Close");
    for (int i = 0; i < 3; ++i) {
        QComboBox* box = digital.StateBox(i);
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->isEnabled());
        ASSERT_EQ(box->count(), 2);
        EXPECT_EQ(box->itemText(0), "Trip");
        EXPECT_EQ(box->itemText(1), "Close");
    }
}

}  // namespace
