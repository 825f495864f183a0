// The Communication sheet's pages: the ports of the two channels, the line,
// the keying and carrier timing, the message timing, and for network
// protocols the Ethernet adapter and the address filters.

#include <cmath>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/doc/parlo_vorn_doc.h"
#include "app/ui/qt_text.h"
#include "app/ui/settings/settings_pages.h"
#include "core/keys.h"
#include "engine/ports/port_registry.h"
#include "platform/adapter_units.h"
#include "platform/nic_capture.h"
#include "platform/serial.h"

namespace {

using namespace settings_text;

// ---- Channel -----------------------------------------------------------------------

class CKTPageCommPorts : public CKTSettingsPage {
public:
    // The port lists do not use Watch, because a pick must also refill the other channel's list
    // and be checked against the protocol; OnPortChosen does both after the store. The three
    // buttons work on the document or the adapter units directly, outside the change cycle.
    CKTPageCommPorts() : CKTSettingsPage(SettingsPageId::CommPorts) {
        auto* grid = new QGridLayout(this);
        auto* a = new QGroupBox("Channel A", this);
        auto* b = new QGroupBox("Channel B", this);
        grid->addWidget(a, 0, 0);
        grid->addWidget(b, 0, 1);
        // The order of the captions is the stored meaning: the radio's index on channel A is the
        // value of "bottom_is_master", so "A to Master" has to stay at index 1.
        m_combo[0] = Channel(a, "portA", m_group[0], {"A to RTU", "A to Master"});
        m_combo[1] = Channel(b, "portB", m_group[1], {"B to RTU", "B to Master"});
        m_adapterOnly = new QCheckBox("Show QOR devices only", this);
        m_adapterOnly->setObjectName("adapterPortsOnly");
        grid->addWidget(m_adapterOnly, 1, 0, 1, 2);
        m_addDevice = new QPushButton("Add Device...", this);
        m_addDevice->setObjectName("addDevice");
        m_addDevice->setToolTip("Add a serial device by its path (a pseudo-terminal, a virtual null modem)");
        grid->addWidget(m_addDevice, 2, 0);
        m_addAdapter = new QPushButton("Add Emulated Adapter...", this);
        m_addAdapter->setObjectName("addEmulatedAdapter");
        m_addAdapter->setToolTip("An emulated line adapter, tapping two serial ports of the monitored link");
        grid->addWidget(m_addAdapter, 2, 1);
        m_removeDevice = new QPushButton("Remove Device...", this);
        m_removeDevice->setObjectName("removeDevice");
        m_removeDevice->setToolTip("Take a device added before off the list");
        grid->addWidget(m_removeDevice, 3, 0);
        grid->setRowStretch(4, 1);

        for (int side = 0; side < 2; ++side) {
            connect(m_combo[side], qOverload<int>(&QComboBox::activated), this, [this] { OnPortChosen(); });
            // Picking "A to Master" (id 1) checks "B to RTU" (id 0). setChecked sends no
            // idClicked, so the other group's handler stays quiet and Change runs once, when both
            // groups agree.
            connect(m_group[side], &QButtonGroup::idClicked, this, [this, side](int id) {
                if (Loading()) return;
                // The two channels always face opposite ends.
                m_group[1 - side]->button(1 - id)->setChecked(true);
                Change();
            });
        }
        // StoreSettings is called directly because Change would mark the document and tell its
        // views. The lists are then rebuilt with the new choice of ports.
        connect(m_adapterOnly, &QCheckBox::clicked, this, [this] {
            if (Loading() || !Doc()) return;
            if (StoreSettings()) LoadSettings();  // the list changes; nothing is marked
        });
        connect(m_addDevice, &QPushButton::clicked, this, [this] {
            if (const auto path = SettingsPageDialogs().device(this)) AddDevicePath(*path);
        });
        connect(m_removeDevice, &QPushButton::clicked, this, [this] {
            if (!Doc()) return;
            std::vector<QString> added;
            for (const CString& path : Doc()->GetAddedDevices()) added.push_back(ToQString(path));
            if (const auto path = SettingsPageDialogs().removeDevice(added, this)) RemoveDevicePath(*path);
        });
        connect(m_addAdapter, &QPushButton::clicked, this, [this] {
            if (const auto settings = SettingsPageDialogs().emulatedAdapter(this)) AddEmulatedAdapter(*settings);
        });
    }

