#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/ui/frame/command_ids.h"
#include "app/ui/frame/doc_adapter.h"
#include "app/ui/frame/main_frame.h"
#include "app/ui/settings/property_sheet_frame.h"
#include "app/ui/settings/settings_pages.h"
#include "app/ui/ui_strings.h"
#include "engine/registry/protocol_ids.h"
#include "platform/app_folders.h"
#include "protocols/dnp3/protocol_dnp3.h"
#include "ui/frame_fixture.h"

namespace {

using Id = SettingsPageId;

// Records the hints the document sends.
struct HintLog : IDocObserver {
    void OnUpdate(IDocObserver*, int hint, const HintPayload&) override { hints.push_back(hint); }
    std::vector<int> hints;
};

const std::vector<int> kOptionsHints{HINT_PROTOCOL_OPTIONS, HINT_SETTINGS_CHANGED};

// The dictionaries a page writes: protocol options (the options file),
// protocol defaults and the document's settings.
enum Dict { PO, PD, ST };

// The main frame with the program's own document current; a protocol's
// pages are used from its Protocol-specific sheet, the pages of families
// without a protocol class from a sheet of their own.
class ProtocolPagesTest : public kxtest::FrameFixture {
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
        ASSERT_EQ(frame->GetCurrentDoc(), real.get());
        Doc().AddObserver(&log);
        RemoveOptionsFiles();
    }
    void TearDown() override {
        RemoveOptionsFiles();
        for (auto& [id, f] : own) delete f;
        Doc().RemoveObserver(&log);
        real->OnCloseDocument();
        real.reset();
        realLink.reset();
        FrameFixture::TearDown();
    }

    CParloVornDoc& Doc() { return *real->GetParloVornDoc(); }

    // The options files these tests write, so that each test starts from the
    // installed protocol files.
    static void RemoveOptionsFiles() {
        const std::filesystem::path folder(GetSettingsPath("").str());
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.path().extension() == ".opt") std::filesystem::remove(entry.path(), error);
    }
    CKTDict& Of(Dict d) {
        return d == PO ? Doc().GetProtocolOptions() : d == PD ? Doc().GetProtocolDefaults() : Doc().GetSettings();
    }

    void Load(int protocolId) {
        if (Doc().GetProtocolId() == protocolId) return;
        ASSERT_TRUE(Doc().LoadProtocol(protocolId));
    }

    // The page of an id shown for the document: from the Protocol-specific
    // sheet when the protocol lists it, else from a sheet of its own.
    CKTPageBase* Show(Id id) {
        // The command sets the protocol's pages, and shows or hides the sheet.
        CKTPropertySheetFrame* sheetFrame = frame->SheetFrame(ID_PROPERTIES_PROTOCOL);
        if (!sheetFrame || !sheetFrame->isVisible() || sheetProtocol != Doc().GetProtocolId()) {
            frame->OnCommand(ID_PROPERTIES_PROTOCOL);
            sheetFrame = frame->SheetFrame(ID_PROPERTIES_PROTOCOL);
            if (!sheetFrame->isVisible()) frame->OnCommand(ID_PROPERTIES_PROTOCOL);
            sheetProtocol = Doc().GetProtocolId();
        }
        CKTPageBase* page = nullptr;
        for (CKTPageBase* p : sheetFrame->Sheet()->Pages())
            if (p->PageId() == id) page = p;
        if (page) {
            sheetFrame->Sheet()->setCurrentWidget(page);
        } else {
            auto& f = own[id];
            if (!f) {
                f = frame->CreateSheetFrame(ui_strings::kTimelineProperties, {id});
                f->ShowForDocument(real.get());
            }
            page = f->Sheet()->ActivePage();
            page->SetDocument(real.get());
        }
        QApplication::processEvents();
        page->LoadSettings();
        return page;
    }
    template <class T>
    T* Control(Id id, const QString& name) {
        T* control = Show(id)->findChild<T*>(name);
        EXPECT_NE(control, nullptr) << name.toStdString();
        return control;
    }
    void Clear() {
        log.hints.clear();
        prompts.clear();
        Doc().SetModifiedFlag(FALSE);
    }
    void Click(Id id, const QString& name) { Control<QAbstractButton>(id, name)->click(); }
    void Radio(Id id, const QString& group, int index) { Control<QButtonGroup>(id, group)->button(index)->click(); }
    void Type(Id id, const QString& name, const QString& text) {
        QLineEdit* edit = Control<QLineEdit>(id, name);
        edit->setText(text);
        emit edit->editingFinished();
    }
    void Choose(Id id, const QString& name, const QString& text) {
        QComboBox* combo = Control<QComboBox>(id, name);
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    // A second document on the protocol: what it reads from the options
    // file the first one wrote.
    struct FreshDocument {
        FreshDocument(kxtest::FakeHost& host, int protocolId) : adapter(host) {
            EXPECT_TRUE(adapter.OnNewDocument());
            EXPECT_TRUE(adapter.GetParloVornDoc()->LoadProtocol(protocolId));
        }
        ~FreshDocument() { adapter.OnCloseDocument(); }
        CParloVornDoc* operator->() { return adapter.GetParloVornDoc(); }
        CParloVornDocAdapter adapter;
    };
    FreshDocument Fresh(int protocolId) { return FreshDocument(host, protocolId); }

    kxtest::FakeHost host;
    std::unique_ptr<CDocHostLink> realLink;
    std::unique_ptr<CParloVornDocAdapter> real;
    std::map<Id, CKTPropertySheetFrame*> own;
    int sheetProtocol = -1;
    HintLog log;
    std::vector<std::string> prompts;
};

