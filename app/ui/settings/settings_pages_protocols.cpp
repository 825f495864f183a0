// The protocols' own pages of the Protocol-specific sheet: each edits the
// keys its protocol reads, in the protocol defaults, the protocol options
// (written to the protocol's options file) or the document's settings.
//
// A page that changes anything tells the document with HINT_PROTOCOL_OPTIONS
// before the page base sends HINT_SETTINGS_CHANGED: the document then writes
// the options file and configures the protocol again.
//
// Every list shows one of its entries: a stored value that no entry stands
// for shows the nearest one, never a position past the list.

#include <arpa/inet.h>

#include <algorithm>
#include <climits>

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/doc/parlo_vorn_doc.h"
#include "app/ui/qt_text.h"
#include "app/ui/settings/settings_pages.h"
#include "engine/protocol/protocol_keys.h"
#include "protocols/binary/protocol_binary.h"

namespace {

// The bits of "flags" the pages edit.
constexpr int kBitMsbPoints = 16;    // Conitel: first status point is the most significant bit
constexpr int kBitMsbControls = 17;  // Conitel: first control point is the most significant bit
constexpr int kBitInvertRequest = 8;
constexpr int kBitInvertResponse = 9;
constexpr int kBitRegistersMsFirst = 22;  // Modbus: multiple register values most significant first
constexpr int kBitByteSwap = 23;          // Modbus: byte swap ordering in multiple register values

// The shift is done on a DWORD, not an int, so the masks stay unsigned when they are combined and
// inverted; n has to be smaller than the width of DWORD. Bit(22) is 0x400000.
constexpr DWORD Bit(int n) { return DWORD(1) << n; }

// What the protocol pages share: their three dictionaries, the protocol
// options read over the protocol defaults, lists that always show an entry,
// and the options hint.
class CKTProtocolPage : public CKTSettingsPage {
protected:
    // The stretch added here has to stay the last item of the layout: it pushes the groups to the
    // top of the page, and AddGroup counts on it when it picks its insert position.
    explicit CKTProtocolPage(SettingsPageId id) : CKTSettingsPage(id) {
        m_layout = new QVBoxLayout(this);
        m_layout->addStretch(1);
    }

    // These three return references into the document, so a write through them changes the
    // document at once. They dereference Doc(), which is why the LoadSettings methods test it for
    // null before they read a value.
    CKTDict& Defaults() const { return Doc()->GetProtocolDefaults(); }
    CKTDict& Options() const { return Doc()->GetProtocolOptions(); }
    CKTDict& Settings() const { return Doc()->GetSettings(); }

    // The protocol options' value; the protocol defaults' when the options
    // lack the key; def when neither has it.
    int OptionOverDefault(std::string_view key, int def) const {
        const CString k(key);
        // The defaults' value is worked out first and handed to the options' lookup as its
        // fallback. For data_bits with def 8, no option and a protocol default of 7, the result is
        // 7; an option of 8 would win over that 7.
        return Options().GetOrDefault<int>(k, Defaults().GetOrDefault<int>(k, def));
    }
    // Reads the document's settings alone, with no fallback to the protocol defaults. Callers pass
    // the same def when loading and when comparing in StoreSettings, or an absent key would look
    // like a change.
    int Setting(std::string_view key, int def) const { return Settings().GetOrDefault<int>(CString(key), def); }

    static void SetInt(CKTDict& dict, std::string_view key, int value) { dict.SetInt(CString(key), value); }

    // Selects the entry at index, or the nearest entry when the index lies
    // outside the list.
    static void ShowIndex(QComboBox* combo, long long index) {
        // With no entries the upper bound below would be -1, under the lower bound 0, and
        // std::clamp is undefined for such a range.
        if (combo->count() == 0) return;
        // A stored data length of 9 gives index 2 in the list "7", "8" and is clamped to 1, so "8"
        // is shown; a stored 5 gives -2 and shows "7". StoreSettings then reads the shown entry,
        // so a clamped value differs from the stored one and counts as a change.
        combo->setCurrentIndex(static_cast<int>(std::clamp<long long>(index, 0, combo->count() - 1)));
    }

    // A group box on the page, above the stretch, with a grid inside.
    QGridLayout* AddGroup(const char* title, QGroupBox** box = nullptr) {
        auto* group = new QGroupBox(title, this);
        // Inserts just before the trailing stretch, so groups appear in the order they are
        // created: the first goes to index 0 while the layout holds the stretch alone, the second
        // to index 1.
        m_layout->insertWidget(m_layout->count() - 1, group);
        if (box) *box = group;
        // Constructing the grid with the group as parent installs it as the group's layout. That
        // is what lets AddCheck, AddCombo and AddEdit find the group again through
        // grid->parentWidget().
        return new QGridLayout(group);
    }
    // The box takes a single cell, as its caption is part of it. The name is a QString here,
    // unlike in AddCombo and AddEdit, because boxes for single bits get a name built by BitName.
    QCheckBox* AddCheck(QGridLayout* grid, int row, int column, const char* caption, const QString& name) {
        auto* box = new QCheckBox(caption, grid->parentWidget());
        box->setObjectName(name);
        grid->addWidget(box, row, column);
        Watch(box);
        return box;
    }
    // Uses two cells of the row: the label at column and the list at column + 1. A caller that
    // adds something to the same row has to start at column + 2.
    QComboBox* AddCombo(QGridLayout* grid, int row, int column, const char* caption, const char* name,
                        const QStringList& items) {
        QWidget* parent = grid->parentWidget();
        auto* label = new QLabel(caption, parent);
        auto* combo = new QComboBox(parent);
        combo->setObjectName(name);
        combo->addItems(items);
        label->setBuddy(combo);
        grid->addWidget(label, row, column);
        grid->addWidget(combo, row, column + 1);
        Watch(combo);
        return combo;
    }
    // Lays out its row as AddCombo does, label first and edit in the next column. The text is left
    // unrestricted; ranges are checked later in the pages' ValidateControls.
    QLineEdit* AddEdit(QGridLayout* grid, int row, int column, const char* caption, const char* name) {
        QWidget* parent = grid->parentWidget();
        auto* label = new QLabel(caption, parent);
        auto* edit = new QLineEdit(parent);
        edit->setObjectName(name);
        label->setBuddy(edit);
        grid->addWidget(label, row, column);
        grid->addWidget(edit, row, column + 1);
        Watch(edit);
        return edit;
    }

