// The Point Configuration sheet: how the protocol packs point data. Bits per
// point of each kind and the first point id of each kind ([Point] Info), the
// raw format and limits of analog points (Analog Point Info), the raw format
// and wrap value of pulse counters (Pulse Point Info).
//
// A change goes into the protocol's options (and its defaults) or the point
// information, so the document writes the options file and configures the
// protocol again before the views hear of the change.

#include <climits>

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/doc/parlo_vorn_doc.h"
#include "app/ui/qt_text.h"
#include "app/ui/settings/settings_pages.h"
#include "core/value_text.h"
#include "platform/string_table.h"

namespace {

// The keys of these pages.
constexpr const char* kPerAi = "per_ai";
constexpr const char* kPerDi = "per_di";
constexpr const char* kPerPi = "per_pi";
constexpr const char* kPerMcd = "per_mcd";
constexpr const char* kFirstAi = "num_of_1st_ai_pt";
constexpr const char* kFirstDi = "num_of_1st_di_pt";
constexpr const char* kFirstMcd = "num_of_1st_mcd_pt";
constexpr const char* kFirstPi = "num_of_1st_pi_pt";
constexpr const char* kFirstCtl = "num_of_1st_ctl_point";
constexpr const char* kAiType = "ai_type";
constexpr const char* kAnalogLow = "analog_low";
constexpr const char* kAnalogHigh = "analog_high";
constexpr const char* kAnalogDeadband = "analog_deadband";
constexpr const char* kAiChoices = "ai_choices";
constexpr const char* kAnalogTypeLimit = "analogTypeLimit";
constexpr const char* kPiType = "pi_type";
constexpr const char* kPaWrap = "pa_wrap";

constexpr UINT kIdsPointIdPositive = 10233;
const CStringTable::Block s_strings{
    {kIdsPointIdPositive, "Point Id must be a positive number"},
};

// A value of the protocol's options, its defaults standing in when the
// options lack it, and the given default when both do.
int OptionOverDefault(const CParloVornDoc& doc, const char* key, int def) {
    // The inner lookup in the defaults is the fallback for the outer one in the options. The pages
    // use this both to fill a control and to detect a change, so a value is compared with what the
    // page showed.
    return doc.GetProtocolOptions().GetOrDefault<int>(key, doc.GetProtocolDefaults().GetOrDefault<int>(key, def));
}

// A labelled edit in a grid row.
QLineEdit* AddEdit(QWidget* page, QGridLayout* grid, int row, int column, const char* label, const char* key) {
    // The label goes into the given column and the edit into the next, so a second group in the
    // same grid starts two columns further on. The buddy makes the "&" letter of the label move
    // the focus to the edit. Both widgets have the page as parent and are deleted with it.
    auto* caption = new QLabel(QString::fromUtf8(label), page);
    auto* edit = new QLineEdit(page);
    edit->setObjectName(key);
    caption->setBuddy(edit);
    grid->addWidget(caption, row, column);
    grid->addWidget(edit, row, column + 1);
    return edit;
}

// Laid out like AddEdit. The order of the items matters to the callers, which store the selected
// index itself or use it to look up a code.
QComboBox* AddList(QWidget* page, QGridLayout* grid, int row, int column, const char* label, const char* key,
                   const QStringList& items) {
    auto* caption = new QLabel(QString::fromUtf8(label), page);
    auto* list = new QComboBox(page);
    list->setObjectName(key);
    list->addItems(items);
    caption->setBuddy(list);
    grid->addWidget(caption, row, column);
    grid->addWidget(list, row, column + 1);
    return list;
}

// The common part: the cycle's hint 26 when something changed.
class CKTPointConfigPage : public CKTSettingsPage {
protected:
    using CKTSettingsPage::CKTSettingsPage;