// Each control of each protocol page: the value goes to the keys and
// dictionaries of its page, with hint 26 then hint 1, and marks the
// document; what went to the protocol options is in the options file, from
// which a second document on the protocol configures it the same way.
TEST_F(ProtocolPagesTest, EachControlWritesItsKeysWithTheOptionsHintAndTheOptionsFileKeepsThem) {
    enum Act { kClick, kRadio, kType, kChoose };
    struct Write {
        Dict dict;
        const char* key;
        int value;
    };
    struct Case {
        int protocol;
        Id page;
        Act act;
        const char* control;
        const char* input;  // typed or chosen text; a radio's index
        std::vector<Write> writes;
    };
    using namespace protocol_id;
    const Case cases[] = {
        {kModbusRtu, Id::Asynch, kChoose, "data_bits", "7", {{PO, "data_bits", 7}, {PD, "data_bits", 7}}},
        {kModbusRtu, Id::Asynch, kChoose, "stop", "2", {{PO, "stop", 2}, {PD, "stop", 2}, {PO, "data_bits", 7}}},
        {kModbusRtu, Id::Asynch, kChoose, "parity", "Ignore", {{PO, "parity", 2}, {PD, "parity", 2}}},
        {kModbusRtu, Id::Asynch, kChoose, "parity", "Odd", {{PO, "parity", 1}, {PD, "parity", 1}}},
        {kModbusRtu, Id::Modbus, kClick, "flags:22", "", {{PO, "flags", 0x400000}, {PD, "flags", 0x400000}}},
        {kModbusRtu, Id::Modbus, kClick, "flags:23", "", {{PO, "flags", 0xC00000}, {PD, "flags", 0xC00000}}},
        {kModbusRtu, Id::Modbus, kClick, "flags:22", "", {{PO, "flags", 0x800000}, {PD, "flags", 0x800000}}},
        {kModbusTcp,
         Id::IecHost,
         kType,
         "connection_port",
         "1502",
         {{PO, "connection_port", 1502}, {PD, "connection_port", 1502}}},
        {kModbusTcp, Id::Modbus, kClick, "flags:23", "", {{PO, "flags", 0x800000}, {PD, "flags", 0x800000}}},
        {kDnp3, Id::Dnp, kClick, "indications:1", "", {{ST, "indications", 0x0002}}},
        {kDnp3, Id::Dnp, kClick, "indications:15", "", {{ST, "indications", 0x8002}}},
        {kDnp3, Id::Dnp, kClick, "unsolicited", "", {{ST, "unsolicited", 1}, {ST, "echo_controls", 1}}},
        {kDnp3, Id::Dnp, kClick, "echo_controls", "", {{ST, "echo_controls", 0}}},
        {kDnp3Lan,
         Id::DnpHost,
         kRadio,
         "connection_type",
         "1",
         {{PO, "connection_type", 2}, {PD, "connection_type", 2}, {PO, "connection_port", 20000}}},
        {kDnp3Lan,
         Id::DnpHost,
         kType,
         "connection_port",
         "20001",
         {{PO, "connection_port", 20001}, {PD, "connection_port", 20001}}},
        {kBinary, Id::Binary, kClick, "invert_data", "", {{PO, "flags", 0x2000}, {PD, "flags", 0x2000}}},
        {kBinary,
         Id::Binary,
         kType,
         "data_bits",
         "12",
         {{PO, "data_bits", 12}, {PD, "data_bits", 12}, {PO, "per_entity", 12}, {PD, "per_entity", 12}}},
        // The families whose classes are still to come edit the keys of
        // whatever document shows them.
        {kBinary, Id::Conitel, kClick, "flags:16", "", {{PO, "flags", 0x12000}, {PD, "flags", 0x12000}}},
        {kBinary, Id::Conitel, kClick, "flags:17", "", {{PO, "flags", 0x32000}, {PD, "flags", 0x32000}}},
        {kBinary, Id::Conitel, kClick, "ab_only", "", {{ST, "ab_only", 1}}},
        {kBinary, Id::Conitel, kClick, "rl_inverted", "", {{ST, "rl_inverted", 1}, {PD, "rl_inverted", 1}}},
        {kBinary, Id::Iec101, kChoose, "address_size", "2", {{ST, "address_size", 2}, {PD, "address_size", 2}}},
        {kBinary,
         Id::Iec101,
         kChoose,
         "dl_point_format",
         "Structured (8.8)",
         {{ST, "dl_point_format", 1}, {PD, "dl_point_format", 1}, {ST, "common_address_size", 2}}},
        {kBinary,
         Id::Iec101,
         kChoose,
         "common_address_size",
         "1",
         {{ST, "common_address_size", 1}, {PD, "common_address_size", 1}}},
        {kBinary, Id::Iec101, kChoose, "ca_point_format", "Structured (8.8)", {{ST, "ca_point_format", 1}}},
        {kBinary,
         Id::Iec101,
         kChoose,
         "object_address_size",
         "3",
         {{ST, "object_address_size", 3}, {PD, "object_address_size", 3}}},
        {kBinary,
         Id::Iec101,
         kChoose,
         "obj_point_format",
         "Structured (8.16)",
         {{ST, "obj_point_format", 4}, {PD, "obj_point_format", 4}}},
        {kBinary, Id::Iec101, kChoose, "cot_size", "2", {{ST, "cot_size", 2}, {PD, "cot_size", 2}}},
        {kBinary, Id::Iec101, kClick, "balanced", "", {{ST, "balanced", 1}}},
        {kBinary, Id::Iec101, kClick, "direction_ab", "", {{ST, "direction_ab", 1}, {PD, "direction_ab", 1}}},
        {kBinary,
         Id::Iec101,
         kType,
         "class_scan_period",
         "2500",
         {{ST, "class_scan_period", 2500}, {PD, "class_scan_period", 2500}}},
        {kBinary, Id::Iec101, kClick, "short_ack", "", {{ST, "short_ack", 1}, {PD, "short_ack", 1}}},
        {kBinary,
         Id::Iec103,
         kType,
         "class_scan_period",
         "300",
         {{PO, "class_scan_period", 300}, {PD, "class_scan_period", 300}, {PO, "short_ack", 0}}},
        {kBinary, Id::Iec103, kClick, "short_ack", "", {{PO, "short_ack", 1}, {PD, "short_ack", 1}}},
        {kBinary,
         Id::Iec104,
         kChoose,
         "obj_point_format",
         "Structured (16.8)",
         {{ST, "obj_point_format", 3}, {PD, "obj_point_format", 3}, {ST, "send_to", 15}}},
        {kBinary, Id::Iec104, kType, "send_to", "20", {{ST, "send_to", 20}, {PD, "send_to", 20}}},
        {kBinary, Id::Iec104, kType, "ack_to", "5", {{ST, "ack_to", 5}, {PD, "ack_to", 5}}},
        {kBinary, Id::Iec104, kType, "idle_to", "40", {{ST, "idle_to", 40}, {PD, "idle_to", 40}}},
        {kBinary, Id::Iec104, kType, "max_xmt", "16", {{ST, "max_xmt", 16}, {PD, "max_xmt", 16}}},
        {kBinary, Id::Iec104, kType, "max_rcv", "4", {{ST, "max_rcv", 4}, {PD, "max_rcv", 4}}},
        {kBinary,
         Id::Host,
         kType,
         "connection_port",
         "4003",
         {{PO, "connection_port", 4003}, {PD, "connection_port", 4003}}},
        {kBinary, Id::Rockwell, kClick, "flags:8", "", {{PO, "flags", 0x32100}, {PD, "flags", 0x32100}}},
        {kBinary, Id::Rockwell, kClick, "flags:9", "", {{PO, "flags", 0x32300}, {PD, "flags", 0x32300}}},
        {kBinary, Id::Rockwell, kClick, "flags:8", "", {{PO, "flags", 0x32200}, {PD, "flags", 0x32200}}},
        {kBinary, Id::Trw, kClick, "invert_bch", "", {{PO, "flags", 0x32000}, {PD, "flags", 0x32000}}},
        {kBinary, Id::Trw, kClick, "invert_bch", "", {{PO, "flags", 0x32300}, {PD, "flags", 0x32300}}},
        {kBinary, Id::Tejas, kRadio, "security_type", "1", {{ST, "security_type", 1}}},
        {kBinary, Id::Tejas, kRadio, "security_type", "0", {{ST, "security_type", 0}}},
    };
    int protocol = -1;
    auto checkOptionsFile = [&] {
        // Every options key of the document is what a second document reads.
        if (protocol < 0) return;
        SCOPED_TRACE("options file of protocol " + std::to_string(protocol));
        FreshDocument other(host, protocol);
        CParloVornDoc& second = *other.operator->();
        for (const auto& [key, value] : Doc().GetProtocolOptions())
            EXPECT_EQ(second.GetProtocolOptions().GetInt(key), Doc().GetProtocolOptions().GetInt(key)) << key.str();
        EXPECT_EQ(second.GetProtocol()->GetCharacterBits(), Doc().GetProtocol()->GetCharacterBits());
        EXPECT_EQ(second.GetProtocol()->GetConnectionPort(), Doc().GetProtocol()->GetConnectionPort());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(PageTitle(c.page).toStdString()) + ": " + c.control + " <- " + c.input);
        if (c.protocol != protocol) {
            checkOptionsFile();
            Load(c.protocol);
            protocol = c.protocol;
        }
        Show(c.page);
        Clear();
        switch (c.act) {
        case kClick: Click(c.page, c.control); break;
        case kRadio: Radio(c.page, c.control, std::atoi(c.input)); break;
        case kType: Type(c.page, c.control, c.input); break;
        case kChoose: Choose(c.page, c.control, c.input); break;
        }
        for (const Write& w : c.writes) {
            EXPECT_TRUE(Of(w.dict).Has(w.key)) << w.key;
            EXPECT_EQ(Of(w.dict).GetInt(w.key), w.value) << w.key << " in "
                                                         << "OPS"[w.dict];
        }
        EXPECT_EQ(log.hints, kOptionsHints);
        EXPECT_TRUE(Doc().IsModified());
        EXPECT_TRUE(prompts.empty()) << prompts.front();
    }
    checkOptionsFile();
}