    // A whole number of at least 0 in an edit: a time or a count.
    bool ReadCount(QLineEdit* edit) {
        // The number read is dropped, because the call serves as a check and StoreSettings parses
        // the text again. The INT_MAX limit matches the toInt() used there.
        long long value = 0;
        return ReadInt(edit, 0, INT_MAX, value);
    }

    // A change tells the document that the protocol's settings changed.
    bool Changed(bool changed) {
        // The dictionaries must hold the new values before this call, since the document acts on
        // them when it gets the hint. StoreSettings methods therefore write first and call Changed
        // last, passing its result on as their own.
        if (changed) GetDocument()->UpdateAllViews(nullptr, HINT_PROTOCOL_OPTIONS);
        return changed;
    }

    // Belongs to the page, which is its parent. Its last item is the stretch from the constructor.
    QVBoxLayout* m_layout;
};

// The name of a check box that edits one bit of a key: "flags:22".
QString BitName(std::string_view key, int bit) {
    // Passes the length explicitly, so the key need not end in a zero byte here. The bit number
    // keeps names apart when several boxes edit the same key, as the sixteen boxes of
    // "indications" do.
    return QString::fromUtf8(key.data(), static_cast<int>(key.size())) + ":" + QString::number(bit);
}

// A string_view promises no terminating zero, so this holds for views of whole literals and not
// for a part of a string. An empty default view would give a null pointer; the IEC page skips its
// empty format key before it gets here.
const char* Name(std::string_view key) { return key.data(); }  // the keys are literals

// ---- Asynch --------------------------------------------------------------------------------

class CKTPropertyPageAsynch : public CKTProtocolPage {
public:
    // The pages' lists carry no separate values: the position of an entry is turned into the
    // stored number by adding a fixed offset, 7 for the data length and 1 for the stop bits.
    CKTPropertyPageAsynch() : CKTProtocolPage(SettingsPageId::Asynch) {
        QGridLayout* grid = AddGroup("Asynch Options");
        m_dataBits = AddCombo(grid, 0, 0, "Data Length", Name(keys::data_bits), {"7", "8"});
        m_stop = AddCombo(grid, 1, 0, "Stop Bits", Name(keys::stop), {"1", "2"});
        // The position itself is stored for the parity: None is 0, Odd 1, Ignore 2 and Even 3.
        // Reordering the entries would change the meaning of stored values.
        m_parity = AddCombo(grid, 2, 0, "Parity", Name(keys::parity), {"None", "Odd", "Ignore", "Even"});
    }

    bool LoadSettings() override {
        if (!Doc()) return false;
        // The guard lives to the end of the method, so the controls below are filled while it is
        // held. It has to be created before the first control is set.
        LoadGuard guard(*this);
        // The LL suffix makes the subtraction a long long one, so a stored value near the lowest
        // int cannot overflow before ShowIndex clamps it.
        ShowIndex(m_dataBits, OptionOverDefault(keys::data_bits, 8) - 7LL);
        ShowIndex(m_stop, OptionOverDefault(keys::stop, 1) - 1LL);
        ShowIndex(m_parity, OptionOverDefault(keys::parity, 0));
        return true;
    }

    bool StoreSettings() override {
        // Reverses the offset of LoadSettings: index 0 becomes 7 data bits and index 1 becomes 8.
        const int dataBits = m_dataBits->currentIndex() + 7;
        const int stop = m_stop->currentIndex() + 1;
        const int parity = m_parity->currentIndex();
        // Has to be worked out before the loop below writes the dictionaries, or the values would
        // be compared with themselves. The defaults used here are those of LoadSettings, so an
        // untouched page with absent keys reports no change.
        const bool changed = dataBits != OptionOverDefault(keys::data_bits, 8) ||
                             stop != OptionOverDefault(keys::stop, 1) || parity != OptionOverDefault(keys::parity, 0);
        // Both dictionaries are written even when nothing changed, which brings them into step.
        // With 8 in the options, 7 in the defaults and 8 on the page, changed is false and the
        // defaults still become 8, without a hint.
        for (CKTDict* dict : {&Options(), &Defaults()}) {
            SetInt(*dict, keys::data_bits, dataBits);
            SetInt(*dict, keys::stop, stop);
            SetInt(*dict, keys::parity, parity);
        }
        return Changed(changed);
    }

private:
    QComboBox* m_dataBits;
    QComboBox* m_stop;
    QComboBox* m_parity;
};

// ---- Binary --------------------------------------------------------------------------------

class CKTPropertyPageBinary : public CKTProtocolPage {
public:
    // This page leaves the mapping between its controls and the dictionaries to
    // LoadBinaryPageSettings and StoreBinaryPageSettings, with a BinaryPageState between them.
    // That is why "invert_data" is a plain control name here and no key is read directly.
    CKTPropertyPageBinary() : CKTProtocolPage(SettingsPageId::Binary) {
        QGridLayout* grid = AddGroup("Binary Options");
        m_invert = AddCheck(grid, 0, 0, "Invert Data", "invert_data");
        m_size = AddEdit(grid, 1, 0, "Data Size", Name(keys::data_bits));
    }

    bool LoadSettings() override {
        if (!Doc()) return false;
        LoadGuard guard(*this);
        // The options come first here and the defaults second; StoreBinaryPageSettings below takes
        // them the other way round. Both have the same type, so the compiler would not notice a
        // swap.
        const BinaryPageState state = LoadBinaryPageSettings(Options(), Defaults());
        m_invert->setChecked(state.invertData != 0);
        m_size->setText(QString::number(state.dataSize));
        return true;
    }

    // The word size a Binary line can carry.
    bool ValidateControls() override {
        long long size = 0;
        // The limits come from the protocol class, so the page follows when they change there. The
        // parsed size is dropped and StoreSettings reads the text again.
        return ReadInt(m_size, CProtocolBinary::kMinDataSize, CProtocolBinary::kMaxDataSize, size);
    }