    // A key written; true when it differs from the value read the same
    // way, the default standing in for a missing key.
    static bool Store(CKTDict& dict, const char* key, int value, int def) {
        // The old value has to be read before SetInt overwrites it. The key is written even when
        // nothing differs: with the key missing, a default of 12 and a value of 12, the result is
        // false but the dictionary now holds 12.
        const bool changed = dict.GetOrDefault<int>(key, def) != value;
        dict.SetInt(key, value);
        return changed;
    }
    // A key written into the options and the defaults; true when it differs
    // from the options' value over the defaults'.
    static bool StoreOptionAndDefault(CParloVornDoc& doc, const char* key, int value, int def) {
        // Compared before either write, since both places the old value may come from are
        // overwritten below. With no option set, a default of 3 and a new value of 5, this gives
        // true and both dictionaries end up with 5.
        const bool changed = OptionOverDefault(doc, key, def) != value;
        doc.GetProtocolOptions().SetInt(key, value);
        doc.GetProtocolDefaults().SetInt(key, value);
        return changed;
    }

    // Hands the flag back so that StoreSettings can end with this call. It belongs after the last
    // write, because the views may read the new values as soon as they are told.
    bool Notify(bool changed) {
        if (changed) GetDocument()->UpdateAllViews(nullptr, HINT_PROTOCOL_OPTIONS);
        return changed;
    }
};

// ---- [Point] Info ------------------------------------------------------------------------------

class CKTPagePointInfo : public CKTPointConfigPage {
public:
    CKTPagePointInfo() : CKTPointConfigPage(SettingsPageId::PointInfo) {
        auto* layout = new QVBoxLayout(this);
        auto* grid = new QGridLayout;
        layout->addLayout(grid);
        layout->addStretch(1);
        // The index given here ties each edit to its key and default in kBitKeys and kBitDefaults;
        // the id edits below are tied to kFirstKeys in the same way.
        m_bits[0] = AddEdit(this, grid, 0, 0, "Bits per &Analog", kPerAi);
        m_bits[1] = AddEdit(this, grid, 1, 0, "Bits per &Digital", kPerDi);
        m_bits[2] = AddEdit(this, grid, 2, 0, "Bits per &Pulse", kPerPi);
        m_bits[3] = AddEdit(this, grid, 3, 0, "Bits per &MCD", kPerMcd);
        m_first[0] = AddEdit(this, grid, 0, 2, "First A&nalog Id", kFirstAi);
        m_first[1] = AddEdit(this, grid, 1, 2, "First D&igital Id", kFirstDi);
        m_first[2] = AddEdit(this, grid, 2, 2, "First M&CD Id", kFirstMcd);
        m_first[3] = AddEdit(this, grid, 3, 2, "First P&ulse Id", kFirstPi);
        m_first[4] = AddEdit(this, grid, 4, 2, "First Cont&rol Id", kFirstCtl);
        for (QLineEdit* edit : m_bits) Watch(edit);
        for (QLineEdit* edit : m_first) Watch(edit);
    }

    bool LoadSettings() override {
        CParloVornDoc* doc = Doc();
        if (!doc) return false;
        // While the guard lives, filling the edits does not count as a change made by the user.
        LoadGuard guard(*this);
        const CKTDict& info = doc->GetPointInfo();
        for (int i = 0; i < 4; ++i)
            m_bits[i]->setText(QString::number(info.GetOrDefault<int>(kBitKeys[i], kBitDefaults[i])));
        // Shown as unsigned, because an id above INT_MAX is held as a negative int: 3000000000 is
        // stored as -1294967296 and the cast brings 3000000000 back.
        for (int i = 0; i < 5; ++i)
            m_first[i]->setText(QString::number(static_cast<UINT>(OptionOverDefault(*doc, kFirstKeys[i], 0))));
        return true;
    }