// The protocol object works with what the pages set, at once and in a
// second document that reads the options file.
TEST_F(ProtocolPagesTest, TheProtocolIsConfiguredAgainFromWhatThePagesWrote) {
    using namespace protocol_id;
    // Modbus RTU: 8 data bits, even parity, 1 stop bit and a start bit.
    Load(kModbusRtu);
    EXPECT_EQ(Doc().GetProtocol()->GetCharacterBits(), 11);
    Choose(Id::Asynch, "data_bits", "7");
    Choose(Id::Asynch, "stop", "2");
    Choose(Id::Asynch, "parity", "None");
    EXPECT_EQ(Doc().GetProtocol()->GetCharacterBits(), 10);
    EXPECT_EQ(Fresh(kModbusRtu)->GetProtocol()->GetCharacterBits(), 10);
    // Two registers of a 32-bit value: the halves exchanged, then the octets too.
    Click(Id::Modbus, "flags:22");
    EXPECT_EQ(Doc().GetProtocol()->SwapAnalog32(0x11223344), 0x33441122u);
    Click(Id::Modbus, "flags:23");
    EXPECT_EQ(Fresh(kModbusRtu)->GetProtocol()->SwapAnalog32(0x11223344), 0x44332211u);

    // The TCP port of Modbus/TCP and of DNP 3.0 over a LAN.
    Load(kModbusTcp);
    EXPECT_EQ(Doc().GetProtocol()->GetConnectionPort(), 502);
    Type(Id::IecHost, "connection_port", "1502");
    EXPECT_EQ(Doc().GetProtocol()->GetConnectionPort(), 1502);
    EXPECT_EQ(Fresh(kModbusTcp)->GetProtocol()->GetConnectionPort(), 1502);
    Load(kDnp3Lan);
    Type(Id::DnpHost, "connection_port", "20002");
    EXPECT_EQ(Doc().GetProtocol()->GetConnectionPort(), 20002);
    EXPECT_EQ(Fresh(kDnp3Lan)->GetProtocol()->GetConnectionPort(), 20002);

    // The simulated outstation's internal indications: the document's own.
    Load(kDnp3);
    Click(Id::Dnp, "indications:1");
    Click(Id::Dnp, "indications:4");
    EXPECT_EQ(Doc().GetSettings().GetInt("indications"), 0x12);
    auto* dnp = dynamic_cast<CProtocolAsynchDNP*>(Doc().GetProtocol());
    ASSERT_NE(dnp, nullptr);
    EXPECT_EQ(dnp->GetIndications(), 0x12);

    // Binary: the word size is the character.
    Load(kBinary);
    Type(Id::Binary, "data_bits", "12");
    const int bits = Doc().GetProtocol()->GetCharacterBits();
    EXPECT_EQ(Fresh(kBinary)->GetProtocol()->GetCharacterBits(), bits);
    Type(Id::Binary, "data_bits", "8");
    EXPECT_EQ(Doc().GetProtocol()->GetCharacterBits(), bits - 4);
}