    bool StoreSettings() override {
        BinaryPageState state;
        state.invertData = m_invert->isChecked() ? 1 : 0;
        // toULong() gives 0 for text that is not a number, so this line relies on ValidateControls
        // having accepted the field beforehand.
        state.dataSize = m_size->text().trimmed().toULong();
        // The hint is sent through the callback, with the hint number chosen by the called
        // function, so this method does not go through Changed. A nonzero result becomes true, the
        // sign of a change.
        return StoreBinaryPageSettings(state, Defaults(), Options(),
                                       [this](int hint) { GetDocument()->UpdateAllViews(nullptr, hint); }) != 0;
    }

private:
    QCheckBox* m_invert;
    QLineEdit* m_size;
};

// ---- Conitel -------------------------------------------------------------------------------

class CKTPropertyPageConitel : public CKTProtocolPage {
public:
    // The four boxes come from two places: the first two are bits of "flags" in the protocol
    // options over the defaults, the last two are keys of their own in the document's settings.
    CKTPropertyPageConitel() : CKTProtocolPage(SettingsPageId::Conitel) {
        QGridLayout* grid = AddGroup("Conitel Options");
        m_msbPoints =
            AddCheck(grid, 0, 0, "First Status Point is Most Significant Bit", BitName(keys::flags, kBitMsbPoints));
        m_msbControls =
            AddCheck(grid, 1, 0, "First Control Point is Most Significant Bit", BitName(keys::flags, kBitMsbControls));
        m_abOnly = AddCheck(grid, 2, 0, "Display Raw A/B Sections Only", Name(keys::ab_only));
        m_rlInverted = AddCheck(grid, 3, 0, "Raise/Lower Inverted", Name(keys::rl_inverted));
    }

    bool LoadSettings() override {
        if (!Doc()) return false;
        LoadGuard guard(*this);
        // The dictionary stores a signed int; as a DWORD the value can be masked bit by bit. A
        // nonzero masked result converts to true in setChecked.
        const DWORD flags = static_cast<DWORD>(OptionOverDefault(keys::flags, 0));
        m_msbPoints->setChecked(flags & Bit(kBitMsbPoints));
        m_msbControls->setChecked(flags & Bit(kBitMsbControls));
        m_abOnly->setChecked(Setting(keys::ab_only, 0) != 0);
        m_rlInverted->setChecked(Setting(keys::rl_inverted, 0) != 0);
        return true;
    }

    bool StoreSettings() override {
        const DWORD old = static_cast<DWORD>(OptionOverDefault(keys::flags, 0));
        // Clears just this page's two bits and keeps the rest, because other pages keep their own
        // bits in the same key. With old 0x10100, the first box cleared and the second set, the
        // mask leaves 0x100 and the result is 0x20100.
        DWORD flags = old & ~(Bit(kBitMsbPoints) | Bit(kBitMsbControls));
        if (m_msbPoints->isChecked()) flags |= Bit(kBitMsbPoints);
        if (m_msbControls->isChecked()) flags |= Bit(kBitMsbControls);
        const int abOnly = m_abOnly->isChecked() ? 1 : 0;
        const int rlInverted = m_rlInverted->isChecked() ? 1 : 0;
        // Compares the whole flags word and the two settings with what is stored, using the
        // defaults of LoadSettings. It must come before the writes below.
        const bool changed =
            flags != old || abOnly != Setting(keys::ab_only, 0) || rlInverted != Setting(keys::rl_inverted, 0);
        SetInt(Options(), keys::flags, static_cast<int>(flags));
        SetInt(Defaults(), keys::flags, static_cast<int>(flags));
        // The display choice goes to the document's settings alone, while the raise/lower choice
        // below is also copied to the protocol defaults. LoadSettings reads both back from the
        // settings.
        SetInt(Settings(), keys::ab_only, abOnly);
        SetInt(Settings(), keys::rl_inverted, rlInverted);
        SetInt(Defaults(), keys::rl_inverted, rlInverted);
        return Changed(changed);
    }

private:
    QCheckBox* m_msbPoints;
    QCheckBox* m_msbControls;
    QCheckBox* m_abOnly;
    QCheckBox* m_rlInverted;
};

// ---- DNP 3.0 -------------------------------------------------------------------------------

class CKTPropertyPageDNP : public CKTProtocolPage {
public:
    // Sixteen boxes stand for the bits of one number, "indications", and two more for keys of
    // their own. The page keeps its values in the document's settings and does not touch the
    // protocol options or defaults.
    CKTPropertyPageDNP() : CKTProtocolPage(SettingsPageId::Dnp) {
        QGridLayout* grid = AddGroup("Internal Indications");
        // The first octet's bits in the left column, the second's in the right.
        static const char* const kCaptions[16] = {"All Stations",   "Class 1",     "Class 2",       "Class 3",
                                                  "Time Synch",     "Local",       "Dev Trouble",   "Dev Restart",
                                                  "Function Bad",   "Object Bad",  "Parameter Bad", "Buf Overflow",
                                                  "Operation Busy", "Cfg Corrupt", "Reserved 2",    "Reserved 1"};
        // The index is at once the bit number, the position of the caption and the place in the
        // grid, so the captions must stay in bit order. Bit 10 lands in row 2 of column 1 as
        // "Parameter Bad" and is named with the suffix ":10".
        for (int bit = 0; bit < 16; ++bit)
            m_indications[bit] = AddCheck(grid, bit % 8, bit / 8, kCaptions[bit], BitName(keys::indications, bit));
        QGridLayout* rtu = AddGroup("RTU Simulation");
        m_unsolicited = AddCheck(rtu, 0, 0, "Enable Unsolicited", Name(keys::unsolicited));
        m_echoControls = AddCheck(rtu, 0, 1, "Echo Controls", Name(keys::echo_controls));
    }

    bool LoadSettings() override {
        if (!Doc()) return false;
        LoadGuard guard(*this);
        const DWORD indications = static_cast<DWORD>(Setting(keys::indications, 0));
        for (int bit = 0; bit < 16; ++bit) m_indications[bit]->setChecked(indications & Bit(bit));
        m_unsolicited->setChecked(Setting(keys::unsolicited, 0) != 0);
        // An absent key means that echoing is on, unlike the other values of this page, which
        // start at 0. The comparison in StoreSettings uses the same 1.
        m_echoControls->setChecked(Setting(keys::echo_controls, 1) != 0);
        return true;
    }