    // An emulated adapter made from its settings text is listed with its two
    // ports; a text it refuses is said with the reason and lists nothing.
    bool AddEmulatedAdapter(const QString& settings) {
        CString error;
        // AddEmulated answers 0 for a text it refuses and leaves the reason in error. Making the
        // adapter needs no document; listing it does.
        if (CQorAdapterUnits::AddEmulated(FromQString(settings), &error) == 0) {
            Warn(ToQString(error));
            return false;
        }
        if (Doc()) LoadSettings();
        return true;
    }

    // A device path becomes a port of the registry and is listed, now and
    // at every later start until it is removed.
    bool AddDevicePath(const QString& path) {
        CParloVornDoc* doc = Doc();
        if (!doc) return false;
        CString error;
        // An empty result means that the device could not be added. The reason is already in
        // error, so the clean-up before the message does not lose it.
        if (doc->AddDevice(FromQString(path), &error).IsEmpty()) {
            doc->RemoveDevice(FromQString(path));  // a path that is not there now is not kept from here
            Warn(ToQString(error));
            return false;
        }
        LoadSettings();
        return true;
    }

    // An added device goes from the list; a channel that had it has none.
    void RemoveDevicePath(const QString& path) {
        CParloVornDoc* doc = Doc();
        if (!doc) return;
        const CString device = FromQString(path);
        // Whether a channel uses the device is settled before the removal, as the port's name may
        // have no path to compare with afterwards.
        bool chosen = false;
        for (const CString& name : {doc->GetPortA(), doc->GetPortB()})
            chosen |= !name.IsEmpty() && m_registry.GetPortPath(name) == device;
        doc->RemoveDevice(device);
        // A channel whose port no longer has a path is set to none. This runs outside the change
        // cycle, so the document is marked and its views are told here; when neither channel had
        // the device, this method marks nothing.
        if (chosen) {
            if (m_registry.GetPortPath(doc->GetPortA()).IsEmpty()) doc->SetPortA(CString());
            if (m_registry.GetPortPath(doc->GetPortB()).IsEmpty()) doc->SetPortB(CString());
            doc->SetModifiedFlag(TRUE);
            doc->UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
        }
        LoadSettings();
    }

    // Rescans the ports and builds both lists anew, with "None" first. An item's text may carry a
    // friendly name after the port name, while its data is the bare name that StoreSettings reads
    // back. Without a document the controls stay as they are.
    bool LoadSettings() override {
        CParloVornDoc* doc = Doc();
        if (!doc) return false;
        LoadGuard guard(*this);
        m_registry.Rescan();
        std::vector<CString> names;
        if (doc->GetAdapterPortsOnly())
            m_registry.GetAdapterPortNames(names);
        else
            m_registry.GetPortNames(names);
        const CString current[2] = {doc->GetPortA(), doc->GetPortB()};
        for (int side = 0; side < 2; ++side) {
            QComboBox* combo = m_combo[side];
            combo->clear();
            combo->addItem(kNone, QString());
            for (const CString& name : names) {
                // The other channel's port is left out, so a pick cannot put both channels on one
                // port. If both already hold the same name, it is missing from both lists, and the
                // step below adds it to each as the current item.
                if (name == current[1 - side]) continue;
                const CString friendly = m_registry.GetFriendlyName(name);
                QString text = ToQString(name);
                if (!friendly.IsEmpty()) text += "  " + ToQString(friendly);
                combo->addItem(text, ToQString(name));
            }
            int index = combo->findData(ToQString(current[side]));
            if (index < 0) {  // a port the registry does not list now: shown all the same
                combo->addItem(ToQString(current[side]), ToQString(current[side]));
                index = combo->count() - 1;
            }
            // An empty port name selects "None" at index 0, whatever findData answered.
            combo->setCurrentIndex(current[side].IsEmpty() ? 0 : index);
        }
        m_adapterOnly->setChecked(doc->GetAdapterPortsOnly());
        // With a stored 1, channel A gets button 1, "A to Master", and channel B button 0, "B to
        // RTU"; with 0 it is the other way round.
        const int bottom = BottomIsMaster();
        m_group[0]->button(bottom)->setChecked(true);
        m_group[1]->button(1 - bottom)->setChecked(true);
        // Ports and sides are fixed during a run. The page base reloads the page when a run starts
        // or stops, which brings the controls up to date.
        const bool enable = !Running();
        for (int side = 0; side < 2; ++side) {
            m_combo[side]->setEnabled(enable);
            for (QAbstractButton* radio : m_group[side]->buttons()) radio->setEnabled(enable);
        }
        m_adapterOnly->setEnabled(enable);
        m_addDevice->setEnabled(enable);
        m_removeDevice->setEnabled(enable && !doc->GetAddedDevices().empty());
        m_addAdapter->setEnabled(enable);
        return true;
    }