// A stored value that no entry of a list stands for shows the nearest
// entry, and a later store writes what is shown.
TEST_F(ProtocolPagesTest, AStoredValueOutsideAListShowsTheNearestEntry) {
    struct Case {
        Id page;
        Dict dict;
        const char* key;
        int stored;
        const char* shown;
    };
    const Case cases[] = {
        {Id::Asynch, PO, "data_bits", 9, "8"},
        {Id::Asynch, PO, "data_bits", 5, "7"},
        {Id::Asynch, PO, "data_bits", -2147483647 - 1, "7"},
        {Id::Asynch, PO, "stop", 0, "1"},
        {Id::Asynch, PO, "parity", 7, "Even"},
        {Id::Asynch, PO, "parity", -1, "None"},
        {Id::Iec101, ST, "address_size", 5, "2"},
        {Id::Iec101, ST, "common_address_size", 0, "1"},
        {Id::Iec101, ST, "obj_point_format", 9, "Structured (8.16)"},
        {Id::Iec101, ST, "cot_size", 2147483647, "2"},
        {Id::Iec104, ST, "obj_point_format", -3, "Unstructured"},
    };
    ASSERT_TRUE(Doc().LoadProtocol(protocol_id::kAsynchGeneric));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + std::to_string(c.stored));
        Of(c.dict).SetInt(c.key, c.stored);
        QComboBox* combo = Control<QComboBox>(c.page, c.key);
        EXPECT_EQ(combo->currentText().toStdString(), c.shown);
        EXPECT_GE(combo->currentIndex(), 0);
        EXPECT_LT(combo->currentIndex(), combo->count());
    }
    // Another control's change writes the list's shown value with the rest.
    Doc().GetProtocolOptions().SetInt("data_bits", 9);
    Show(Id::Asynch);
    Choose(Id::Asynch, "stop", "2");
    EXPECT_EQ(Doc().GetProtocolOptions().GetInt("data_bits"), 8);
    EXPECT_EQ(Doc().GetProtocolDefaults().GetInt("data_bits"), 8);
    EXPECT_EQ(Doc().GetProtocolOptions().GetInt("parity"), 0);
}

