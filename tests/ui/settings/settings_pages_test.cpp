#include <gtest/gtest.h>

#include <algorithm>

#include <termios.h>

#include <fcntl.h>

#include <filesystem>
#include <memory>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>
#ifdef KX_HAVE_QTEST
#include <QMessageBox>
#include <QTest>
#endif

#include "app/ui/frame/doc_adapter.h"
#include "app/ui/frame/main_frame.h"
#include "app/ui/qt_text.h"
#include "app/ui/settings/property_sheet_frame.h"
#include "app/ui/settings/settings_pages.h"
#include "app/ui/ui_strings.h"
#include "core/keys.h"
#include "core/message.h"
#include "engine/ports/port_registry.h"
#include "engine/registry/protocol_ids.h"
#include "platform/adapter_units.h"
#include "platform/nic_capture.h"
#include "tests/support/adapter_fixtures.h"
#include "tests/support/serial_fixtures.h"
#include "ui/frame_fixture.h"
#include "ui/real_document_fixture.h"

namespace {

// Records the hints the document sends.
struct HintLog : IDocObserver {
    void OnUpdate(IDocObserver*, int hint, const HintPayload&) override { hints.push_back(hint); }
    std::vector<int> hints;
};

const std::vector<int> kSettingsHint{HINT_SETTINGS_CHANGED};
const std::vector<int> kOptionsHints{HINT_PROTOCOL_OPTIONS, HINT_SETTINGS_CHANGED};

// The main frame with the program's own document, and one sheet frame per
// page shown for it.
class SettingsPagesTest : public kxtest::FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        frame->SetPromptHandler([this](const DocPrompt& p) {
            prompts.push_back(p.Text().str());
            return MsgAnswer::Ok;
        });
        realLink = std::make_unique<CDocHostLink>(*frame);
        real = std::make_unique<CParloVornDocAdapter>(*realLink);
        realLink->SetDocument(real.get());
        ASSERT_TRUE(real->OnNewDocument());
        ASSERT_TRUE(Doc().SelectProtocolById(protocol_id::kBinary));  // whatever an earlier test chose
        Doc().AddObserver(&log);
    }
    void TearDown() override {
        for (auto& [id, f] : frames) delete f;
        Doc().RemoveObserver(&log);
        real->OnCloseDocument();
        real.reset();
        realLink.reset();
        FrameFixture::TearDown();
    }

    CParloVornDoc& Doc() { return *real->GetParloVornDoc(); }
    CKTDict& Settings() { return Doc().GetSettings(); }

    // The page of an id, shown (and so loaded) for the document.
    CKTPageBase* Show(SettingsPageId id) {
        auto& f = frames[id];
        if (!f) {
            f = frame->CreateSheetFrame(ui_strings::kTimelineProperties, {id});
            f->ShowForDocument(real.get());
            QApplication::processEvents();
        }
        CKTPageBase* page = f->Sheet()->ActivePage();
        page->SetDocument(real.get());
        page->LoadSettings();
        return page;
    }
    template <class T>
    T* Control(SettingsPageId id, const char* name) {
        T* control = Show(id)->findChild<T*>(name);
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    void Clear() {
        log.hints.clear();
        prompts.clear();
        Doc().SetModifiedFlag(FALSE);
    }
    // What a user does to a control.
    void Click(SettingsPageId id, const char* name) { Control<QAbstractButton>(id, name)->click(); }
    void Radio(SettingsPageId id, const char* group, int index) {
        Control<QButtonGroup>(id, group)->button(index)->click();
    }
    void Type(SettingsPageId id, const char* name, const QString& text) {
        QLineEdit* edit = Control<QLineEdit>(id, name);
        edit->setText(text);
        emit edit->editingFinished();
    }
    void Choose(SettingsPageId id, const char* name, const QString& text) {
        QComboBox* combo = Control<QComboBox>(id, name);
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    // Saves the document and opens the file in a second document.
    std::unique_ptr<CParloVornDocAdapter> SaveAndReopen() {
        const auto path = std::filesystem::temp_directory_path() / ("kx_pages_" + std::to_string(getpid()) + ".mon");
        EXPECT_TRUE(Doc().OnSaveDocument(CString(path.string())));
        auto other = std::make_unique<CParloVornDocAdapter>(host);
        EXPECT_TRUE(other->OnOpenDocument(CString(path.string())));
        std::filesystem::remove(path);
        return other;
    }

    kxtest::FakeHost host;
    std::unique_ptr<CDocHostLink> realLink;
    std::unique_ptr<CParloVornDocAdapter> real;
    std::map<SettingsPageId, CKTPropertySheetFrame*> frames;
    HintLog log;
    std::vector<std::string> prompts;
};

using Id = SettingsPageId;

// Each control a user can change: the value reaches the document with the
// hints of its page, marks it, and survives a save and a reopen.
TEST_F(SettingsPagesTest, EachControlStoresItsKeyWithItsHintsAndTheFileKeepsIt) {
    enum Act { kClick, kRadio, kType, kChoose };
    struct Case {
        Id page;
        Act act;
        const char* control;
        const char* input;  // typed or chosen text; a radio's index
        bool pointInfo;     // the key lives in point_info
        const char* key;
        int stored;
        std::vector<int> hints;
    };
    const Case cases[] = {
        {Id::LineParams, kChoose, "baud", "19200", false, "baud", 19200, kSettingsHint},
        {Id::LineParams, kRadio, "rtu", "2", false, "rtu", 2, kSettingsHint},
        {Id::LineParams, kRadio, "rtu", "1", false, "rtu", 0, kSettingsHint},
        {Id::LineParams, kRadio, "rtu", "0", false, "rtu", 1, kSettingsHint},
        {Id::LineParams, kClick, "half_duplex", "", false, "half_duplex", 1, kSettingsHint},
        {Id::LineParams, kClick, "ignore_excess", "", false, "ignore_excess", 1, kSettingsHint},
        {Id::LineParams, kClick, "native_async", "", false, "native_async", 1, kSettingsHint},
        {Id::ModemTiming, kType, "pre_mark", "65535", false, "pre_mark", 65535, kSettingsHint},
        {Id::ModemTiming, kType, "cd_on", "12", false, "cd_on", 12, kSettingsHint},
        {Id::ModemTiming, kRadio, "markFavor", "2", false, "markFavor", 2, kSettingsHint},
        {Id::Delays, kType, "resp_time", "0.0015", false, "resp_time", 1, kSettingsHint},
        {Id::Delays, kType, "resp_time", "2", false, "resp_time", 2000, kSettingsHint},
        {Id::Delays, kType, "char_gap", "0.25", false, "char_gap", 250, kSettingsHint},
        {Id::Nic, kType, "nic_buff_size", "512", false, "nic_buff_size", 512, kSettingsHint},
        {Id::Nic, kType, "nic_num_buff", "8", false, "nic_num_buff", 8, kSettingsHint},
        {Id::Display, kRadio, "time_format", "2", false, "time_format", 2, kSettingsHint},
        {Id::Display, kRadio, "raw_format", "3", false, "raw_format", 11, kSettingsHint},
        {Id::Display, kRadio, "raw_format", "4", false, "raw_format", 4, kSettingsHint},
        {Id::Display, kClick, "sel_exch", "", false, "sel_exch", 1, kSettingsHint},
        {Id::Display, kClick, "disp_rtu_response_time", "", false, "disp_rtu_response_time", 1, kSettingsHint},
        {Id::PointDisplay, kChoose, "dsp_mcd", "2 bits per Point", true, "dsp_mcd", 9, kOptionsHints},
        {Id::PointDisplay, kChoose, "dsp_ai", "Volts/ma", true, "dsp_ai", 15, kOptionsHints},
        {Id::PointDisplay, kChoose, "dsp_pointid", "Hex", true, "dsp_pointid", 3, kOptionsHints},
        {Id::Capture, kType, "capture_filesize", "3", false, "capture_filesize", 3145728, kSettingsHint},
        {Id::Capture, kClick, "capture_reset", "", false, "capture_reset", 0, kSettingsHint},
        {Id::EventLog, kType, "event_filesize", "5000", false, "event_filesize", 5000, kSettingsHint},
        {Id::EventLog, kClick, "event_reset", "", false, "event_reset", 1, kSettingsHint},
        {Id::Timeline, kClick, "show_text", "", false, "show_text", 1, kSettingsHint},
        {Id::Timeline, kClick, "show_carrier", "", false, "show_carrier", 0, kSettingsHint},
        {Id::Event, kClick, "aievent.Log", "", false, "aievent", 2, kSettingsHint},
        {Id::Event, kClick, "aievent.Sound", "", false, "aievent", 6, kSettingsHint},
        {Id::Event, kClick, "exchevent.Display", "", false, "exchevent", 1, kSettingsHint},
        {Id::Event, kClick, "stopevent", "", false, "stopevent", 1, kSettingsHint},
    };
    // The keying timing and native mode are the line adapter's.
    kxtest::ListedAdapter adapter;
    Doc().SetPortA(adapter.nameA);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " <- " + c.input);
        Show(c.page);
        Clear();
        switch (c.act) {
        case kClick: Click(c.page, c.control); break;
        case kRadio: Radio(c.page, c.control, std::atoi(c.input)); break;
        case kType: Type(c.page, c.control, c.input); break;
        case kChoose: Choose(c.page, c.control, c.input); break;
        }
        const CKTDict& dict = c.pointInfo ? Doc().GetPointInfo() : Settings();
        EXPECT_EQ(dict.GetInt(c.key), c.stored);
        EXPECT_EQ(log.hints, c.hints);
        EXPECT_TRUE(Doc().IsModified());
        EXPECT_TRUE(prompts.empty()) << prompts.front();
    }

    // The slider stores its position as it moves.
    Clear();
    Control<QSlider>(Id::Timeline, "slider_pos")->setValue(50);
    EXPECT_EQ(Settings().GetInt("slider_pos"), 50);
    EXPECT_EQ(log.hints, kSettingsHint);

    auto reopened = SaveAndReopen();
    for (const Case& c : cases) {
        if (c.pointInfo) continue;  // the options file keeps those
        const CKTDict& dict = reopened->GetParloVornDoc()->GetSettings();
        EXPECT_EQ(dict.GetInt(c.key), Settings().GetInt(c.key)) << c.key;
    }
    EXPECT_EQ(reopened->GetParloVornDoc()->GetSettings().GetInt("slider_pos"), 50);
    reopened->OnCloseDocument();
}