    // Expects a bound document. The comparison comes before the writes, as afterwards the old
    // values are gone. The side is compared through BottomIsMaster, so a stored number other than
    // 0 or 1 counts as 0 and is replaced without being reported as a change.
    bool StoreSettings() override {
        CParloVornDoc* doc = Doc();
        const CString a = FromQString(m_combo[0]->currentData().toString());
        const CString b = FromQString(m_combo[1]->currentData().toString());
        const BOOL only = m_adapterOnly->isChecked() ? TRUE : FALSE;
        const int bottom = m_group[0]->checkedId() == 1 ? 1 : 0;
        const bool changed = a != doc->GetPortA() || b != doc->GetPortB() || only != doc->GetAdapterPortsOnly() ||
                             bottom != BottomIsMaster();
        doc->SetAdapterPortsOnly(only);
        doc->SetPortA(a);
        doc->SetPortB(b);
        doc->GetSettings().SetInt("bottom_is_master", bottom);
        return changed;
    }

private:
    // Fills one channel's box, returns its port list and hands the radio group out through the
    // reference. Both must exist before the constructor connects them. The group's object name
    // comes from the list's: "portA" gives "portASide".
    QComboBox* Channel(QGroupBox* box, const char* name, QButtonGroup*& group, const std::vector<const char*>& radios) {
        auto* grid = new QGridLayout(box);
        grid->addWidget(new QLabel("Port ", box), 0, 0);
        auto* combo = new QComboBox(box);
        combo->setObjectName(name);
        combo->setMinimumContentsLength(12);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        grid->addWidget(combo, 0, 1);
        auto* radioGrid = new QGridLayout;
        group = AddRadios(box, radioGrid, 0, 0, radios);
        group->setObjectName(QString(name) + "Side");
        grid->addLayout(radioGrid, 1, 0, 1, 2);
        return combo;
    }

    // Any stored number but 1 reads as 0, so the result can be used as a radio id. Needs a bound
    // document.
    int BottomIsMaster() const {
        const int v = Doc()->GetSettings().GetInt("bottom_is_master");
        return v == 1 ? 1 : 0;
    }

    // The store has to come first: LoadSettings reads the document and would put the old ports
    // back. With no protocol or an asynchronous one there is no further check. Otherwise the first
    // chosen port that is not an adapter port brings one warning, even if both channels have such
    // a port; the choice stays stored.
    void OnPortChosen() {
        if (Loading() || !Doc()) return;
        Change();
        LoadSettings();  // each list leaves out the port chosen on the other channel
        CParloVornDoc* doc = Doc();
        CProtocol* protocol = doc->GetProtocol();
        if (!protocol || protocol->IsAsynchronous()) return;
        for (const CString& name : {doc->GetPortA(), doc->GetPortB()}) {
            if (!name.IsEmpty() && !m_registry.IsAdapterPort(name)) {
                Warn(kPortCannotSupport);
                return;
            }
        }
    }

    // Kept between loads, so that a pick or a removal can be looked up in the ports of the last
    // scan.
    CQorPortRegistry m_registry;
    QComboBox* m_combo[2] = {};
    QButtonGroup* m_group[2] = {};
    QCheckBox* m_adapterOnly;
    QPushButton* m_addDevice;
    QPushButton* m_removeDevice;
    QPushButton* m_addAdapter;
};

// ---- Line --------------------------------------------------------------------------

// The bit rates the list offers: the classic ones and the faster ones that
// today's lines use, each only when the kernel can set it.
const DWORD kBaudRates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Edits the line's keys in the document's settings. The carrier radios stand in another order than
// the numbers stored under "rtu", so reading and writing go through RtuToIndex and IndexToRtu.
class CKTPageLineParams : public CKTSettingsPage {
public:
    CKTPageLineParams() : CKTSettingsPage(SettingsPageId::LineParams) {
        auto* grid = new QGridLayout(this);
        auto* baudLabel = new QLabel("Bau&d Rate", this);
        grid->addWidget(baudLabel, 0, 0);
        m_baud = new QComboBox(this);
        baudLabel->setBuddy(m_baud);
        m_baud->setObjectName("baud");
        m_baud->setEditable(true);
        // A typed rate stays in the edit; the default policy would add it to the list on Return.
        m_baud->setInsertPolicy(QComboBox::NoInsert);
        m_baud->lineEdit()->setObjectName("baud_text");
        for (DWORD rate : kBaudRates)
            if (serial::IsSupportedBaud(rate)) m_baud->addItem(QString::number(rate));
        grid->addWidget(m_baud, 0, 1);
        auto* carrier = new QGroupBox("Carrier", this);
        auto* carrierGrid = new QGridLayout(carrier);
        m_carrier = AddRadios(carrier, carrierGrid, 0, 0,
                              {"&Switched", "&Constant", "Switched - &RTU only", "Switched - RS485"});
        m_carrier->setObjectName("rtu");
        grid->addWidget(carrier, 1, 0, 1, 2);
        m_halfDuplex = Box("&Half-duplex Filtering", "half_duplex", grid, 2);
        m_ignoreExcess = Box("&Ignore Post-msg Noise", "ignore_excess", grid, 3);
        m_nativeAsync = Box("&Native Asynch Mode", "native_async", grid, 4);
        grid->setRowStretch(5, 1);
        Watch(m_carrier);
        // A rate chosen from the list is written at once; a typed one when
        // the box is left.
        connect(m_baud, qOverload<int>(&QComboBox::activated), this, [this](int index) {
            // The list was built from supported rates, so a pick is stored without
            // ValidateControls, and the marking and the hint of the change cycle are done here.
            // When the box is left later, the edit's own signal runs the full cycle, which finds
            // this rate already stored.
            if (Loading() || !Doc()) return;
            const int rate = m_baud->itemText(index).toInt();
            Doc()->GetSettings().SetInt("baud", rate);
            GetDocument()->SetModifiedFlag(true);
            GetDocument()->UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
        });
        Watch(m_baud->lineEdit());
    }