// The rules of the single pages.
TEST_F(ProtocolPagesTest, EachPageReadsItsKeysByItsOwnRules) {
    // Asynch: the options over the defaults.
    ASSERT_TRUE(Doc().LoadProtocol(protocol_id::kAsynchGeneric));
    Doc().GetProtocolOptions().Remove("data_bits");
    Doc().GetProtocolDefaults().SetInt("data_bits", 7);
    EXPECT_EQ(Control<QComboBox>(Id::Asynch, "data_bits")->currentText(), "7");
    Clear();
    Choose(Id::Asynch, "data_bits", "8");
    EXPECT_EQ(Doc().GetProtocolOptions().GetInt("data_bits"), 8);
    EXPECT_EQ(Doc().GetProtocolDefaults().GetInt("data_bits"), 8);
    EXPECT_EQ(log.hints, kOptionsHints);

    // DNP 3.0: echoing controls is on without the key.
    Doc().GetSettings().Remove("echo_controls");
    EXPECT_TRUE(Control<QCheckBox>(Id::Dnp, "echo_controls")->isChecked());
    Doc().GetSettings().SetInt("indications", 0x8001);
    EXPECT_TRUE(Control<QCheckBox>(Id::Dnp, "indications:0")->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(Id::Dnp, "indications:15")->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(Id::Dnp, "indications:8")->isChecked());

    // Host pages: the port from the options, the default port without them;
    // any type above 1 is a datagram, 0 and 1 a stream, written back as 0.
    struct Host {
        Id page;
        int defaultPort;
    };
    for (const Host& h : {Host{Id::DnpHost, 20000}, Host{Id::IecHost, 2404}, Host{Id::Host, 20000}}) {
        SCOPED_TRACE(PageTitle(h.page).toStdString());
        Show(h.page);  // a page left stores what its edit holds
        Doc().GetProtocolOptions().Remove("connection_port");
        Doc().GetProtocolDefaults().SetInt("connection_port", 9999);
        EXPECT_EQ(Control<QLineEdit>(h.page, "connection_port")->text().toInt(), h.defaultPort);
        Doc().GetProtocolOptions().SetInt("connection_port", 7000);
        EXPECT_EQ(Control<QLineEdit>(h.page, "connection_port")->text(), "7000");
    }
    Doc().GetProtocolOptions().SetInt("connection_type", -1);
    EXPECT_EQ(Control<QButtonGroup>(Id::DnpHost, "connection_type")->checkedId(), 1);
    Doc().GetProtocolOptions().SetInt("connection_type", 1);
    EXPECT_EQ(Control<QButtonGroup>(Id::DnpHost, "connection_type")->checkedId(), 0);
    Clear();
    Type(Id::DnpHost, "host_name", "outstation-1");
    EXPECT_EQ(Doc().GetProtocolOptions().GetInt("connection_type"), 0);
    EXPECT_EQ(Doc().GetSettings().GetString("host_name").str(), "outstation-1");
    EXPECT_EQ(log.hints, kOptionsHints);
    Clear();
    Type(Id::Host, "host_name", "outstation-1");  // the same host and port: nothing
    EXPECT_TRUE(log.hints.empty());
    EXPECT_FALSE(Doc().IsModified());

    // "..." puts the computer picked into the host field; a cancelled pick
    // changes nothing.
    SettingsDialogs saved = SettingsPageDialogs();
    std::optional<QString> computer = QString("rtu-north");
    SettingsPageDialogs().computer = [&](QWidget*) { return computer; };
    Clear();
    Click(Id::IecHost, "browse");
    EXPECT_EQ(Doc().GetSettings().GetString("host_name").str(), "rtu-north");
    EXPECT_EQ(Control<QLineEdit>(Id::IecHost, "host_name")->text(), "rtu-north");
    EXPECT_EQ(log.hints, kOptionsHints);
    computer.reset();
    Clear();
    Click(Id::DnpHost, "browse");
    EXPECT_EQ(Doc().GetSettings().GetString("host_name").str(), "rtu-north");
    EXPECT_TRUE(log.hints.empty());
    SettingsPageDialogs() = saved;

    // IEC 870-5-101: balanced mode stays out of the protocol defaults.
    Doc().GetProtocolDefaults().SetInt("balanced", 1);
    Doc().GetSettings().SetInt("balanced", 1);
    Show(Id::Iec101);
    Clear();
    Click(Id::Iec101, "balanced");
    EXPECT_EQ(Doc().GetSettings().GetInt("balanced"), 0);
    EXPECT_EQ(Doc().GetProtocolDefaults().GetInt("balanced"), 1);
    EXPECT_EQ(log.hints, kOptionsHints);

    // IEC 870-5-104: a timer without its key keeps what the page showed.
    Type(Id::Iec104, "idle_to", "45");
    Doc().GetSettings().Remove("idle_to");
    EXPECT_EQ(Control<QLineEdit>(Id::Iec104, "idle_to")->text(), "45");
    Clear();
    Type(Id::Iec104, "idle_to", "45");  // compared with the default 30: stored again
    EXPECT_EQ(Doc().GetSettings().GetInt("idle_to"), 45);
    EXPECT_EQ(log.hints, kOptionsHints);
    Clear();
    Type(Id::Iec104, "idle_to", "45");
    EXPECT_TRUE(log.hints.empty());

    // IEC 870-5-103: the protocol options only.
    Doc().GetProtocolOptions().SetInt("class_scan_period", 750);
    Doc().GetProtocolDefaults().SetInt("class_scan_period", 1);
    EXPECT_EQ(Control<QLineEdit>(Id::Iec103, "class_scan_period")->text(), "750");

    // TRW: either inversion bit shows the box checked; a change sets or
    // clears both, and keeps the other bits.
    Doc().GetProtocolOptions().SetInt("flags", 0x1100);
    EXPECT_TRUE(Control<QCheckBox>(Id::Trw, "invert_bch")->isChecked());
    Show(Id::Trw);
    Clear();
    Click(Id::Trw, "invert_bch");
    EXPECT_EQ(Doc().GetProtocolOptions().GetInt("flags"), 0x1000);
    EXPECT_EQ(Doc().GetProtocolDefaults().GetInt("flags"), 0x1000);
    EXPECT_EQ(log.hints, kOptionsHints);

    // Rockwell writes only a change; the other bits stay.
    Doc().GetProtocolDefaults().SetInt("flags", 0x5);
    Doc().GetProtocolOptions().Remove("flags");
    Click(Id::Rockwell, "flags:9");
    EXPECT_EQ(Doc().GetProtocolOptions().GetInt("flags"), 0x205);

    // Valmet: without the key the page keeps its choice; only a change is written.
    Radio(Id::Tejas, "security_type", 1);
    Doc().GetSettings().Remove("security_type");
    EXPECT_EQ(Control<QButtonGroup>(Id::Tejas, "security_type")->checkedId(), 1);
    Clear();
    Radio(Id::Tejas, "security_type", 0);  // compared with LRC: no change
    EXPECT_FALSE(Doc().GetSettings().Has("security_type"));
    EXPECT_TRUE(log.hints.empty());

    // Conitel: the two point orders are bits of the flags, the rest settings.
    Doc().GetProtocolOptions().SetInt("flags", 0x20001);
    EXPECT_FALSE(Control<QCheckBox>(Id::Conitel, "flags:16")->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(Id::Conitel, "flags:17")->isChecked());
    Click(Id::Conitel, "flags:17");
    EXPECT_EQ(Doc().GetProtocolOptions().GetInt("flags"), 0x1);

    // Binary: without "data_bits" anywhere the size is 1.
    Doc().GetProtocolOptions().Remove("data_bits");
    Doc().GetProtocolDefaults().Remove("data_bits");
    EXPECT_EQ(Control<QLineEdit>(Id::Binary, "data_bits")->text(), "1");
}