    bool StoreSettings() override {
        // Built up from 0 and not from the stored number, as the boxes cover bits 0 to 15 in full.
        // Class 1 and Time Synch checked give 2 + 16 = 18. A stored bit above 15 is not carried
        // over and makes the comparison report a change.
        int indications = 0;
        for (int bit = 0; bit < 16; ++bit)
            if (m_indications[bit]->isChecked()) indications |= static_cast<int>(Bit(bit));
        const int unsolicited = m_unsolicited->isChecked() ? 1 : 0;
        const int echo = m_echoControls->isChecked() ? 1 : 0;
        const bool changed = indications != Setting(keys::indications, 0) ||
                             unsolicited != Setting(keys::unsolicited, 0) || echo != Setting(keys::echo_controls, 1);
        // Written after the comparison above, to the settings alone, so these simulation values
        // stay with the document.
        SetInt(Settings(), keys::indications, indications);
        SetInt(Settings(), keys::unsolicited, unsolicited);
        SetInt(Settings(), keys::echo_controls, echo);
        return Changed(changed);
    }

private:
    QCheckBox* m_indications[16] = {};
    QCheckBox* m_unsolicited;
    QCheckBox* m_echoControls;
};

// ---- the host pages ----------------------------------------------------------------------

// The host and port of a TCP connection; the DNP page adds the connection
// type. The port is shown from the protocol options (the default port when
// they lack it) and compared with the options over the defaults.
class CKTHostPage : public CKTProtocolPage {
public:
    // The registrations at the end fill this by position, so the order of the members matters. The
    // texts are kept as bare pointers and must outlive the page; string literals do.
    struct Fields {
        const char* group;      // the group box's title; none when null
        const char* hostLabel;  // "Host", "Host Connection"
        int defaultPort;
        bool connectionType;  // the Stream / Datagram choice
    };

    // The connectionType field decides the page's shape. When it is set, the radio group and both
    // local fields are created together; otherwise their three pointers stay null. The other
    // methods test one of these pointers and rely on the rest agreeing with it.
    CKTHostPage(SettingsPageId id, const Fields& fields) : CKTProtocolPage(id), m_fields(fields) {
        QGroupBox* box = nullptr;
        QGridLayout* grid = AddGroup(fields.group ? fields.group : "", &box);
        // Without a title the group serves as a plain container for the grid, so its frame is
        // flattened.
        if (!fields.group) box->setFlat(true);
        int row = 0;
        if (fields.connectionType) {
            grid->addWidget(new QLabel("Connection Type", box), row, 0);
            auto* radios = new QGridLayout;
            // The ids follow the order of the captions: 0 is Stream and 1 is Datagram. These are
            // ids on the page, not stored values; StoreSettings translates them.
            m_type = AddRadios(box, radios, 0, 0, {"Stream", "Datagram"});
            m_type->setObjectName(Name(keys::connection_type));
            // Spans two columns, so the radios reach over both the edit column and the column of
            // the browse button.
            grid->addLayout(radios, row++, 1, 1, 2);
            Watch(m_type);
        }
        // The row is not advanced here because the browse button below shares it, in column 2
        // after the label and the edit. The button's own line moves on to the next row.
        m_host = AddEdit(grid, row, 0, fields.hostLabel, Name(keys::host_name));
        m_host->setMinimumWidth(200);
        // Picks a computer of the network into the host field.
        auto* browse = new QPushButton("...", box);
        browse->setObjectName("browse");
        browse->setToolTip("Pick a computer of the network");
        grid->addWidget(browse, row++, 2);
        m_port = AddEdit(grid, row++, 0, "Port", Name(keys::connection_port));
        if (fields.connectionType) {
            // The datagram socket's own end: empty for the DNP convention
            // (the station's port for an outstation, any free one for a master)
            // and every address of the computer.
            m_localPort = AddEdit(grid, row++, 0, "Local Port", Name(keys::udp_local_port));
            m_localPort->setPlaceholderText("Automatic");
            m_localAddress = AddEdit(grid, row++, 0, "Local Address", Name(keys::udp_local_address));
            m_localAddress->setPlaceholderText("Any");
            // Connected after both local edits exist, because EnableLocal uses them without a null
            // test. The arguments of the signal are ignored, as EnableLocal asks the group for the
            // checked id.
            connect(m_type, &QButtonGroup::idToggled, this, [this] { EnableLocal(); });
        }
        connect(browse, &QPushButton::clicked, this, [this] {
            if (!Doc()) return;
            // No value means that nothing was chosen, and the host field then keeps its text.
            const std::optional<QString> chosen = SettingsPageDialogs().computer(this);
            if (!chosen) return;
            m_host->setText(*chosen);
            // QLineEdit sends textChanged but not textEdited when code sets its text, so the edit
            // is reported explicitly here.
            Change();
        });
    }

    bool LoadSettings() override {
        if (!Doc()) return false;
        LoadGuard guard(*this);
        // Turns the stored type into a button id: 0 and 1 select Stream, 2 selects Datagram.
        // Because of the unsigned comparison in IsDatagram, a negative number selects Datagram
        // too.
        if (m_type) m_type->button(IsDatagram(OptionOverDefault(keys::connection_type, 0)) ? 1 : 0)->setChecked(true);
        // The host belongs to the document's settings, while the port, the connection type and the
        // local end are protocol options. StoreSettings keeps the same split.
        m_host->setText(ToQString(Settings().GetString(CString(keys::host_name))));
        m_port->setText(QString::number(Options().GetOrDefault<int>(CString(keys::connection_port),
                                                                    m_fields.defaultPort)));
        if (m_localPort) {
            const int local = Options().GetOrDefault<int>(CString(keys::udp_local_port), 0);
            // A stored 0 or less is shown as an empty field, so the "Automatic" placeholder
            // appears. StoreSettings turns the empty text back into 0, since toInt() gives 0 for
            // it.
            m_localPort->setText(local > 0 ? QString::number(local) : QString());
            m_localAddress->setText(ToQString(Options().GetString(CString(keys::udp_local_address))));
            // Needed although the toggle signal is connected: when the wanted radio was already
            // checked, setChecked changes nothing and sends no signal.
            EnableLocal();
        }
        return true;
    }

    // Checks in the order of the fields and stops at the first one refused. The remote port must
    // be from 1 to 65535; the local port may also be 0, which is stored just like an empty field.
    bool ValidateControls() override {
        long long port = 0;
        if (!ReadInt(m_port, 1, 65535, port)) return false;
        if (!m_localPort) return true;
        // The empty text is tested first, so that leaving the port open does not depend on
        // ReadInt. The variable port is reused as scratch space; its value is not needed.
        if (!m_localPort->text().trimmed().isEmpty() && !ReadInt(m_localPort, 0, 65535, port)) return false;
        if (!IsAddressOrName(m_localAddress->text().trimmed())) {
            Refuse(m_localAddress, "Please enter an IP address or a computer name, or leave the field empty.");
            return false;
        }
        return true;
    }