    bool LoadSettings() override {
        CParloVornDoc* doc = Doc();
        if (!doc) return false;
        LoadGuard guard(*this);
        const CKTDict& s = doc->GetSettings();
        // The text is set instead of an item being selected, so a stored rate that the list does
        // not offer is shown too.
        m_baud->setEditText(QString::number(static_cast<unsigned>(s.GetInt("baud"))));
        m_carrier->button(RtuToIndex(s.GetInt("rtu")))->setChecked(true);
        m_halfDuplex->setChecked(s.GetInt("half_duplex") != 0);
        m_ignoreExcess->setChecked(s.GetInt("ignore_excess") != 0);
        m_nativeAsync->setChecked(s.GetInt("native_async") != 0);
        // The box can be changed only with an adapter port and outside a run; while it is
        // disabled, its tick still shows the stored value.
        m_nativeAsync->setEnabled(!Running() && doc->IsAdapterPortSelected());
        m_baud->setEnabled(!Running());
        ApplyCarrierRules(s.GetInt("rtu"));
        return true;
    }

    bool ValidateControls() override {
        // Only a rate the line can be set to: a text that is no rate would
        // leave the line unable to open.
        bool ok = false;
        // An empty text or "fast" fails in toUInt; a number such as 12345 parses and is then up to
        // IsSupportedBaud. The cycle checks the page as a whole, so a click on a check box or a
        // carrier radio tests the rate as well.
        const unsigned rate = m_baud->currentText().trimmed().toUInt(&ok);
        if (!ok || !serial::IsSupportedBaud(rate)) {
            Refuse(m_baud, QString("The line cannot run at %1 baud.").arg(m_baud->currentText()));
            return false;
        }
        return true;
    }

    // Expects a bound document and a rate that passed ValidateControls. The results are joined
    // with |=, which still calls StoreInt after a change was found; a short-circuiting || would
    // skip the remaining writes.
    bool StoreSettings() override {
        CKTDict& s = Doc()->GetSettings();
        const int rtu = IndexToRtu(m_carrier->checkedId());
        bool changed = StoreInt(s, "baud", static_cast<int>(m_baud->currentText().trimmed().toUInt()));
        changed |= StoreInt(s, "rtu", rtu);
        changed |= StoreInt(s, "half_duplex", m_halfDuplex->isChecked() ? 1 : 0);
        changed |= StoreInt(s, "ignore_excess", m_ignoreExcess->isChecked() ? 1 : 0);
        changed |= StoreInt(s, "native_async", m_nativeAsync->isChecked() ? 1 : 0);
        // The check boxes follow the new carrier choice at once, without a reload of the page.
        ApplyCarrierRules(rtu);
        return changed;
    }

private:
    // The dictionary key also serves as the object name. The box is watched from here on, so it
    // needs no connection in the constructor.
    QCheckBox* Box(const char* caption, const char* key, QGridLayout* grid, int row) {
        auto* box = new QCheckBox(caption, this);
        box->setObjectName(key);
        grid->addWidget(box, row, 0, 1, 2);
        Watch(box);
        return box;
    }
    // Radio index 0-3 is "rtu" 1, 0, 2, 3; a stored value beyond them is Constant.
    static int RtuToIndex(int rtu) {
        switch (rtu) {
        case 1: return 0;
        case 2: return 2;
        case 3: return 3;
        default: return 1;
        }
    }
    // Undoes RtuToIndex for 0 to 3: a stored 1 is shown at index 0 and goes back as 1. A stored 7
    // is shown as Constant, index 1, and the next store writes 0. An index of -1, which checkedId
    // gives when no button is checked, also becomes 0.
    static int IndexToRtu(int index) {
        static const int rtu[] = {1, 0, 2, 3};
        return index >= 0 && index < 4 ? rtu[index] : 0;
    }
    // Half-duplex filtering is open with Switched (1) alone, the noise option with Switched and
    // with "Switched - RTU only" (2). A disabled box keeps its tick, and StoreSettings still
    // writes it.
    void ApplyCarrierRules(int rtu) {
        m_halfDuplex->setEnabled(rtu == 1);
        m_ignoreExcess->setEnabled(rtu == 1 || rtu == 2);
    }