// A value that is no number, or out of range, is refused with a message
// and nothing is stored; an edit left as it was sends nothing.
TEST_F(ProtocolPagesTest, BadValuesAreRefusedAndUnchangedValuesSendNoHint) {
    struct Case {
        Id page;
        const char* control;
        const char* text;
        Dict dict;
        const char* key;
    };
    const Case refused[] = {
        {Id::DnpHost, "connection_port", "port", PO, "connection_port"},
        {Id::IecHost, "connection_port", "70000", PO, "connection_port"},
        {Id::Host, "connection_port", "0", PO, "connection_port"},
        {Id::Binary, "data_bits", "65", PO, "data_bits"},
        {Id::Binary, "data_bits", "0", PO, "data_bits"},
        {Id::Iec101, "class_scan_period", "1s", ST, "class_scan_period"},
        {Id::Iec103, "class_scan_period", "-5", PO, "class_scan_period"},
        {Id::Iec104, "max_rcv", "w", ST, "max_rcv"},
        {Id::Iec104, "send_to", "99999999999", ST, "send_to"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.control) + " <- " + c.text);
        Show(c.page);
        const CKTDict before = Of(c.dict);
        Clear();
        Type(c.page, c.control, c.text);
        EXPECT_EQ(prompts.size(), 1u);
        EXPECT_EQ(Of(c.dict).Has(c.key), before.Has(c.key));
        EXPECT_EQ(Of(c.dict).GetInt(c.key), before.GetInt(c.key));
        EXPECT_TRUE(log.hints.empty());
        EXPECT_FALSE(Doc().IsModified());
    }

    const std::pair<Id, const char*> same[] = {
        {Id::Binary, "data_bits"}, {Id::Iec101, "class_scan_period"}, {Id::Iec103, "class_scan_period"},
        {Id::Iec104, "send_to"},   {Id::IecHost, "connection_port"},  {Id::DnpHost, "host_name"},
    };
    for (const auto& [page, control] : same) {
        SCOPED_TRACE(control);
        Type(page, control, Control<QLineEdit>(page, control)->text());  // the first store may write defaults
        Clear();
        Type(page, control, Control<QLineEdit>(page, control)->text());
        EXPECT_TRUE(log.hints.empty());
        EXPECT_FALSE(Doc().IsModified());
    }
}