// A value out of range, or no number, is refused with a message and stores
// nothing; a change that changes nothing sends nothing.
TEST_F(SettingsPagesTest, BadValuesAreRefusedAndUnchangedValuesSendNoHint) {
    struct Case {
        Id page;
        const char* control;
        const char* text;
        const char* key;
    };
    kxtest::ListedAdapter adapter;
    Doc().SetPortA(adapter.nameA);
    const Case refused[] = {
        {Id::ModemTiming, "pre_mark", "70000", "pre_mark"},
        {Id::ModemTiming, "post_mark", "-1", "post_mark"},
        {Id::ModemTiming, "cd_on", "abc", "cd_on"},
        {Id::Delays, "inter_delay", "x", "inter_delay"},
        {Id::Capture, "capture_filesize", "big", "capture_filesize"},
        {Id::EventLog, "event_filesize", "-5", "event_filesize"},
        {Id::Nic, "nic_num_buff", "0", "nic_num_buff"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.control) + " <- " + c.text);
        Show(c.page);
        const CKTDict before = Settings();
        Clear();
        Type(c.page, c.control, c.text);
        EXPECT_EQ(prompts.size(), 1u);
        EXPECT_EQ(Settings().Has(c.key), before.Has(c.key));
        EXPECT_EQ(Settings().GetInt(c.key), before.GetInt(c.key));
        EXPECT_TRUE(log.hints.empty());
        EXPECT_FALSE(Doc().IsModified());
        // The frame's close box keeps the frame open on it.
        EXPECT_FALSE(frames[c.page]->close());
        Show(c.page);  // reloaded from the document
    }

    // A typed baud the line cannot run at is refused too.
    Show(Id::LineParams);
    Clear();
    Type(Id::LineParams, "baud_text", "12345");
    EXPECT_EQ(prompts.size(), 1u);
    EXPECT_NE(Settings().GetInt("baud"), 12345);

    // Leaving an edit as it was, or clicking a radio already chosen.
    const Case same[] = {{Id::ModemTiming, "pre_mark", nullptr, "pre_mark"},
                         {Id::Delays, "resp_time", nullptr, "resp_time"},
                         {Id::Capture, "capture_filesize", nullptr, "capture_filesize"}};
    for (const Case& c : same) {
        SCOPED_TRACE(c.control);
        QLineEdit* edit = Control<QLineEdit>(c.page, c.control);
        Clear();
        Type(c.page, c.control, edit->text());
        EXPECT_TRUE(log.hints.empty());
        EXPECT_FALSE(Doc().IsModified());
    }
    Show(Id::Display);
    Clear();
    Radio(Id::Display, "time_format", Control<QButtonGroup>(Id::Display, "time_format")->checkedId());
    EXPECT_TRUE(log.hints.empty());
}