    QComboBox* m_baud;
    QButtonGroup* m_carrier;
    QCheckBox* m_halfDuplex;
    QCheckBox* m_ignoreExcess;
    QCheckBox* m_nativeAsync;
};

// ---- number pages ------------------------------------------------------------------

// A page of labelled number edits in one group.
class CKTNumberPage : public CKTSettingsPage {
protected:
    // Sets up an empty group that the derived constructor fills through AddEdit. The stretch below
    // it keeps the group at the top of a taller page.
    CKTNumberPage(SettingsPageId id, const char* groupTitle) : CKTSettingsPage(id) {
        auto* layout = new QVBoxLayout(this);
        m_group = new QGroupBox(groupTitle, this);
        m_grid = new QGridLayout(m_group);
        layout->addWidget(m_group);
        layout->addStretch(1);
    }
    // Each call takes a new row under the ones present and appends its label to m_labels, so the
    // label of the n-th edit is m_labels[n]. Pages that enable labels along with their edits rely
    // on that order.
    QLineEdit* AddEdit(const char* caption, const char* key) {
        const int row = m_grid->rowCount();
        auto* label = new QLabel(caption, m_group);
        auto* edit = new QLineEdit(m_group);
        edit->setObjectName(key);
        label->setBuddy(edit);
        m_grid->addWidget(label, row, 0);
        m_grid->addWidget(edit, row, 1);
        m_labels.push_back(label);
        Watch(edit);
        return edit;
    }

    QGroupBox* m_group;
    QGridLayout* m_grid;
    std::vector<QLabel*> m_labels;
};

// Holds three whole numbers of milliseconds and the mark preference. Captions, keys, edits and
// labels belong together by index, so kCaptions and kKeys must be changed in step.
class CKTPageModemTiming : public CKTNumberPage {
public:
    CKTPageModemTiming() : CKTNumberPage(SettingsPageId::ModemTiming, "Timing  (msec)") {
        for (int i = 0; i < 3; ++i) m_edits[i] = AddEdit(kCaptions[i], kKeys[i]);
        auto* prefBox = new QGroupBox("Preference", m_group);
        auto* prefGrid = new QGridLayout(prefBox);
        m_favor = AddRadios(prefBox, prefGrid, 0, 0, {"&None", "Pr&e-mark", "Po&st-mark"});
        m_favor->setObjectName("markFavor");
        m_grid->addWidget(prefBox, 0, 2, 3, 1);
        Watch(m_favor);
    }

    bool LoadSettings() override {
        CParloVornDoc* doc = Doc();
        if (!doc) return false;
        LoadGuard guard(*this);
        const CKTDict& s = doc->GetSettings();
        for (int i = 0; i < 3; ++i) m_edits[i]->setText(QString::number(s.GetInt(kKeys[i])));
        const int favor = s.GetInt("markFavor");
        // A stored preference outside 0 to 2 has no button and is shown as "None"; without this
        // test button() would return null.
        m_favor->button(favor >= 0 && favor <= 2 ? favor : 0)->setChecked(true);
        // The keying and carrier timing is the line adapter's.
        const bool enable = doc->IsAdapterPortSelected() != FALSE;
        // Enabling depends on the kind of port and not on a run, so these values stay open while
        // one is going. The labels are greyed together with their edits.
        for (int i = 0; i < 3; ++i) {
            m_edits[i]->setEnabled(enable);
            m_labels[static_cast<size_t>(i)]->setEnabled(enable);
        }
        for (QAbstractButton* radio : m_favor->buttons()) radio->setEnabled(enable);
        return true;
    }