// DNP 3.0 over a LAN: the datagram socket's local port and address are
// typed on the host page (only while Datagram is chosen), kept in the
// protocol options the socket reads and in the options file a second
// document reads; a bad one is refused with its message and stores nothing.
TEST_F(ProtocolPagesTest, DnpDatagramLocalPortAndAddress) {
    using namespace protocol_id;
    Load(kDnp3Lan);
    auto* localPort = Control<QLineEdit>(Id::DnpHost, "udp_local_port");
    auto* localAddress = Control<QLineEdit>(Id::DnpHost, "udp_local_address");
    ASSERT_TRUE(localPort && localAddress);
    Radio(Id::DnpHost, "connection_type", 0);
    EXPECT_FALSE(localPort->isEnabled());
    EXPECT_FALSE(localAddress->isEnabled());
    Radio(Id::DnpHost, "connection_type", 1);
    EXPECT_TRUE(localPort->isEnabled());
    EXPECT_TRUE(localAddress->isEnabled());
    EXPECT_EQ(localPort->text(), "");  // automatic until set
    EXPECT_EQ(localAddress->text(), "");

    Clear();
    Type(Id::DnpHost, "udp_local_port", "20010");
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(Doc().GetProtocolOptions().GetInt("udp_local_port"), 20010);
    EXPECT_TRUE(Doc().IsModified());
    Type(Id::DnpHost, "udp_local_address", " 127.0.0.2 ");
    EXPECT_EQ(Doc().GetProtocolOptions().GetString("udp_local_address").str(), "127.0.0.2");
    {
        FreshDocument second = Fresh(kDnp3Lan);
        EXPECT_EQ(second->GetProtocolOptions().GetInt("udp_local_port"), 20010);
        EXPECT_EQ(second->GetProtocolOptions().GetString("udp_local_address").str(), "127.0.0.2");
    }
    Type(Id::DnpHost, "udp_local_address", "localhost");
    EXPECT_EQ(Doc().GetProtocolOptions().GetString("udp_local_address").str(), "localhost");

    struct Refused {
        const char* control;
        const char* text;
        const char* message;
    };
    const char* const kAddress = "Please enter an IP address or a computer name, or leave the field empty.";
    const Refused refused[] = {
        {"udp_local_port", "port", "Please enter an integer between 0 and 65535."},
        {"udp_local_port", "70000", "Please enter an integer between 0 and 65535."},
        {"udp_local_port", "-1", "Please enter an integer between 0 and 65535."},
        {"udp_local_address", "300.1.2.3", kAddress},
        {"udp_local_address", "127.0.0", kAddress},
        {"udp_local_address", "my host", kAddress},
        {"udp_local_address", "-host", kAddress},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(std::string(r.control) + " <- " + r.text);
        Clear();
        Type(Id::DnpHost, r.control, r.text);
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0], r.message);
        EXPECT_EQ(Doc().GetProtocolOptions().GetInt("udp_local_port"), 20010);
        EXPECT_EQ(Doc().GetProtocolOptions().GetString("udp_local_address").str(), "localhost");
        EXPECT_FALSE(Doc().IsModified());
        // The edit shows what the document holds again.
        EXPECT_EQ(Control<QLineEdit>(Id::DnpHost, r.control)->text(),
                  std::string(r.control) == "udp_local_port" ? "20010" : "localhost");
    }

    // Emptied: automatic again, on every address.
    Clear();
    Type(Id::DnpHost, "udp_local_port", "");
    Type(Id::DnpHost, "udp_local_address", "");
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(Doc().GetProtocolOptions().GetInt("udp_local_port"), 0);
    EXPECT_EQ(Doc().GetProtocolOptions().GetString("udp_local_address").str(), "");
}