    bool ValidateControls() override {
        long long value = 0;
        for (int i = 0; i < 4; ++i) {
            // Index 3 is the MCD width, which may be any int; the other three must lie in 0 to
            // 65535. Both ranges fit an int, so the toInt() in StoreSettings cannot overflow on a
            // text that passed here.
            const long long high = i == 3 ? INT_MAX : 65535;
            const long long low = i == 3 ? INT_MIN : 0;
            if (!ReadInt(m_bits[i], low, high, value)) return false;
        }
        int id = 0;
        for (QLineEdit* edit : m_first)
            if (!ReadPointId(edit, id)) return false;
        return true;
    }

    // Expects texts that ValidateControls has accepted: toInt() turns an unreadable text into 0
    // without a word, and the result of ParseId is not looked at here.
    bool StoreSettings() override {
        CParloVornDoc* doc = Doc();
        bool changed = false;
        // The |= evaluates Store on each pass. A short-circuiting || would stop writing the
        // remaining keys after the first change.
        for (int i = 0; i < 4; ++i)
            changed |= Store(doc->GetPointInfo(), kBitKeys[i], m_bits[i]->text().trimmed().toInt(), kBitDefaults[i]);
        for (int i = 0; i < 5; ++i) {
            // Set afresh for each field, since ParseId leaves id alone when it fails; otherwise
            // the previous field's id could be stored under this key.
            int id = 0;
            ParseId(m_first[i]->text(), id);
            changed |= StoreOptionAndDefault(*doc, kFirstKeys[i], id, 0);
        }
        // The texts as they are now stored ("10x" becomes 16).
        LoadSettings();
        return Notify(changed);
    }

private:
    // A point id: a value text that is not negative.
    static bool ParseId(const QString& typed, int& id) {
        // Leaves id untouched unless it returns true. Zero is accepted, and has to be, as it is
        // what LoadSettings shows for an id that is stored nowhere.
        const CString text = FromQString(typed.trimmed());
        CQorTypeData value;
        if (text.IsEmpty() || !ParseValueText(text, value)) return false;
        if (value.GetType() == TD_STRING || value.GetType() == TD_BYTES) return false;
        // The conditional splits by type: a double is tested by its own sign, and the && belongs
        // to the other branch alone, so signed integers are tested as 64-bit values and the
        // remaining types pass untested.
        if (value.GetType() == TD_DOUBLE ? value.GetDouble() < 0 : value.GetType() == TD_SIGNED && value.GetInt64() < 0)
            return false;
        id = static_cast<int>(value.GetInt64());
        return true;
    }

    // Uses the same parser as StoreSettings, so a text accepted here gives the same id when it is
    // stored.
    bool ReadPointId(QLineEdit* edit, int& id) {
        if (ParseId(edit->text(), id)) return true;
        Refuse(edit, ToQString(CStringTable::Load(kIdsPointIdPositive)));
        return false;
    }

    static constexpr const char* kBitKeys[4] = {kPerAi, kPerDi, kPerPi, kPerMcd};
    // Used both for showing a missing key and for comparing in Store. If the two differed, saving
    // an untouched page would count as a change.
    static constexpr int kBitDefaults[4] = {12, 8, 16, 16};
    // Not in the order of kBitKeys: index 2 is the MCD id here but the pulse width there, so one
    // index must not be used across both groups.
    static constexpr const char* kFirstKeys[5] = {kFirstAi, kFirstDi, kFirstMcd, kFirstPi, kFirstCtl};
    QLineEdit* m_bits[4];
    QLineEdit* m_first[5];
};

// ---- Analog Point Info -------------------------------------------------------------------------

class CKTPageAnalogInfo : public CKTPointConfigPage {
public:
    CKTPageAnalogInfo() : CKTPointConfigPage(SettingsPageId::AnalogInfo) {
        auto* layout = new QVBoxLayout(this);
        auto* grid = new QGridLayout;
        layout->addLayout(grid);
        layout->addStretch(1);
        // The position in this list is the stored ai_type code, from 0 for "2's Cmpl" to 9 for
        // "Float". Reordering or inserting entries would change the meaning of values already
        // stored.
        m_format = AddList(this, grid, 0, 0, "Data Format", kAiType,
                           {"2's Cmpl", "Sign/Mag", "Redac", "Bias 2048", "GETAC LP", "BCD", "1's Cmpl", "Unsigned",
                            "Rev Bias 2048", "Float"});
        m_low = AddEdit(this, grid, 1, 0, "Low Limit", kAnalogLow);
        m_high = AddEdit(this, grid, 2, 0, "High Limit", kAnalogHigh);
        m_deadband = AddEdit(this, grid, 3, 0, "Event Deadband", kAnalogDeadband);
        m_units = AddList(this, grid, 4, 0, "Units", kAiChoices, {"Volts", "ma"});
        m_highest = AddEdit(this, grid, 5, 0, "Highest Value", kAnalogTypeLimit);
        Watch(m_format);
        Watch(m_units);
        for (QLineEdit* edit : {m_low, m_high, m_deadband, m_highest}) Watch(edit);
    }