    // Stops at the first edit that fails, so one change brings at most one warning. Edits that are
    // disabled are checked as well.
    bool ValidateControls() override {
        for (QLineEdit* edit : m_edits) {
            long long v = 0;
            if (!ReadInt(edit, 0, 65535, v)) return false;
        }
        return true;
    }

    // The texts have passed ValidateControls, so toInt gets numbers from 0 to 65535.
    bool StoreSettings() override {
        CKTDict& s = Doc()->GetSettings();
        bool changed = false;
        for (int i = 0; i < 3; ++i) changed |= StoreInt(s, kKeys[i], m_edits[i]->text().trimmed().toInt());
        // checkedId is -1 when no radio is checked; that is stored as 0, "None".
        changed |= StoreInt(s, "markFavor", std::max(0, m_favor->checkedId()));
        return changed;
    }

private:
    static constexpr const char* kCaptions[3] = {"&Pre-xmt Mark", "P&ost-xmt Mark", "&Receiver Squelch"};
    static constexpr const char* kKeys[3] = {"pre_mark", "post_mark", "cd_on"};
    QLineEdit* m_edits[3] = {};
    QButtonGroup* m_favor;
};

// The document keeps these times as whole milliseconds, while the page shows seconds with three
// decimals: a stored 1500 appears as "1.500".
class CKTPageDelays : public CKTNumberPage {
public:
    CKTPageDelays() : CKTNumberPage(SettingsPageId::Delays, "Delays and Timeouts (secs)") {
        for (int i = 0; i < 4; ++i) m_edits[i] = AddEdit(kCaptions[i], kKeys[i]);
    }

    bool LoadSettings() override {
        CParloVornDoc* doc = Doc();
        if (!doc) return false;
        LoadGuard guard(*this);
        for (int i = 0; i < 4; ++i) {
            const float seconds = static_cast<float>(doc->GetSettings().GetInt(kKeys[i])) / 1000.0f;
            m_edits[i]->setText(QString::asprintf("%.3f", static_cast<double>(seconds)));
        }
        return true;
    }

    // ReadDouble takes zero but no negative number, and its upper limit keeps the later conversion
    // to milliseconds within an int.
    bool ValidateControls() override {
        for (QLineEdit* edit : m_edits) {
            double v = 0;
            if (!ReadDouble(edit, v)) return false;
        }
        return true;
    }

    // Compares in seconds, with the same division that LoadSettings uses, so an edit left as it
    // was gives an equal value: a stored 1500 becomes 1.5 and "1.500" reads as 1.5. If none of the
    // four differs, the dictionary is not touched.
    bool StoreSettings() override {
        CKTDict& s = Doc()->GetSettings();
        float seconds[4];
        bool changed = false;
        for (int i = 0; i < 4; ++i) {
            seconds[i] = m_edits[i]->text().trimmed().toFloat();
            if (static_cast<float>(s.GetInt(kKeys[i])) / 1000.0f != seconds[i]) changed = true;
        }
        if (!changed) return false;
        // One difference is enough to write all four keys; an entry of 2.5 seconds is stored as
        // 2500.
        for (int i = 0; i < 4; ++i) s.SetInt(kKeys[i], static_cast<int>(seconds[i] * 1000.0f));
        return true;
    }

private:
    static constexpr const char* kCaptions[4] = {"Int&er-message Delay", "Intr&a-message Delay", "Inter-character Gap",
                                                 "Response &Timeout"};
    static constexpr const char* kKeys[4] = {"inter_delay", "intra_delay", "char_gap", "resp_time"};
    QLineEdit* m_edits[4] = {};
};

// ---- Monitor (Ethernet adapter) ----------------------------------------------------------

// Whether this process may capture raw packets: root, or the capability
// granted to the executable (CAP_NET_RAW, bit 13 of the effective set).
bool HasCaptureCapability() {
    // Reads the effective capabilities of this process from the proc file system. If the file
    // cannot be opened or has no such line, the answer is false.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        // The number after the seven characters of "CapEff:" is hexadecimal, and stoull skips the
        // white space before it. For 0000000000002000, shifting right by 13 leaves 1, so capture
        // is allowed.
        const unsigned long long caps = std::stoull(line.substr(7), nullptr, 16);
        return (caps >> 13) & 1ULL;
    }
    return false;
}