TEST_F(SettingsPagesTest, LoadingShowsTheStoredValuesByThePagesRules) {
    // "rtu" beyond the four carriers shows Constant, and storing writes 0.
    Settings().SetInt("rtu", 7);
    EXPECT_EQ(Control<QButtonGroup>(Id::LineParams, "rtu")->checkedId(), 1);
    EXPECT_FALSE(Control<QCheckBox>(Id::LineParams, "half_duplex")->isEnabled());
    EXPECT_FALSE(Control<QCheckBox>(Id::LineParams, "ignore_excess")->isEnabled());
    Radio(Id::LineParams, "rtu", 1);
    EXPECT_EQ(Settings().GetInt("rtu"), 0);
    Radio(Id::LineParams, "rtu", 0);  // Switched: both filters may be chosen
    EXPECT_TRUE(Control<QCheckBox>(Id::LineParams, "half_duplex")->isEnabled());
    // The list offers only rates the line can be set to.
    QComboBox* baud = Control<QComboBox>(Id::LineParams, "baud");
    for (int i = 0; i < baud->count(); ++i) EXPECT_TRUE(serial::IsSupportedBaud(baud->itemText(i).toUInt()));
    EXPECT_GE(baud->findText("9600"), 0);

    // Without a port of the line adapter its timing cannot be set.
    Doc().SetPortA("");
    Doc().SetPortB("");
    EXPECT_FALSE(Control<QLineEdit>(Id::ModemTiming, "pre_mark")->isEnabled());
    EXPECT_FALSE(Control<QCheckBox>(Id::LineParams, "native_async")->isEnabled());
    {
        kxtest::ListedAdapter adapter;
        Doc().SetPortB(adapter.nameB);
        EXPECT_TRUE(Control<QLineEdit>(Id::ModemTiming, "pre_mark")->isEnabled());
        EXPECT_TRUE(Control<QCheckBox>(Id::LineParams, "native_async")->isEnabled());
        Doc().SetPortB("");
    }

    // Delays are shown in seconds.
    Settings().SetInt("resp_time", 1500);
    EXPECT_EQ(Control<QLineEdit>(Id::Delays, "resp_time")->text(), "1.500");

    // Without "raw_format" the General page keeps Hex; storing writes it.
    Settings().Remove("raw_format");
    EXPECT_EQ(Control<QButtonGroup>(Id::Display, "raw_format")->checkedId(), 0);
    Click(Id::Display, "sel_exch");
    EXPECT_EQ(Settings().GetInt("raw_format"), 3);

    // A format the list lacks leaves it without a selection.
    Doc().GetPointInfo().SetInt("dsp_ai", 9);
    EXPECT_EQ(Control<QComboBox>(Id::PointDisplay, "dsp_ai")->currentIndex(), -1);

    // Missing and empty capture names show the default; the size in MB.
    Settings().Remove("capture_file");
    EXPECT_EQ(Control<QLineEdit>(Id::Capture, "capture_file")->text(), "Capture.cpt");
    Settings().SetString("capture_file", "");
    Settings().SetInt("capture_filesize", 5 << 20);
    EXPECT_EQ(Control<QLineEdit>(Id::Capture, "capture_file")->text(), "Capture.cpt");
    EXPECT_EQ(Control<QLineEdit>(Id::Capture, "capture_filesize")->text(), "5");

    // Event masks: Display 1, Log 2, Sound 4.
    Settings().SetInt("dievent", 5);
    EXPECT_TRUE(Control<QCheckBox>(Id::Event, "dievent.Display")->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(Id::Event, "dievent.Log")->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(Id::Event, "dievent.Sound")->isChecked());
}