    bool StoreSettings() override {
        // The texts are trimmed here as they were in the checks, so surrounding spaces neither
        // reach the dictionaries nor count as a change.
        const int port = m_port->text().trimmed().toInt();
        const CString host = FromQString(m_host->text().trimmed());
        bool changed = port != OptionOverDefault(keys::connection_port, m_fields.defaultPort) ||
                       host != Settings().GetString(CString(keys::host_name));
        // Stream is written 0 and Datagram 2, so a stored 1 becomes 0.
        const int type = m_type && m_type->checkedId() == 1 ? 2 : 0;
        // A stored 1 shows as Stream and gives type 0 here, so storing the page counts as a change
        // and rewrites the 1.
        if (m_type) changed |= type != OptionOverDefault(keys::connection_type, 0);
        const int localPort = m_localPort ? m_localPort->text().trimmed().toInt() : 0;
        const CString localAddress = m_localAddress ? FromQString(m_localAddress->text().trimmed()) : CString();
        if (m_localPort) {
            // The local port and address are compared with the options alone, just as LoadSettings
            // reads them, without the protocol defaults.
            changed |= localPort != Options().GetOrDefault<int>(CString(keys::udp_local_port), 0) ||
                       localAddress != Options().GetString(CString(keys::udp_local_address));
        }
        // Leaves before the writes, so an unchanged page touches no dictionary. The Asynch and
        // Conitel pages, in contrast, write in that case too.
        if (!changed) return false;
        for (CKTDict* dict : {&Defaults(), &Options()}) {
            if (m_type) SetInt(*dict, keys::connection_type, type);
            SetInt(*dict, keys::connection_port, port);
            // Pages without the local fields go on to the next dictionary, so they do not put
            // empty local values into it.
            if (!m_localPort) continue;
            SetInt(*dict, keys::udp_local_port, localPort);
            dict->SetString(CString(keys::udp_local_address), localAddress);
        }
        // The host name is written once, outside the loop, because it goes to the document's
        // settings and not to the protocol's dictionaries.
        Settings().SetString(CString(keys::host_name), host);
        return Changed(true);
    }

private:
    // 0 and 1 are a stream, anything above 1 (as an unsigned number) a datagram.
    static bool IsDatagram(int type) { return static_cast<unsigned>(type) > 1; }

    // The local end is a datagram socket's only.
    void EnableLocal() {
        // With no radio checked the id is -1 and the fields are disabled. Disabling keeps their
        // text: ValidateControls still checks it and StoreSettings still saves it, so the local
        // end survives a switch to Stream and back.
        const bool datagram = m_type->checkedId() == 1;
        m_localPort->setEnabled(datagram);
        m_localAddress->setEnabled(datagram);
    }

    // Empty (every address), a dotted IPv4 address, or a computer name
    // (letters, digits and hyphens in dot-separated labels).
    static bool IsAddressOrName(const QString& text) {
        if (text.isEmpty()) return true;
        static const QRegularExpression dotted("^[0-9.]+$");
        if (dotted.match(text).hasMatch()) {
            in_addr address{};
            // inet_pton returns 1 for a valid address and 0 for a malformed one. The parsed
            // address is not used.
            return inet_pton(AF_INET, text.toLatin1().constData(), &address) == 1;
        }
        // A label is one letter or digit and up to 62 more characters, 63 in total. A leading
        // hyphen, an underscore or an empty label as in "a..b" does not match.
        static const QRegularExpression name("^[A-Za-z0-9]([A-Za-z0-9-]{0,62})(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,62}))*$");
        return text.size() <= 253 && name.match(text).hasMatch();
    }

    // A copy, because the registration passes a temporary. LoadSettings and StoreSettings need its
    // default port long after the constructor has returned.
    Fields m_fields;
    // Null on pages without the connection type choice, and so are the two local edits below.
    QButtonGroup* m_type = nullptr;
    QLineEdit* m_host;
    QLineEdit* m_port;
    QLineEdit* m_localPort = nullptr;
    QLineEdit* m_localAddress = nullptr;
};

// ---- IEC 870-5 -----------------------------------------------------------------------------

// The formats of an address field.
const QStringList& Formats() {
    // The position of an entry is the stored format number, so new formats belong at the end. The
    // list is built on the first call and then shared by reference.
    static const QStringList formats{"Unstructured", "Structured (8.8)"};
    return formats;
}
// Used for the object address format by both the IEC 101 page and the IEC 104 page; a change to
// the order would shift the stored numbers of both.
const QStringList& ObjectFormats() {
    static const QStringList formats{"Unstructured", "Structured (8.8)", "Structured (8.8.8)", "Structured (16.8)",
                                     "Structured (8.16)"};
    return formats;
}

// The size and format rows are driven by FieldList: the constructor, LoadSettings and
// StoreSettings walk the same table by index, so a field is described in one place. Values are
// read from the document's settings, and on storing they are copied to the protocol defaults as
// well, except for the balanced mode.
class CKTPropertyPageIEC : public CKTProtocolPage {
public:
    CKTPropertyPageIEC() : CKTProtocolPage(SettingsPageId::Iec101) {
        QGridLayout* sizes = AddGroup("Field Sizes (octets)");
        sizes->addWidget(new QLabel("Size", sizes->parentWidget()), 0, 1);
        sizes->addWidget(new QLabel("Format", sizes->parentWidget()), 0, 3);
        for (int i = 0; i < kFields; ++i) {
            const Field& f = FieldList()[i];
            // Row 0 holds the column headings, so field i sits in row i + 1. AddCombo fills
            // columns 0 and 1, and the format list goes to column 3 under its heading.
            m_size[i] = AddCombo(sizes, i + 1, 0, f.caption, Name(f.sizeKey), f.sizes);
            // The cause of transmission has no format. Its entry in m_format stays null, and
            // LoadSettings and StoreSettings test for that before they use it.
            if (f.formatKey.empty()) continue;
            m_format[i] = new QComboBox(sizes->parentWidget());
            m_format[i]->setObjectName(Name(f.formatKey));
            m_format[i]->addItems(f.formats());
            sizes->addWidget(m_format[i], i + 1, 3);
            Watch(m_format[i]);
        }
        QGridLayout* balanced = AddGroup("Balanced Mode");
        m_balanced = AddCheck(balanced, 0, 0, "Enabled", Name(keys::balanced));
        m_direction = AddCheck(balanced, 1, 0, "Controlling Station Direction (A -> B)", Name(keys::direction_ab));
        QGridLayout* unbalanced = AddGroup("Unbalanced Mode");
        m_scan = AddEdit(unbalanced, 0, 0, "Class Scan Period (ms)", Name(keys::class_scan_period));
        m_shortAck = AddCheck(unbalanced, 1, 0, "Short Ack", Name(keys::short_ack));
    }