// Every protocol page is a page of its own (none shows only its title) and
// draws with its controls inside it; the pictures go to the build folder.
TEST_F(ProtocolPagesTest, EveryProtocolPageDrawsItsControls) {
    const Id ids[] = {Id::Asynch, Id::Binary,  Id::Modbus, Id::Dnp,     Id::DnpHost,  Id::Iec101, Id::Iec103,
                      Id::Iec104, Id::IecHost, Id::Host,   Id::Conitel, Id::Rockwell, Id::Tejas,  Id::Trw};
    const std::filesystem::path folder =
        std::filesystem::path(KX_BUILD_DIR) / "settings-pages" / QApplication::platformName().toStdString();
    std::filesystem::create_directories(folder);
    CKTPropertySheetFrame* f =
        frame->CreateSheetFrame(ui_strings::kTimelineProperties, PropertyPageList(std::begin(ids), std::end(ids)));
    f->ShowForDocument(real.get());
    f->adjustSize();
    QApplication::processEvents();
    for (int i = 0; i < f->Sheet()->count(); ++i) {
        f->Sheet()->setCurrentIndex(i);
        QApplication::processEvents();
        CKTPageBase* page = f->Sheet()->ActivePage();
        SCOPED_TRACE(f->Sheet()->tabText(i).toStdString());
        EXPECT_NE(dynamic_cast<CKTSettingsPage*>(page), nullptr);
        EXPECT_TRUE(page->LoadSettings());
        int controls = 0;
        for (QObject* o : page->findChildren<QObject*>()) controls += !o->objectName().isEmpty();
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(page)) continue;
            const QRect r(w->mapTo(page, QPoint(0, 0)), w->size());
            EXPECT_TRUE(page->rect().contains(r))
                << w->metaObject()->className() << " " << w->objectName().toStdString();
            if (auto* l = qobject_cast<QLabel*>(w)) {
                EXPECT_TRUE(!l->text().contains('&') || l->buddy()) << l->text().toStdString();
            }
            if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                EXPECT_GE(b->width(), b->minimumSizeHint().width());
            }
        }
        EXPECT_GT(controls, 0);
        const auto file = folder / ("protocol-" + std::to_string(static_cast<int>(page->PageId())) + ".png");
        EXPECT_TRUE(f->grab().save(QString::fromStdString(file.string())));
    }
    delete f;
}

}  // namespace