    bool LoadSettings() override {
        CParloVornDoc* doc = Doc();
        if (!doc) return false;
        LoadGuard guard(*this);
        // A stored code the list does not have shows (and stores) its first entry.
        const int format = OptionOverDefault(*doc, kAiType, 0);
        m_format->setCurrentIndex(format >= 0 && format < m_format->count() ? format : 0);
        // The values of this page live in three places: the format in the options over the
        // defaults, the two limits in the point information, the rest in the settings. The
        // fallback limits -2048 and 2047 span a 12-bit two's complement number.
        m_low->setText(QString::number(doc->GetPointInfo().GetOrDefault<int>(kAnalogLow, -2048)));
        m_high->setText(QString::number(doc->GetPointInfo().GetOrDefault<int>(kAnalogHigh, 2047)));
        const CKTDict& s = doc->GetSettings();
        m_deadband->setText(QString::number(s.GetOrDefault<int>(kAnalogDeadband, 0)));
        const int units = s.GetOrDefault<int>(kAiChoices, 0);
        // Only a stored 1 selects "ma"; any other value shows "Volts".
        m_units->setCurrentIndex(units == 1 ? 1 : 0);
        m_highest->setText(QString::number(s.GetLongOrDefault<int>(kAnalogTypeLimit, 0)));
        return true;
    }

    bool ValidateControls() override {
        long long value = 0;
        // The && stops at the first refused field, so one save attempt reports one field.
        return ReadInt(m_low, INT_MIN, INT_MAX, value) && ReadInt(m_high, INT_MIN, INT_MAX, value) &&
               ReadInt(m_deadband, 0, 65535, value) && ReadInt(m_highest, INT_MIN, INT_MAX, value);
    }

    bool StoreSettings() override {
        CParloVornDoc* doc = Doc();
        CKTDict& s = doc->GetSettings();
        // Read back as loaded: a code outside the list counts as the first entry.
        const int format = OptionOverDefault(*doc, kAiType, 0);
        bool changed = (format >= 0 && format < m_format->count() ? format : 0) != m_format->currentIndex();
        // The result is dropped on purpose of the comparison above, which works on the shown
        // entry: a stored 12 shows as entry 0, so leaving it alone is no change, although 0 is now
        // written. That comparison must stay ahead of this write. The max turns "no selection"
        // (-1) into 0.
        StoreOptionAndDefault(*doc, kAiType, std::max(0, m_format->currentIndex()), 0);
        changed |= Store(doc->GetPointInfo(), kAnalogLow, m_low->text().trimmed().toInt(), -2048);
        changed |= Store(doc->GetPointInfo(), kAnalogHigh, m_high->text().trimmed().toInt(), 2047);
        changed |= Store(s, kAnalogDeadband, m_deadband->text().trimmed().toInt(), 0);
        const int units = s.GetOrDefault<int>(kAiChoices, 0);
        // Compared as shown and before the write below: a stored 5 reads as 0, so an untouched
        // "Volts" reports no change.
        changed |= (units == 1 ? 1 : 0) != m_units->currentIndex();
        s.SetInt(kAiChoices, std::max(0, m_units->currentIndex()));
        changed |= Store(s, kAnalogTypeLimit, m_highest->text().trimmed().toInt(), 0);
        return Notify(changed);
    }

private:
    QComboBox* m_format;
    QLineEdit *m_low, *m_high, *m_deadband;
    QComboBox* m_units;
    QLineEdit* m_highest;
};

// ---- Pulse Point Info --------------------------------------------------------------------------

class CKTPagePulseInfo : public CKTPointConfigPage {
public:
    CKTPagePulseInfo() : CKTPointConfigPage(SettingsPageId::PulseInfo) {
        auto* layout = new QVBoxLayout(this);
        auto* grid = new QGridLayout;
        layout->addLayout(grid);
        layout->addStretch(1);
        m_format = AddList(this, grid, 0, 0, "Data Format", kPiType, {"Unsigned", "BCD", "2's Cmpl"});
        m_wrap = AddEdit(this, grid, 1, 0, "Pulse &Wrap Value", kPaWrap);
        Watch(m_format);
        Watch(m_wrap);
    }