    bool LoadSettings() override {
        if (!Doc()) return false;
        LoadGuard guard(*this);
        for (int i = 0; i < kFields; ++i) {
            const Field& f = FieldList()[i];
            // The bias turns a size into a list position. A common address size of 2 with bias 1
            // gives index 1, the entry "2"; a link address size of 1 with bias 0 also gives index
            // 1, the entry "1" of a list that starts at "0". The cast keeps the subtraction from
            // overflowing.
            ShowIndex(m_size[i], static_cast<long long>(Setting(f.sizeKey, f.sizeDefault)) - f.sizeBias);
            if (m_format[i]) ShowIndex(m_format[i], Setting(f.formatKey, 0));
        }
        m_balanced->setChecked(Setting(keys::balanced, 0) != 0);
        m_direction->setChecked(Setting(keys::direction_ab, 0) != 0);
        m_scan->setText(QString::number(Setting(keys::class_scan_period, 1000)));
        m_shortAck->setChecked(Setting(keys::short_ack, 0) != 0);
        return true;
    }

    bool ValidateControls() override { return ReadCount(m_scan); }

    bool StoreSettings() override {
        // Gathers key, default and new value, so that one loop can compare and write them in the
        // same way. The defaults given here have to match those in LoadSettings.
        struct Value {
            std::string_view key;
            int def;
            int value;
        };
        std::vector<Value> values;
        for (int i = 0; i < kFields; ++i) {
            const Field& f = FieldList()[i];
            // The reverse of LoadSettings: index 1 of the object address list with bias 1 is
            // stored as size 2.
            values.push_back({f.sizeKey, f.sizeDefault, m_size[i]->currentIndex() + f.sizeBias});
            if (m_format[i]) values.push_back({f.formatKey, 0, m_format[i]->currentIndex()});
        }
        values.push_back({keys::direction_ab, 0, m_direction->isChecked() ? 1 : 0});
        values.push_back({keys::class_scan_period, 1000, m_scan->text().trimmed().toInt()});
        values.push_back({keys::short_ack, 0, m_shortAck->isChecked() ? 1 : 0});
        // Handled apart from the list because the loop below would also copy it to the protocol
        // defaults.
        const int balanced = m_balanced->isChecked() ? 1 : 0;
        bool changed = balanced != Setting(keys::balanced, 0);
        SetInt(Settings(), keys::balanced, balanced);  // the document's only
        for (const Value& v : values) {
            // The comparison comes before the write of the same key. The keys in the list differ
            // from one another, so a write in one round does not affect the comparison in a later
            // one.
            changed |= v.value != Setting(v.key, v.def);
            SetInt(Settings(), v.key, v.value);
            SetInt(Defaults(), v.key, v.value);
        }
        return Changed(changed);
    }

private:
    // One row of the size table. An empty formatKey marks a field without a format; its formats
    // pointer is null and must not be called.
    struct Field {
        const char* caption;
        std::string_view sizeKey;
        QStringList sizes;
        int sizeDefault;
        int sizeBias;  // the size of the list's first entry
        std::string_view formatKey;
        const QStringList& (*formats)();
    };
    // Sets the length of the table and of both control arrays, so a new field needs this count
    // raised together with its row.
    static constexpr int kFields = 4;
    static const Field* FieldList() {
        // Built on the first call, as QStringList cannot be a compile-time constant. The sizeBias
        // of a row must equal the first number in its sizes, or loading and storing would both be
        // off by the difference.
        static const Field fields[kFields] = {
            {"Data Link Address", keys::address_size, {"0", "1", "2"}, 1, 0, keys::dl_point_format, Formats},
            {"Common Address", keys::common_address_size, {"1", "2"}, 2, 1, keys::ca_point_format, Formats},
            {"Object Addess", keys::object_address_size, {"1", "2", "3"}, 2, 1, keys::obj_point_format, ObjectFormats},
            {"Cause of Transmission", keys::cot_size, {"1", "2"}, 1, 1, {}, nullptr},
        };
        return fields;
    }

    QComboBox* m_size[kFields] = {};
    QComboBox* m_format[kFields] = {};
    QCheckBox* m_balanced;
    QCheckBox* m_direction;
    QLineEdit* m_scan;
    QCheckBox* m_shortAck;
};

// Edits the same two keys as the unbalanced group of the IEC 101 page, but keeps them elsewhere:
// it reads the protocol options, without falling back to the protocol defaults, and writes both.
// The 101 page reads them from the document's settings.
class CKTPropertyPageIEC103 : public CKTProtocolPage {
public:
    CKTPropertyPageIEC103() : CKTProtocolPage(SettingsPageId::Iec103) {
        QGridLayout* grid = AddGroup("Unbalanced Mode");
        m_scan = AddEdit(grid, 0, 0, "Class Scan Period (ms)", Name(keys::class_scan_period));
        m_shortAck = AddCheck(grid, 1, 0, "Short Ack", Name(keys::short_ack));
    }

    bool LoadSettings() override {
        if (!Doc()) return false;
        LoadGuard guard(*this);
        m_scan->setText(QString::number(Options().GetOrDefault<int>(CString(keys::class_scan_period), 1000)));
        m_shortAck->setChecked(Options().GetOrDefault<int>(CString(keys::short_ack), 0) != 0);
        return true;
    }

    bool ValidateControls() override { return ReadCount(m_scan); }