// Lets the user choose the capturing adapter and the size and number of its buffers. The chosen
// adapter's description becomes the port of both channels and is also kept under a key of its own
// in the settings.
class CKTPageNIC : public CKTSettingsPage {
public:
    CKTPageNIC() : CKTSettingsPage(SettingsPageId::Nic) {
        auto* grid = new QGridLayout(this);
        grid->addWidget(new QLabel("Network Adaptors", this), 0, 0, 1, 2);
        m_list = new QListWidget(this);
        m_list->setObjectName("adapters");
        grid->addWidget(m_list, 1, 0, 1, 2);
        m_note = new QLabel(this);
        m_note->setObjectName("captureNote");
        m_note->setWordWrap(true);
        m_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(m_note, 2, 0, 1, 2);
        grid->addWidget(new QLabel("Buffer Size (KB)", this), 3, 0);
        m_size = new QLineEdit(this);
        m_size->setObjectName("nic_buff_size");
        grid->addWidget(m_size, 3, 1);
        grid->addWidget(new QLabel("Num Buffers", this), 4, 0);
        m_count = new QLineEdit(this);
        m_count->setObjectName("nic_num_buff");
        grid->addWidget(m_count, 4, 1);
        Watch(m_size);
        Watch(m_count);
        // Unlike the click signals, currentRowChanged also comes when code selects a row. Without
        // the Loading test, LoadSettings would start a store before the edits below the list are
        // filled.
        connect(m_list, &QListWidget::currentRowChanged, this, [this] {
            if (!Loading()) Change();
        });
    }

    // Enumerates the adapters on each load, so one that was plugged in meanwhile appears when the
    // page is next shown.
    bool LoadSettings() override {
        CParloVornDoc* doc = Doc();
        if (!doc) return false;
        LoadGuard guard(*this);
        m_registry.Enumerate();
        std::vector<CString> descriptions;
        m_registry.GetDescriptions(descriptions);
        m_list->clear();
        int selected = -1;
        const QString portA = ToQString(doc->GetPortA());
        for (size_t i = 0; i < descriptions.size(); ++i) {
            const QString text = ToQString(descriptions[i]);
            m_list->addItem(text);
            // Port A may hold the whole description or just its beginning, so the first
            // description that starts with it, in upper or lower case, is taken.
            if (selected < 0 && !portA.isEmpty() && text.startsWith(portA, Qt::CaseInsensitive))
                selected = static_cast<int>(i);
        }
        // With no match the first adapter is highlighted. Loading does not store it, but the next
        // store of the page writes it to the document like a choice of the user.
        if (selected < 0 && !descriptions.empty()) selected = 0;
        m_list->setCurrentRow(selected);
        QString note;
        // The lack of permission is said before an empty list is, and the note is hidden when
        // neither applies.
        if (!HasCaptureCapability())
            note = ToQString(NicPermissionText(FromQString(QCoreApplication::applicationFilePath())));
        else if (descriptions.empty())
            note = "No network adapter was found: " + ToQString(m_registry.GetLastError());
        m_note->setText(note);
        m_note->setVisible(!note.isEmpty());
        const CKTDict& s = doc->GetSettings();
        // A document without these keys shows 128 KB and 4 buffers; the keys are written at the
        // next store.
        m_size->setText(QString::number(s.GetOrDefault<int>("nic_buff_size", 128)));
        m_count->setText(QString::number(s.GetOrDefault<int>("nic_num_buff", 4)));
        const bool enable = !Running();
        m_list->setEnabled(enable);
        m_size->setEnabled(enable);
        m_count->setEnabled(enable);
        return true;
    }

    // The && keeps the second edit from being read after the first was refused, so there is one
    // message at a time.
    bool ValidateControls() override {
        long long v = 0;
        return ReadInt(m_size, 1, 1048576, v) && ReadInt(m_count, 1, 1024, v);
    }

    bool StoreSettings() override {
        CParloVornDoc* doc = Doc();
        CKTDict& s = doc->GetSettings();
        bool changed = false;
        // With an empty list there is no current item, and the ports and the stored adapter stay
        // as they were. The comparison has to come before the setters, which overwrite what it
        // looks at.
        if (QListWidgetItem* item = m_list->currentItem()) {
            const CString chosen = FromQString(item->text());
            changed = chosen != doc->GetPortA() || chosen != s.GetString(keys::nic_adapter);
            doc->SetPortA(chosen);
            doc->SetPortB(chosen);
            // Kept with the document, and across a change of protocol.
            s.SetString(CString(keys::nic_adapter), chosen);
        }
        // A buffer key that was missing counts as changed even if its default was left in the
        // edit, because StoreInt looks for the key itself.
        changed |= StoreInt(s, "nic_buff_size", m_size->text().trimmed().toInt());
        changed |= StoreInt(s, "nic_num_buff", m_count->text().trimmed().toInt());
        return changed;
    }

private:
    CQorNicRegistry m_registry;
    QListWidget* m_list;
    QLabel* m_note;
    QLineEdit* m_size;
    QLineEdit* m_count;
};