    bool LoadSettings() override {
        CParloVornDoc* doc = Doc();
        if (!doc) return false;
        LoadGuard guard(*this);
        // Another code leaves the list without a selection.
        const int code = OptionOverDefault(*doc, kPiType, kCodes[0]);
        // Cleared first, so that a code missing from kCodes does not keep an earlier selection. A
        // stored 5 selects index 1, "BCD"; a stored 3 selects nothing.
        m_format->setCurrentIndex(-1);
        for (int i = 0; i < 3; ++i)
            if (kCodes[i] == code) m_format->setCurrentIndex(i);
        // The fallback 0x10000 shows as 65536, the number of values of a 16-bit counter. The cast
        // shows a wrap value above INT_MAX as positive again.
        m_wrap->setText(QString::number(static_cast<UINT>(doc->GetPointInfo().GetOrDefault<int>(kPaWrap, 0x10000))));
        return true;
    }

    bool ValidateControls() override {
        long long value = 0;
        return ReadInt(m_wrap, 0, UINT_MAX, value);
    }

    bool StoreSettings() override {
        CParloVornDoc* doc = Doc();
        const int index = m_format->currentIndex();
        // Without a selection the code for "Unsigned" is stored. A stored 3, which the list cannot
        // show, thus becomes 7 on saving and counts as a change.
        bool changed =
            StoreOptionAndDefault(*doc, kPiType, index >= 0 && index < 3 ? kCodes[index] : kCodes[0], kCodes[0]);
        // Read as long long because ValidateControls allows up to UINT_MAX, where toInt() would
        // fail and give 0. 4294967295 is stored as the int -1, which LoadSettings turns back;
        // Store compares both sides as ints, so an unchanged value stays unchanged.
        changed |= Store(doc->GetPointInfo(), kPaWrap,
                         static_cast<int>(static_cast<UINT>(m_wrap->text().trimmed().toLongLong())), 0x10000);
        return Notify(changed);
    }

private:
    // Indexed by list position, so the order must match the items given to AddList. The numbers
    // agree with the positions of the same formats in the analog page's list.
    static constexpr int kCodes[3] = {7, 5, 0};  // Unsigned, BCD, 2's complement
    QComboBox* m_format;
    QLineEdit* m_wrap;
};

// Each entry pairs a page id with a function that creates the page; the id must be the one that
// page's constructor passes to its base. The pages are created without a parent widget.
const PageRegistration kRegistrations[] = {
    {SettingsPageId::PointInfo, [] { return new CKTPagePointInfo; }},
    {SettingsPageId::AnalogInfo, [] { return new CKTPageAnalogInfo; }},
    {SettingsPageId::PulseInfo, [] { return new CKTPagePulseInfo; }},
};

}  // namespace