    bool StoreSettings() override {
        const int scan = m_scan->text().trimmed().toInt();
        const int shortAck = m_shortAck->isChecked() ? 1 : 0;
        // Reads the options exactly as LoadSettings does, with 1000 and 0 for absent keys, and
        // does so before the loop overwrites them.
        const bool changed = scan != Options().GetOrDefault<int>(CString(keys::class_scan_period), 1000) ||
                             shortAck != Options().GetOrDefault<int>(CString(keys::short_ack), 0);
        for (CKTDict* dict : {&Options(), &Defaults()}) {
            SetInt(*dict, keys::class_scan_period, scan);
            SetInt(*dict, keys::short_ack, shortAck);
        }
        return Changed(changed);
    }

private:
    QLineEdit* m_scan;
    QCheckBox* m_shortAck;
};

// The object address format is a list, and the five numbers below it come from kValueList, whose
// index also selects the edit and the remembered value. Values are read from the document's
// settings and stored there and in the protocol defaults.
class CKTPropertyPageIEC104 : public CKTProtocolPage {
public:
    CKTPropertyPageIEC104() : CKTProtocolPage(SettingsPageId::Iec104) {
        QGridLayout* address = AddGroup("Field Formats");
        m_format = AddCombo(address, 0, 0, "Object Addess", Name(keys::obj_point_format), ObjectFormats());
        QGridLayout* timers = AddGroup("Timers (secs)");
        QGridLayout* windows = AddGroup("Outstanding APDUs");
        for (int i = 0; i < kValues; ++i) {
            const Value& v = kValueList[i];
            // The first three entries of kValueList go to the timers in rows 0 to 2, the rest to
            // the second group starting at its row 0; entry 4 lands in row 1. The order of the
            // table therefore decides the grouping.
            m_edit[i] = AddEdit(i < 3 ? timers : windows, i < 3 ? i : i - 3, 0, v.caption, Name(v.key));
            // Starts from the built-in default, so the first load has something to show for an
            // absent key.
            m_shown[i] = v.def;
        }
    }

    bool LoadSettings() override {
        if (!Doc()) return false;
        LoadGuard guard(*this);
        ShowIndex(m_format, Setting(keys::obj_point_format, 0));
        // An absent key keeps what the page showed last.
        for (int i = 0; i < kValues; ++i) {
            // The remembered number is both the fallback and the target. If the key held 20 in one
            // load and is gone in the next, the page still shows 20 and not the built-in default.
            m_shown[i] = Setting(kValueList[i].key, m_shown[i]);
            m_edit[i]->setText(QString::number(m_shown[i]));
        }
        return true;
    }

    bool ValidateControls() override {
        // Stops at the first edit that is refused, so one field is reported at a time.
        for (QLineEdit* edit : m_edit)
            if (!ReadCount(edit)) return false;
        return true;
    }

    bool StoreSettings() override {
        const int format = m_format->currentIndex();
        bool changed = format != Setting(keys::obj_point_format, 0);
        for (CKTDict* dict : {&Settings(), &Defaults()}) SetInt(*dict, keys::obj_point_format, format);
        for (int i = 0; i < kValues; ++i) {
            const Value& v = kValueList[i];
            m_shown[i] = m_edit[i]->text().trimmed().toInt();
            // Compares with the built-in default when the key is absent, not with the remembered
            // number. If the page still shows 20 for an absent key whose default is 15, storing it
            // counts as a change and writes 20.
            changed |= m_shown[i] != Setting(v.key, v.def);
            for (CKTDict* dict : {&Settings(), &Defaults()}) SetInt(*dict, v.key, m_shown[i]);
        }
        return Changed(changed);
    }

private:
    struct Value {
        const char* caption;
        std::string_view key;
        int def;
    };
    // The edits and the remembered numbers are arrays of this length and share their index with
    // kValueList.
    static constexpr int kValues = 5;
    static constexpr Value kValueList[kValues] = {
        {"Send APDUs (t1)", keys::send_to, 15}, {"Ack/No Data (t2)", keys::ack_to, 10},
        {"Idle Test (t3)", keys::idle_to, 30},  {"Max Xmt (k)", keys::max_xmt, 12},
        {"Max Rcv (w)", keys::max_rcv, 8},
    };

    QComboBox* m_format;
    QLineEdit* m_edit[kValues] = {};
    // Outlives a single load: set to the defaults by the constructor, then updated by LoadSettings
    // and StoreSettings.
    int m_shown[kValues] = {};
};

// ---- the flags pages -----------------------------------------------------------------------

class CKTPropertyPageModbus : public CKTProtocolPage {
public:
    // Both boxes are bits of the shared "flags" number, and their control names carry the bit, so
    // the name and the mask come from the same constant.
    CKTPropertyPageModbus() : CKTProtocolPage(SettingsPageId::Modbus) {
        QGridLayout* grid = AddGroup("Modbus Options");
        m_msFirst = AddCheck(grid, 0, 0, "Multiple Register Values Sent Most Significant First",
                             BitName(keys::flags, kBitRegistersMsFirst));
        m_swap =
            AddCheck(grid, 1, 0, "Byte Swap Ordering in Multiple Register Values ", BitName(keys::flags, kBitByteSwap));
    }

    bool LoadSettings() override {
        if (!Doc()) return false;
        LoadGuard guard(*this);
        const DWORD flags = static_cast<DWORD>(OptionOverDefault(keys::flags, 0));
        m_msFirst->setChecked(flags & Bit(kBitRegistersMsFirst));
        m_swap->setChecked(flags & Bit(kBitByteSwap));
        return true;
    }

    bool StoreSettings() override {
        const DWORD old = static_cast<DWORD>(OptionOverDefault(keys::flags, 0));
        // Starts from the stored word with this page's two bits cleared, so the bits of other
        // pages pass through unchanged. With old 0x400100 and just the byte swap checked, the
        // result is 0x800100.
        DWORD flags = old & ~(Bit(kBitRegistersMsFirst) | Bit(kBitByteSwap));
        if (m_msFirst->isChecked()) flags |= Bit(kBitRegistersMsFirst);
        if (m_swap->isChecked()) flags |= Bit(kBitByteSwap);
        // Written even when the flags are the same, so the protocol defaults take over the whole
        // word read from the options. The hint is still sent for a real difference alone.
        SetInt(Options(), keys::flags, static_cast<int>(flags));
        SetInt(Defaults(), keys::flags, static_cast<int>(flags));
        return Changed(flags != old);
    }

private:
    QCheckBox* m_msFirst;
    QCheckBox* m_swap;
};

// Edits bits 8 and 9 of "flags" separately. It follows the load and store pattern of the Modbus
// page, except that an unchanged word leaves both dictionaries untouched.
class CKTPropertyPageRockwell : public CKTProtocolPage {
public:
    CKTPropertyPageRockwell() : CKTProtocolPage(SettingsPageId::Rockwell) {
        QGridLayout* grid = AddGroup("Security");
        m_request = AddCheck(grid, 0, 0, "Invert Request", BitName(keys::flags, kBitInvertRequest));
        m_response = AddCheck(grid, 1, 0, "Invert Response", BitName(keys::flags, kBitInvertResponse));
    }