// ---- Filters -----------------------------------------------------------------------

class CKTPageNICFilters : public CKTSettingsPage {
public:
    // Builds one row per side, each with an edit, a button for "Any" and one to pick a computer.
    // The page has no check of its own, so whatever text is entered gets stored.
    CKTPageNICFilters() : CKTSettingsPage(SettingsPageId::NicFilters) {
        auto* grid = new QGridLayout(this);
        const char* captions[2] = {"Master", "Slave"};
        for (int i = 0; i < 2; ++i) {
            grid->addWidget(new QLabel(captions[i], this), i, 0);
            m_edit[i] = new QLineEdit(this);
            m_edit[i]->setObjectName(kKeys[i]);
            m_edit[i]->setToolTip("An address or host name; \"Any\" takes every address");
            grid->addWidget(m_edit[i], i, 1);
            m_any[i] = new QPushButton(kAny, this);
            m_any[i]->setObjectName(QString(kKeys[i]) + "_any");
            grid->addWidget(m_any[i], i, 2);
            // Picks a computer of the network; stays enabled during a run,
            // where the edit it fills does not.
            auto* browse = new QPushButton("...", this);
            browse->setObjectName(QString(kKeys[i]) + "_browse");
            browse->setToolTip("Pick a computer of the network");
            grid->addWidget(browse, i, 3);
            Watch(m_edit[i]);
            // Setting the text from code does not end the edit, so Change is called here to store
            // it.
            connect(m_any[i], &QPushButton::clicked, this, [this, i] {
                m_edit[i]->setText(kAny);
                Change();
            });
            connect(browse, &QPushButton::clicked, this, [this, i] {
                // Cancel, or no known computer, leaves the edit alone. A pick goes to Change
                // directly and not through Watch, so it is stored even while a run keeps the edit
                // disabled.
                const std::optional<QString> chosen = SettingsPageDialogs().computer(this);
                if (!chosen) return;
                m_edit[i]->setText(*chosen);
                Change();
            });
        }
        grid->setRowStretch(2, 1);
        grid->setColumnStretch(1, 1);
    }

    // An empty filter in the document means every address and is shown as the word "Any".
    bool LoadSettings() override {
        CParloVornDoc* doc = Doc();
        if (!doc) return false;
        LoadGuard guard(*this);
        const bool enable = !Running();
        for (int i = 0; i < 2; ++i) {
            const QString text = ToQString(doc->GetSettings().GetString(kKeys[i]));
            m_edit[i]->setText(text.isEmpty() ? QString(kAny) : text);
            m_edit[i]->setEnabled(enable);
            m_any[i]->setEnabled(enable);
        }
        return true;
    }

    // Translates "Any" back to an empty filter and trims spaces around a name: " host1 " is stored
    // as "host1". Both texts are read before anything is written. Expects a bound document.
    bool StoreSettings() override {
        CKTDict& s = Doc()->GetSettings();
        CString text[2];
        bool changed = false;
        for (int i = 0; i < 2; ++i) {
            const QString t = m_edit[i]->text().trimmed();
            text[i] = t == kAny ? CString() : FromQString(t);
            if (s.GetString(kKeys[i]) != text[i]) changed = true;
        }
        if (changed)
            for (int i = 0; i < 2; ++i) s.SetString(kKeys[i], text[i]);
        // An edit that was cleared now shows "Any", which is what its empty text stands for.
        // setText does not end the edit, so this starts no second cycle.
        for (int i = 0; i < 2; ++i)
            if (text[i].IsEmpty()) m_edit[i]->setText(kAny);
        return changed;
    }

private:
    static constexpr const char* kKeys[2] = {"nic_master_filter", "nic_slave_filter"};
    QLineEdit* m_edit[2] = {};
    QPushButton* m_any[2] = {};
};

// Runs before main, as the array's objects are constructed with the program's other statics, and
// gives each page id its factory. The page classes are local to this file, so these entries are
// the way for the rest of the program to create them; a new page here needs its own line. Each
// call of a factory makes a fresh page without a parent.
const PageRegistration kRegistrations[] = {
    {SettingsPageId::CommPorts, [] { return new CKTPageCommPorts; }},
    {SettingsPageId::LineParams, [] { return new CKTPageLineParams; }},
    {SettingsPageId::ModemTiming, [] { return new CKTPageModemTiming; }},
    {SettingsPageId::Delays, [] { return new CKTPageDelays; }},
    {SettingsPageId::Nic, [] { return new CKTPageNIC; }},
    {SettingsPageId::NicFilters, [] { return new CKTPageNICFilters; }},
};

}  // namespace