TEST_F(SettingsPagesTest, CaptureAndEventLogNamesGetTheirExtensionAndTheBrowseDialogFillsThem) {
    struct Case {
        Id page;
        const char* key;
        const char* typed;
        const char* stored;
    };
    const Case cases[] = {
        {Id::Capture, "capture_file", "", ".cpt"},
        {Id::Capture, "capture_file", "Log.CPT", "Log.CPT.cpt"},
        {Id::Capture, "capture_file", "/tmp/run.cpt", "/tmp/run.cpt"},
        {Id::EventLog, "event_logfile", "events", "events.evl"},
        {Id::EventLog, "event_logfile", "events.evl", "events.evl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Type(c.page, c.key, c.typed);
        EXPECT_EQ(Settings().GetString(c.key).str(), c.stored);
    }

    SettingsDialogs saved = SettingsPageDialogs();
    QString offeredFilter;
    std::optional<QString> answer = QString("/tmp/chosen.cpt");
    SettingsPageDialogs().file = [&](const QString&, const QString& filter, QWidget*) {
        offeredFilter = filter;
        return answer;
    };
    Clear();
    Click(Id::Capture, "browse");
    EXPECT_TRUE(offeredFilter.contains("*.cpt"));
    EXPECT_EQ(Settings().GetString("capture_file").str(), "/tmp/chosen.cpt");
    EXPECT_EQ(log.hints, kSettingsHint);
    answer.reset();  // Cancel changes nothing
    Clear();
    Click(Id::EventLog, "browse");
    EXPECT_TRUE(offeredFilter.contains("*.evl"));
    EXPECT_EQ(Settings().GetString("event_logfile").str(), "events.evl");
    EXPECT_TRUE(log.hints.empty());
    SettingsPageDialogs() = saved;
}

TEST_F(SettingsPagesTest, ColoursAndFontComeFromTheDialogsAndResetGoesBackToTheDesktops) {
    SettingsDialogs saved = SettingsPageDialogs();
    std::optional<QColor> color = QColor(0x12, 0x34, 0x56);
    std::optional<QFont> font;
    SettingsPageDialogs().color = [&](const QColor&, QWidget*) { return color; };
    SettingsPageDialogs().font = [&](const QFont&, QWidget*) { return font; };

    struct Case {
        const char* button;
        const char* key;
    };
    const Case cases[] = {{"colorreqbg", "colorreqbg"},
                          {"colorreqtx", "colorreqtx"},
                          {"colorrspbg", "colorrspbg"},
                          {"colorrsptx", "colorrsptx"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        Show(Id::Color);
        Clear();
        Click(Id::Color, c.button);
        EXPECT_EQ(Settings().GetInt(c.key), 0x563412);  // BGR
        EXPECT_EQ(log.hints, kSettingsHint);
    }
    EXPECT_EQ(Doc().GetResponseTextColor(), 0x563412u);

    // Closing the sheet on this page changes nothing.
    Clear();
    frames[Id::Color]->close();
    EXPECT_FALSE(frames[Id::Color]->isVisible());
    EXPECT_FALSE(Doc().IsModified());
    EXPECT_TRUE(log.hints.empty());
    frames[Id::Color]->ShowForDocument(real.get());

    color.reset();  // Cancel
    Doc().SetRequestBackColor(0x000001);
    Clear();
    Click(Id::Color, "colorreqbg");
    EXPECT_EQ(Doc().GetRequestBackColor(), 0x000001u);
    EXPECT_TRUE(log.hints.empty());

    QFont chosen("Monospace");
    chosen.setPointSize(14);
    chosen.setWeight(QFont::Bold);
    font = chosen;
    Click(Id::Color, "font");
    EXPECT_EQ(Settings().GetInt("fontheight"), 14);
    EXPECT_EQ(Settings().GetInt("fontweight"), 700);
    EXPECT_EQ(Settings().GetString("fontname"), FromQString(chosen.family()));
    EXPECT_EQ(real->GetMessageFont().pointSize, 14);

    // Reset: the desktop's colours, no colour keys, marked and told.
    ApplyDesktopColors();
    Clear();
    Click(Id::Color, "reset");
    const QColor highlight = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    EXPECT_NE(Doc().GetRequestBackColor(), 0x563412u);
    EXPECT_EQ(Doc().GetResponseBackColor(),
              FromQColor(QApplication::palette().color(QPalette::Active, QPalette::Dark)));
    EXPECT_FALSE(Settings().Has("colorreqbg"));
    EXPECT_TRUE(Doc().IsModified());
    EXPECT_EQ(log.hints.front(), HINT_SETTINGS_CHANGED);
    (void)highlight;
    SettingsPageDialogs() = saved;
}

TEST_F(SettingsPagesTest, FiltersShowAnyForAnEmptyFilterAndAnyClearsIt) {
    EXPECT_EQ(Control<QLineEdit>(Id::NicFilters, "nic_master_filter")->text(), "Any");
    Type(Id::NicFilters, "nic_master_filter", "192.168.1.10");
    Type(Id::NicFilters, "nic_slave_filter", "plc-7");
    EXPECT_EQ(Settings().GetString("nic_master_filter").str(), "192.168.1.10");
    EXPECT_EQ(Settings().GetString("nic_slave_filter").str(), "plc-7");
    Clear();
    Click(Id::NicFilters, "nic_master_filter_any");
    EXPECT_EQ(Settings().GetString("nic_master_filter").str(), "");
    EXPECT_EQ(Settings().GetString("nic_slave_filter").str(), "plc-7");
    EXPECT_EQ(Control<QLineEdit>(Id::NicFilters, "nic_master_filter")->text(), "Any");
    EXPECT_EQ(log.hints, kSettingsHint);
    auto reopened = SaveAndReopen();
    EXPECT_EQ(reopened->GetParloVornDoc()->GetSettings().GetString("nic_slave_filter").str(), "plc-7");
    reopened->OnCloseDocument();

    // "..." puts the computer picked into its filter; a cancelled pick
    // changes nothing.
    SettingsDialogs saved = SettingsPageDialogs();
    std::optional<QString> computer = QString("rtu-north");
    SettingsPageDialogs().computer = [&](QWidget*) { return computer; };
    Clear();
    Click(Id::NicFilters, "nic_master_filter_browse");
    EXPECT_EQ(Settings().GetString("nic_master_filter").str(), "rtu-north");
    EXPECT_EQ(log.hints, kSettingsHint);
    computer.reset();
    Clear();
    Click(Id::NicFilters, "nic_slave_filter_browse");
    EXPECT_EQ(Settings().GetString("nic_slave_filter").str(), "plc-7");
    EXPECT_TRUE(log.hints.empty());
    SettingsPageDialogs() = saved;
}

// The Channel page lists the registry's ports, each channel without the
// other's, and a device path added from the page becomes a port.
TEST_F(SettingsPagesTest, ChannelPortsExcludeEachOtherAndAddedDevicesAreListed) {
    kxtest::PtyPair first, second;
    ASSERT_FALSE(first.path.IsEmpty());
    SettingsDialogs saved = SettingsPageDialogs();
    std::optional<QString> device = ToQString(first.path);
    SettingsPageDialogs().device = [&](QWidget*) { return device; };
    Doc().SetAdapterPortsOnly(FALSE);
    Show(Id::CommPorts);
    Clear();
    Click(Id::CommPorts, "addDevice");
    device = ToQString(second.path);
    Click(Id::CommPorts, "addDevice");
    device = QString("/no/such/device");
    Click(Id::CommPorts, "addDevice");  // refused with the registry's reason
    EXPECT_EQ(prompts.size(), 1u);
    device.reset();
    CQorPortRegistry registry;
    CString nameOf[2];
    std::vector<CString> names;
    registry.GetPortNames(names);
    for (const CString& n : names) {
        if (registry.GetPortPath(n) == first.path) nameOf[0] = n;
        if (registry.GetPortPath(n) == second.path) nameOf[1] = n;
    }
    ASSERT_FALSE(nameOf[0].IsEmpty());
    ASSERT_FALSE(nameOf[1].IsEmpty());

    QComboBox* combo[2] = {Control<QComboBox>(Id::CommPorts, "portA"), Control<QComboBox>(Id::CommPorts, "portB")};
    auto choose = [&](int side, const QString& name) {
        const int index = name.isEmpty() ? 0 : combo[side]->findData(name);
        ASSERT_GE(index, 0) << name.toStdString();
        combo[side]->setCurrentIndex(index);
        emit combo[side]->activated(index);
    };
    Clear();
    choose(0, ToQString(nameOf[0]));
    EXPECT_EQ(Doc().GetPortA(), nameOf[0]);
    EXPECT_EQ(log.hints, kSettingsHint);
    // Binary is no character protocol: a plain serial port is warned about and kept.
    EXPECT_EQ(prompts, std::vector<std::string>{settings_text::kPortCannotSupport});
    EXPECT_LT(combo[1]->findData(ToQString(nameOf[0])), 0);
    choose(1, ToQString(nameOf[1]));
    EXPECT_EQ(Doc().GetPortB(), nameOf[1]);
    EXPECT_LT(combo[0]->findData(ToQString(nameOf[1])), 0);
    EXPECT_GE(combo[0]->findData(ToQString(nameOf[0])), 0);
    EXPECT_EQ(combo[0]->itemText(0), "None");

    // "None" stores an empty name and shows again for it.
    choose(1, QString());
    EXPECT_EQ(Doc().GetPortB(), "");
    EXPECT_EQ(combo[1]->currentText(), "None");
    EXPECT_GE(combo[1]->findData(ToQString(nameOf[1])), 0);

    // The two channels face opposite ends.
    Radio(Id::CommPorts, "portBSide", 1);  // B to Master
    EXPECT_EQ(Control<QButtonGroup>(Id::CommPorts, "portASide")->checkedId(), 0);
    EXPECT_EQ(Settings().GetInt("bottom_is_master"), 0);
    Clear();
    Radio(Id::CommPorts, "portASide", 1);  // A to Master
    EXPECT_EQ(Control<QButtonGroup>(Id::CommPorts, "portBSide")->checkedId(), 0);
    EXPECT_EQ(Settings().GetInt("bottom_is_master"), 1);
    EXPECT_EQ(log.hints, kSettingsHint);

    // Only the line adapter's ports: the list changes, nothing is marked.
    Clear();
    Click(Id::CommPorts, "adapterPortsOnly");
    EXPECT_TRUE(Doc().GetAdapterPortsOnly());
    EXPECT_LT(combo[1]->findData(ToQString(nameOf[1])), 0);
    EXPECT_TRUE(log.hints.empty());
    EXPECT_FALSE(Doc().IsModified());

    // An emulated adapter added from the page lists its two ports among the
    // adapter's; settings it refuses are said and list nothing.
    const size_t before = static_cast<size_t>(combo[0]->count());
    std::vector<int> units;  // the adapters listed before
    for (int n = 1; n <= 16; ++n)
        if (CQorAdapterUnits::Get(n)) units.push_back(n);
    std::optional<QString> adapter = QString("kind=usb; serial=nonsense");
    SettingsPageDialogs().emulatedAdapter = [&](QWidget*) { return adapter; };
    Clear();
    Click(Id::CommPorts, "addEmulatedAdapter");
    EXPECT_EQ(prompts.size(), 1u);
    EXPECT_EQ(static_cast<size_t>(combo[0]->count()), before);
    prompts.clear();
    adapter = QString("kind=usb; serial=424242");
    Click(Id::CommPorts, "addEmulatedAdapter");
    EXPECT_TRUE(prompts.empty()) << (prompts.empty() ? std::string() : prompts.front());
    int listed = 0;
    for (int i = 0; i < combo[0]->count(); ++i) listed += combo[0]->itemText(i).contains("(emulated)");
    EXPECT_EQ(listed, 2) << "both ports of the new adapter";
    EXPECT_TRUE(log.hints.empty());
    for (int n = 1; n <= 16; ++n)
        if (CQorAdapterUnits::Get(n) && std::find(units.begin(), units.end(), n) == units.end())
            CQorAdapterUnits::Remove(n);
    // Its ports go from the registry too: listed, they would be a later
    // document's default ports, which no longer open.
    registry.Rescan();

    // Taken off the list again, and out of the settings profile.
    Doc().RemoveDevice(first.path);
    Doc().RemoveDevice(second.path);
    SettingsPageDialogs() = saved;
}

// What the pages set is what a run uses, and while it runs the port and
// line controls are locked.
TEST_F(SettingsPagesTest, ARunOpensTheChosenPortAtTheChosenRateAndLocksThePortControls) {
    kxtest::PtyPair line;
    ASSERT_FALSE(line.path.IsEmpty());
    SettingsDialogs saved = SettingsPageDialogs();
    SettingsPageDialogs().device = [&](QWidget*) { return std::optional<QString>(ToQString(line.path)); };
    Doc().SetAdapterPortsOnly(FALSE);
    Click(Id::CommPorts, "addDevice");
    CQorPortRegistry registry;
    QComboBox* portA = Control<QComboBox>(Id::CommPorts, "portA");
    int index = -1;
    for (int i = 0; i < portA->count(); ++i)
        if (registry.GetPortPath(FromQString(portA->itemData(i).toString())) == line.path) index = i;
    ASSERT_GE(index, 0);
    portA->setCurrentIndex(index);
    emit portA->activated(index);
    Choose(Id::LineParams, "baud", "19200");
    Type(Id::Delays, "char_gap", "0.05");

    ASSERT_TRUE(Doc().OnMonitor()) << (prompts.empty() ? "" : prompts.back());
    QApplication::processEvents();
    termios tio{};
    ASSERT_EQ(tcgetattr(line.slave, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));

    struct Lock {
        Id page;
        const char* control;
        bool enabledWhileRunning;
    };
    const Lock locks[] = {
        {Id::CommPorts, "portA", false},         {Id::CommPorts, "portB", false},
        {Id::CommPorts, "portASide", false},     {Id::CommPorts, "adapterPortsOnly", false},
        {Id::LineParams, "native_async", false}, {Id::NicFilters, "nic_master_filter", false},
        {Id::Nic, "nic_buff_size", false},       {Id::Delays, "resp_time", true},
        {Id::Display, "sel_exch", true},
    };
    auto enabled = [&](const Lock& l) {
        QWidget* page = frames[l.page] ? frames[l.page]->Sheet()->ActivePage() : Show(l.page);
        if (auto* group = page->findChild<QButtonGroup*>(l.control)) return group->button(0)->isEnabled();
        QWidget* w = page->findChild<QWidget*>(l.control);
        return w && w->isEnabled();
    };
    for (const Lock& l : locks) {
        Show(l.page);
        frames[l.page]->OnDocUpdate(HINT_RUN_STARTED, {});
        EXPECT_EQ(enabled(l), l.enabledWhileRunning) << l.control;
    }
    Doc().OnStop();
    for (const Lock& l : locks) {
        frames[l.page]->OnDocUpdate(HINT_RUN_STOPPED, {});
        if (std::string(l.control) != "native_async") {
            EXPECT_TRUE(enabled(l)) << l.control;
        }
    }
    registry.RemovePortPath(line.path);
    SettingsPageDialogs() = saved;
}

// The adapter and the filters chosen on the network pages are what a run of
// a network protocol captures with: a master filter that names no host is
// reported by the run itself.
TEST_F(SettingsPagesTest, ANetworkRunCapturesOnTheChosenAdapterWithTheChosenFilters) {
    ASSERT_TRUE(Doc().LoadProtocol(protocol_id::kModbusTcp));
    auto* adapters = Control<QListWidget>(Id::Nic, "adapters");
    const auto lo = adapters->findItems("lo", Qt::MatchStartsWith);
    if (lo.isEmpty()) GTEST_SKIP() << "no loopback adapter listed";
    adapters->setCurrentItem(lo.front());
    EXPECT_EQ(Doc().GetPortA(), FromQString(lo.front()->text()));
    EXPECT_EQ(Doc().GetPortB(), Doc().GetPortA());
    Type(Id::NicFilters, "nic_master_filter", "nohost.invalid");

    if (!Doc().OnMonitor()) {
        if (geteuid() != 0) GTEST_SKIP() << "live capture needs root or CAP_NET_RAW";
        FAIL() << (prompts.empty() ? "" : prompts.back());
    }
    std::vector<std::string> notices;
    for (int i = 0; i < 300 && notices.empty(); ++i) {
        QApplication::processEvents();
        usleep(10000);
        CKTCaptureStore& store = Doc().GetMessageStore();
        CQorCriticalSectionLock hold(store.GetLock());
        for (auto p = store.Begin(); p != store.End(); ++p)
            if (p.Message()->GetKind() == MK_TEXT) notices.push_back(p.Message()->GetText().str());
    }
    Doc().OnStop();
    EXPECT_EQ(notices, std::vector<std::string>{"Unable to Convert nohost.invalid to an Address"});
}

// The adapter list offers only what the capture reads, and the adapter a
// user chose stays chosen across Select Protocol (to another network
// protocol, and back from a serial one) and with the document's settings.
TEST_F(SettingsPagesTest, TheChosenAdapterIsKeptAcrossSelectProtocol) {
    ASSERT_TRUE(Doc().SelectProtocolById(protocol_id::kModbusTcp));
    auto* adapters = Control<QListWidget>(Id::Nic, "adapters");
    for (int i = 0; i < adapters->count(); ++i) {
        const QString device = adapters->item(i)->text().section(' ', 0, 0);
        EXPECT_TRUE(IsEthernetAdapter(FromQString(device))) << device.toStdString();
    }
    EXPECT_TRUE(adapters->findItems("any", Qt::MatchStartsWith).isEmpty());
    if (adapters->count() < 2) GTEST_SKIP() << "one adapter: nothing to choose";
    QListWidgetItem* last = adapters->item(adapters->count() - 1);
    adapters->setCurrentItem(last);
    const CString chosen = FromQString(last->text());
    EXPECT_EQ(Doc().GetPortA(), chosen);
    EXPECT_EQ(Doc().GetSettings().GetString(keys::nic_adapter), chosen);

    for (const int id : {protocol_id::kDnp3Lan, protocol_id::kModbusRtu, protocol_id::kModbusTcp}) {
        ASSERT_TRUE(Doc().SelectProtocolById(id));
        if (id == protocol_id::kModbusRtu) continue;  // a serial line: its own ports
        EXPECT_EQ(Doc().GetPortA(), chosen) << id;
        EXPECT_EQ(Doc().GetPortB(), chosen) << id;
    }
    Show(Id::Nic);
    ASSERT_NE(adapters->currentItem(), nullptr);
    EXPECT_EQ(FromQString(adapters->currentItem()->text()), chosen);  // the list was filled anew
}

TEST_F(SettingsPagesTest, ExchangeDefaultsShowAndStoreEachParameterExceptTheLast) {
    // Binary's parameters: RTU, Group, Point and the value, which has no row.
    Doc().GetSpecialComponents()[1].m_name = "Off/On";
    auto* grid = Control<QTableWidget>(Id::SystemDefaults, "grid");
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(grid->item(0, 0)->text(), "RTU");
    EXPECT_EQ(grid->item(2, 0)->text(), "Point");
    EXPECT_EQ(grid->item(0, 1)->text(), "*");  // a new document: any value
    auto* choices = qobject_cast<QComboBox*>(grid->cellWidget(1, 1));
    ASSERT_NE(choices, nullptr);
    EXPECT_EQ(choices->count(), 3);
    EXPECT_EQ(choices->currentText(), "*");
    auto* format = qobject_cast<QComboBox*>(grid->cellWidget(0, 2));
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->currentText(), "Decimal");

    // A typed value; a choice; a format.
    Clear();
    grid->item(0, 1)->setText("12");
    EXPECT_EQ(Settings().GetLongVector("spcl_def")[0], 12);
    EXPECT_EQ(log.hints, kSettingsHint);
    choices->setCurrentIndex(1);
    emit choices->activated(1);
    EXPECT_EQ(Settings().GetLongVector("spcl_def")[1], 1);
    choices->setCurrentIndex(2);
    emit choices->activated(2);
    EXPECT_EQ(static_cast<LONG>(Settings().GetLongVector("spcl_def")[1]), NOT_SET);
    format->setCurrentIndex(format->findText("Hex"));
    emit format->activated(format->currentIndex());
    EXPECT_EQ(Doc().GetSpecialComponents()[0].m_base, 3);

    // A value that is no number is refused and stores nothing.
    Clear();
    grid->item(2, 1)->setText("twelve");
    EXPECT_EQ(prompts, std::vector<std::string>{settings_text::kInvalidDataValue});
    EXPECT_EQ(static_cast<LONG>(Settings().GetLongVector("spcl_def")[2]), NOT_SET);
    EXPECT_TRUE(log.hints.empty());

    auto reopened = SaveAndReopen();
    EXPECT_EQ(reopened->GetParloVornDoc()->GetSettings().GetLongVector("spcl_def")[0], 12);
    reopened->OnCloseDocument();
    // Shown again in the parameter's format.
    grid = Control<QTableWidget>(Id::SystemDefaults, "grid");
    EXPECT_EQ(grid->item(0, 1)->text(), "0Cx");
}

TEST_F(SettingsPagesTest, MessageTimeTakesAFieldFromTheClockOrAFixedValue) {
    Settings().SetInt("rtu_hour", 5);
    auto* grid = Control<QTableWidget>(Id::MessageTime, "grid");
    ASSERT_EQ(grid->rowCount(), 7);
    EXPECT_EQ(grid->verticalHeaderItem(3)->text(), "Hour");
    EXPECT_EQ(grid->item(3, 1)->text(), "5");
    EXPECT_EQ(grid->item(3, 0)->checkState(), Qt::Unchecked);

    Clear();
    grid->item(3, 0)->setCheckState(Qt::Checked);
    EXPECT_EQ(Settings().GetInt("rtu_hour"), -1);
    EXPECT_EQ(grid->item(3, 1)->text(), "*");
    EXPECT_FALSE(grid->item(3, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(log.hints, kSettingsHint);

    grid->item(3, 0)->setCheckState(Qt::Unchecked);  // the value is to be typed
    EXPECT_EQ(grid->item(3, 1)->text(), "");
    EXPECT_TRUE(grid->item(3, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(Settings().GetInt("rtu_hour"), -1);
    grid->item(3, 1)->setText("17");
    EXPECT_EQ(Settings().GetInt("rtu_hour"), 17);
    Clear();
    grid->item(4, 1)->setText("six");
    EXPECT_EQ(prompts, std::vector<std::string>{settings_text::kInvalidDataValue});
    EXPECT_TRUE(log.hints.empty());
}

TEST_F(SettingsPagesTest, ForceErrorsCheckTheBitOfEachError) {
    Settings().SetInt("force_error", 0x10 | 4);
    auto* list = Control<QListWidget>(Id::ForceErrors, "force_error");
    ASSERT_EQ(list->count(), 1);  // Binary forces "Fill", value 3: bit 2
    EXPECT_EQ(list->item(0)->text(), "Fill");
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
    Clear();
    list->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(Settings().GetInt("force_error"), 0x10);  // other bits stay
    EXPECT_EQ(log.hints, kSettingsHint);
}

#ifdef KX_HAVE_QTEST
// The program's own message box, answered by a user who reads it and presses
// Enter; each box's text is noted.
class BoxReader : public QObject {
public:
    BoxReader() {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box == m_last) return;
            m_last = box;
            texts.push_back(box->text().toStdString());
            QTest::keyClick(box, Qt::Key_Enter);
        });
        m_timer.start();
    }
    std::vector<std::string> texts;

private:
    QTimer m_timer;
    QPointer<QMessageBox> m_last;
};

// A value typed and left (Tab, or the frame's close box) that the page
// cannot take: one message, nothing stored, the box shows the stored value
// again with the focus back in it, and leaving it once more or closing the
// frame says nothing more.
TEST_F(SettingsPagesTest, ARefusedValueIsSaidOnceAndTheBoxShowsWhatIsStoredWithTheFocusBack) {
    frame->SetPromptHandler({});  // the real message box
    BoxReader reader;
    kxtest::ListedAdapter adapter;
    Doc().SetPortA(adapter.nameA);
    struct Case {
        Id page;
        const char* control;
        const char* typed;
        const char* key;
        bool close;  // left with the frame's close box, else with Tab
    };
    const Case cases[] = {
        {Id::Delays, "resp_time", "abc", "resp_time", false},
        {Id::Delays, "inter_delay", "-1", "inter_delay", true},
        {Id::ModemTiming, "cd_on", "70000", "cd_on", false},
        {Id::Nic, "nic_buff_size", "big", "nic_buff_size", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " <- " + c.typed);
        QLineEdit* edit = Control<QLineEdit>(c.page, c.control);
        CKTPropertySheetFrame* sheet = frames[c.page];
        sheet->show();
        sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
        edit->setFocus();  // leaving another box first stores what it holds
        QApplication::processEvents();
        const QString shown = edit->text();
        const int stored = Settings().GetInt(c.key);
        Clear();
        reader.texts.clear();
        edit->selectAll();
        QTest::keyClicks(edit, c.typed);
        if (c.close) {
            sheet->close();
            EXPECT_TRUE(sheet->isVisible());  // refused: the frame stays
        } else {
            QTest::keyClick(edit, Qt::Key_Tab);
        }
        EXPECT_TRUE(kxtest::PumpUntil([&] { return edit->hasFocus(); }, 2000));
        EXPECT_EQ(reader.texts.size(), 1u);
        EXPECT_EQ(Settings().GetInt(c.key), stored);
        EXPECT_EQ(edit->text(), shown);
        EXPECT_TRUE(log.hints.empty());
        EXPECT_FALSE(Doc().IsModified());
        // Leaving again and closing: the value stands, nothing is said.
        QTest::keyClick(edit, Qt::Key_Tab);
        QApplication::processEvents();
        sheet->close();  // hidden, kept for the next use
        QApplication::processEvents();
        EXPECT_EQ(reader.texts.size(), 1u);
        EXPECT_FALSE(sheet->isVisible());
    }
    // The picture of a page after a refusal.
    Control<QLineEdit>(Id::Delays, "resp_time");
    const std::filesystem::path folder = std::filesystem::path(KX_BUILD_DIR) / "settings-pages";
    std::filesystem::create_directories(folder);
    frames[Id::Delays]->grab().save(QString::fromStdString((folder / "delays-after-refusal.png").string()));
}

// What a user types into a value cell of the two grid pages: a text that is
// no number is refused in the cell, which goes back to the stored value and
// stays current; the document keeps its default.
TEST_F(SettingsPagesTest, AGridCellRefusesTextThatIsNoNumberAndKeepsTheStoredValue) {
    frame->SetPromptHandler({});
    BoxReader reader;
    struct Case {
        Id page;
        int row;
        int column;
        const char* typed;
        const char* shown;  // what the cell shows afterwards; null: what it showed
        LONG stored;        // Exchange Defaults: spcl_def[row]; Message Time: rtu_minute
    };
    Settings().SetInt("rtu_minute", 30);
    const Case cases[] = {
        {Id::SystemDefaults, 0, 1, "zz", nullptr, NOT_SET},
        {Id::SystemDefaults, 0, 1, "5z", nullptr, NOT_SET},
        {Id::SystemDefaults, 0, 1, "\"7", nullptr, NOT_SET},
        {Id::SystemDefaults, 0, 1, "12", "12", 12},
        {Id::SystemDefaults, 0, 1, "x", "12", 12},
        {Id::SystemDefaults, 0, 1, "*", "*", NOT_SET},
        {Id::MessageTime, 4, 1, "six", "30", 30},
        {Id::MessageTime, 4, 1, "45", "45", 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        auto* grid = Control<QTableWidget>(c.page, "grid");
        CKTPropertySheetFrame* sheet = frames[c.page];
        sheet->show();
        sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
        const QString before = grid->item(c.row, c.column)->text();
        Clear();
        reader.texts.clear();
        grid->setFocus();
        grid->setCurrentCell(c.row, c.column);
        QTest::keyClick(grid, Qt::Key_F2);  // edit the current cell
        auto openEditor = [grid]() -> QLineEdit* {
            for (QLineEdit* e : grid->viewport()->findChildren<QLineEdit*>())
                if (e->isVisible()) return e;
            return nullptr;
        };
        QLineEdit* editor = openEditor();
        ASSERT_NE(editor, nullptr);
        editor->setFocus();
        editor->selectAll();
        QTest::keyClicks(editor, c.typed);
        QTest::keyClick(editor, Qt::Key_Return);
        kxtest::PumpUntil([&] { return !openEditor(); }, 1000);
        const bool refused = c.shown == nullptr || QString(c.shown) != c.typed;
        EXPECT_EQ(reader.texts,
                  refused ? std::vector<std::string>{settings_text::kInvalidDataValue} : std::vector<std::string>{});
        EXPECT_EQ(grid->item(c.row, c.column)->text(), c.shown ? QString(c.shown) : before);
        EXPECT_EQ(grid->currentRow(), c.row);
        if (c.page == Id::SystemDefaults)
            EXPECT_EQ(static_cast<LONG>(Settings().GetLongVector("spcl_def")[static_cast<size_t>(c.row)]), c.stored);
        else
            EXPECT_EQ(Settings().GetInt("rtu_minute"), c.stored);
        EXPECT_EQ(log.hints.empty(), refused);
        // Closing now says nothing.
        reader.texts.clear();
        sheet->close();
        QApplication::processEvents();
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_TRUE(reader.texts.empty());
    }
}
#endif

// Devices added with Add Device come back after a restart (a new main
// frame and document with the same settings profile) until removed.
TEST_F(SettingsPagesTest, AddedDevicesStayInTheListAcrossARestartUntilRemoved) {
    kxtest::PtyPair line;
    ASSERT_FALSE(line.path.IsEmpty());
    SettingsDialogs saved = SettingsPageDialogs();
    SettingsPageDialogs().device = [&](QWidget*) { return std::optional<QString>(ToQString(line.path)); };
    std::optional<QString> removed;
    SettingsPageDialogs().removeDevice = [&](const std::vector<QString>& added, QWidget*) {
        EXPECT_EQ(added, std::vector<QString>{ToQString(line.path)});
        return removed;
    };
    Doc().SetAdapterPortsOnly(FALSE);
    Show(Id::CommPorts);
    Click(Id::CommPorts, "addDevice");
    EXPECT_EQ(Doc().GetAddedDevices(), std::vector<CString>{line.path});

    // The program ends: the registry forgets the path.
    CQorPortRegistry registry;
    registry.RemovePortPath(line.path);
    auto listed = [&](QComboBox* combo) {
        for (int i = 0; i < combo->count(); ++i)
            if (registry.GetPortPath(FromQString(combo->itemData(i).toString())) == line.path) return true;
        return false;
    };
    {
        // The next start: a new frame and document reading the same profile.
        CMainFrame next;
        next.SetPromptHandler([](const DocPrompt&) { return MsgAnswer::Ok; });
        CDocHostLink nextLink(next);
        CParloVornDocAdapter nextDoc(nextLink);
        nextLink.SetDocument(&nextDoc);
        ASSERT_TRUE(nextDoc.OnNewDocument());
        std::unique_ptr<CKTPropertySheetFrame> sheet(next.CreateSheetFrame(ui_strings::kTimelineProperties,
                                                                           {Id::CommPorts}));
        sheet->ShowForDocument(&nextDoc);
        QApplication::processEvents();
        nextDoc.GetParloVornDoc()->SetAdapterPortsOnly(FALSE);
        sheet->Sheet()->ActivePage()->LoadSettings();
        auto* combo = sheet->Sheet()->ActivePage()->findChild<QComboBox*>("portA");
        ASSERT_NE(combo, nullptr);
        EXPECT_TRUE(listed(combo)) << "the added device is a port again";

        // Removed: gone from the list and from the profile.
        removed = ToQString(line.path);
        sheet->Sheet()->ActivePage()->findChild<QPushButton*>("removeDevice")->click();
        EXPECT_FALSE(listed(combo));
        EXPECT_TRUE(nextDoc.GetParloVornDoc()->GetAddedDevices().empty());
        nextDoc.OnCloseDocument();
    }
    // And a start after that does not list it.
    Doc().SelectDefaultPorts();
    EXPECT_NE(registry.GetPortPath(Doc().GetPortA()), line.path);
    Show(Id::CommPorts);
    EXPECT_FALSE(listed(Control<QComboBox>(Id::CommPorts, "portA")));
    SettingsPageDialogs() = saved;
}

bool InsideAView(QWidget* w, QWidget* page) {
    for (QWidget* p = w->parentWidget(); p && p != page; p = p->parentWidget())
        if (qobject_cast<QAbstractItemView*>(p)) return true;
    return false;
}

// Each sheet's pages drawn: the picture goes to the build folder, and no
// control lies outside its page.
TEST_F(SettingsPagesTest, EverySheetDrawsWithEveryControlInsideItsPage) {
    const std::pair<const char*, std::vector<Id>> sheets[] = {
        {"communication", {Id::CommPorts, Id::LineParams, Id::ModemTiming, Id::Delays}},
        {"network", {Id::NicFilters, Id::Nic, Id::Delays}},
        {"display", {Id::Display, Id::Color, Id::PointDisplay}},
        {"protocol", {Id::SystemDefaults, Id::MessageTime, Id::ForceErrors}},
        {"points", {Id::PointInfo, Id::AnalogInfo, Id::PulseInfo}},
        {"files", {Id::Capture, Id::EventLog}},
        {"timeline", {Id::Timeline}},
        {"events", {Id::Event}},
    };
    const std::filesystem::path folder =
        std::filesystem::path(KX_BUILD_DIR) / "settings-pages" / QApplication::platformName().toStdString();
    std::filesystem::create_directories(folder);
    for (const auto& [name, ids] : sheets) {
        CKTPropertySheetFrame* f = frame->CreateSheetFrame(ui_strings::kTimelineProperties, ids);
        f->ShowForDocument(real.get());
        f->adjustSize();
        QApplication::processEvents();
        for (int i = 0; i < f->Sheet()->count(); ++i) {
            f->Sheet()->setCurrentIndex(i);
            QApplication::processEvents();
            CKTPageBase* page = f->Sheet()->ActivePage();
            const std::string tab = f->Sheet()->tabText(i).toStdString();
            SCOPED_TRACE(std::string(name) + ": " + tab);
            for (QWidget* w : page->findChildren<QWidget*>()) {
                if (!w->isVisibleTo(page) || InsideAView(w, page)) continue;  // a view scrolls its cells
                const QRect r(w->mapTo(page, QPoint(0, 0)), w->size());
                EXPECT_TRUE(page->rect().contains(r))
                    << w->metaObject()->className() << " " << w->objectName().toStdString();
                // A mnemonic on a label without its control would show its "&".
                if (auto* l = qobject_cast<QLabel*>(w)) {
                    EXPECT_TRUE(!l->text().contains('&') || l->buddy()) << l->text().toStdString();
                }
                if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                    EXPECT_GE(b->width(), b->minimumSizeHint().width()) << b->text().toStdString();
                }
            }
            const auto file = folder / (std::string(name) + "-" + std::to_string(i) + ".png");
            EXPECT_TRUE(f->grab().save(QString::fromStdString(file.string())));
        }
        delete f;
    }
}

}  // namespace