    bool LoadSettings() override {
        if (!Doc()) return false;
        LoadGuard guard(*this);
        const DWORD flags = static_cast<DWORD>(OptionOverDefault(keys::flags, 0));
        m_request->setChecked(flags & Bit(kBitInvertRequest));
        m_response->setChecked(flags & Bit(kBitInvertResponse));
        return true;
    }

    bool StoreSettings() override {
        const DWORD old = static_cast<DWORD>(OptionOverDefault(keys::flags, 0));
        // Keeps the bits outside the mask 0x300. With old 0x400300 and the request box cleared,
        // the result is 0x400200.
        DWORD flags = old & ~(Bit(kBitInvertRequest) | Bit(kBitInvertResponse));
        if (m_request->isChecked()) flags |= Bit(kBitInvertRequest);
        if (m_response->isChecked()) flags |= Bit(kBitInvertResponse);
        if (flags == old) return false;
        SetInt(Defaults(), keys::flags, static_cast<int>(flags));
        SetInt(Options(), keys::flags, static_cast<int>(flags));
        return Changed(true);
    }

private:
    QCheckBox* m_request;
    QCheckBox* m_response;
};

// One box stands for the two bits that the Rockwell page edits one by one. The stored word can
// hold just one of them, which a single box cannot show, so StoreSettings compares the state of
// the box and not the bits.
class CKTPropertyPageTRW : public CKTProtocolPage {
public:
    CKTPropertyPageTRW() : CKTProtocolPage(SettingsPageId::Trw) {
        QGridLayout* grid = AddGroup("Security");
        m_invert = AddCheck(grid, 0, 0, "Invert BCH", "invert_bch");
    }

    bool LoadSettings() override {
        if (!Doc()) return false;
        LoadGuard guard(*this);
        m_invert->setChecked(OptionOverDefault(keys::flags, 0) & kInvertBits);
        return true;
    }

    // Either bit shows the box checked; a change sets or clears both.
    bool StoreSettings() override {
        const DWORD old = static_cast<DWORD>(OptionOverDefault(keys::flags, 0));
        const bool invert = m_invert->isChecked();
        // With bit 8 alone set the box shows checked; leaving it so returns here and the word
        // keeps its single bit. Clearing the box removes both bits, and checking it again later
        // sets both, 0x300.
        if (invert == ((old & kInvertBits) != 0)) return false;
        const DWORD flags = invert ? (old | kInvertBits) : (old & ~kInvertBits);
        SetInt(Defaults(), keys::flags, static_cast<int>(flags));
        SetInt(Options(), keys::flags, static_cast<int>(flags));
        return Changed(true);
    }

private:
    static constexpr DWORD kInvertBits = Bit(kBitInvertRequest) | Bit(kBitInvertResponse);
    QCheckBox* m_invert;
};

// ---- Valmet --------------------------------------------------------------------------------

class CKTPropertyPageTejas : public CKTProtocolPage {
public:
    // The radio ids follow the captions, 0 for LRC and 1 for CRC-16, and the id is also the stored
    // value.
    CKTPropertyPageTejas() : CKTProtocolPage(SettingsPageId::Tejas) {
        QGroupBox* box = nullptr;
        QGridLayout* grid = AddGroup("Security", &box);
        m_security = AddRadios(box, grid, 0, 0, {"LRC", "CRC-16"});
        m_security->setObjectName(Name(keys::security_type));
        Watch(m_security);
    }

    bool LoadSettings() override {
        if (!Doc()) return false;
        LoadGuard guard(*this);
        // Without the key the page keeps its choice.
        const BOOL crc = Settings().GetBoolDefault(CString(keys::security_type), m_security->checkedId() == 1);
        // Checking one radio of the group unchecks the other, so a single call sets the choice.
        m_security->button(crc ? 1 : 0)->setChecked(true);
        return true;
    }

    bool StoreSettings() override {
        const int crc = m_security->checkedId() == 1 ? 1 : 0;
        // An absent key counts as LRC here. Choosing LRC without a stored key therefore changes
        // nothing and leaves the key absent, while CRC-16 writes a 1.
        if (crc == Settings().GetBoolDefault(CString(keys::security_type), FALSE)) return false;
        SetInt(Settings(), keys::security_type, crc);
        return Changed(true);
    }

private:
    QButtonGroup* m_security;
};

// Pairs a page id with a function that makes a new page. The lambdas capture nothing and create
// the page without a parent. Most page classes name their own id in the constructor; CKTHostPage
// is used for three ids and is given one, which must match the id at the start of its entry.
const PageRegistration kRegistrations[] = {
    {SettingsPageId::Asynch, [] { return new CKTPropertyPageAsynch; }},
    {SettingsPageId::Binary, [] { return new CKTPropertyPageBinary; }},
    {SettingsPageId::Conitel, [] { return new CKTPropertyPageConitel; }},
    {SettingsPageId::Dnp, [] { return new CKTPropertyPageDNP; }},
    {SettingsPageId::DnpHost,
     [] {
         // The final true adds the Stream / Datagram choice and the local port and address to the
         // page.
         return new CKTHostPage(SettingsPageId::DnpHost, {"Client Connection Properties", "Host", 20000, true});
     }},
    {SettingsPageId::Iec101, [] { return new CKTPropertyPageIEC; }},
    {SettingsPageId::Iec103, [] { return new CKTPropertyPageIEC103; }},
    {SettingsPageId::Iec104, [] { return new CKTPropertyPageIEC104; }},
    {SettingsPageId::IecHost,
     [] {
         // The null title gives an untitled flat group, and false leaves out the connection type
         // and the local fields.
         return new CKTHostPage(SettingsPageId::IecHost, {nullptr, "Host Connection", 2404, false});
     }},
    {SettingsPageId::Host,
     [] {
         return new CKTHostPage(SettingsPageId::Host, {nullptr, "Host", 20000, false});
     }},
    {SettingsPageId::Modbus, [] { return new CKTPropertyPageModbus; }},
    {SettingsPageId::Rockwell, [] { return new CKTPropertyPageRockwell; }},
    {SettingsPageId::Tejas, [] { return new CKTPropertyPageTejas; }},
    {SettingsPageId::Trw, [] { return new CKTPropertyPageTRW; }},
};

}  // namespace
