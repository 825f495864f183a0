/*
 * Lets the user edit the properties of a DNP exchange and of the rows of objects it carries.
 * InstallDnpExchangeEditor hooks the editor in; EditDnpExchange then copies the exchange's
 * properties, runs the main dialog on the copy and applies the result under the document's
 * exchange lock. The main dialog keeps one row per object in parallel lists that share an index,
 * and its grid is redrawn from those lists. Two further dialogs edit a single row, one for its
 * value and flags and one for its qualifier with the ranges and points. Each dialog works on its
 * own copy, which the caller reads only after OK. While a grid is being filled, m_filling stops
 * its change signals from being taken for user edits.
 */
#include "app/ui/dialogs/families/dnp_dialogs.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/doc/parlo_vorn_doc.h"
#include "app/ui/dialogs/exchange_dialogs.h"
#include "app/ui/qt_text.h"
#include "core/value_text.h"
#include "platform/string_table.h"
#include "protocols/dnp3/dnp3_link.h"
#include "protocols/dnp3/dnp3_strings.h"

namespace {

using namespace dnp_dialog_strings;

// The dialog texts that Warn and the point list's header load by id. The ids come from
// dnp_dialog_strings; warnings shared with the generic exchange dialogs use exchange_strings ids
// instead.
const CStringTable::Block s_strings{
    {kMissingValues, "Must specify all input values"},
    {kAddressPositive, "Address must be a positive number"},
    {kPositiveInteger, "Must enter a positive integer"},
    {kPointHeader, "Point"},
    {kAddressRange, "Address must be between 0 and 65535"},
    {kListRangeFixed, "The number of points of a list is set with Qualifier Setup"},
    {kRangeNotUsed, "This qualifier has no such range field"},
    {kOctetRange, "Value must be between 0 and 255"},
};

// Goes through WarnInDialog, so a replaced warn hook also receives the warnings of these dialogs.
void Warn(QWidget* parent, UINT id) { WarnInDialog(parent, CStringTable::Load(id)); }

CString Text(const QLineEdit* edit) { return FromQString(edit->text()); }
// Works on a copy because Trim changes the string in place.
CString Trimmed(const CString& text) {
    CString t = text;
    t.Trim();
    return t;
}

// A number as ParseValueText reads it.
bool ParseNumber(const CString& text, LONGLONG& number) {
    // A value read as a double is cut toward zero, so 2.9 becomes 2. On empty or unreadable text
    // the result is false and number keeps its old content. No range is checked here; each caller
    // sets its own limits.
    CQorTypeData value;
    if (text.IsEmpty() || !ParseValueText(text, value)) return false;
    number = value.GetType() == TD_DOUBLE ? static_cast<LONGLONG>(value.GetDouble()) : value.GetInt64();
    return true;
}

CQorTypeData Int32(LONGLONG v) { return CQorTypeData(v, 32, TD_SIGNED); }
CString Decimal(LONG v) {
    CString s;
    s.Format("%d", static_cast<int>(v));
    return s;
}
// Shows the low octet only: the mask turns 0x117 into 0x17 before formatting.
CString HexOctet(LONG v) { return FormatDisplayValue(CQorTypeData(v & 0xFF, 8, TD_UNSIGNED), 3, 0, 0, 0, TRUE); }

// ---- captions

struct Caption {
    // The number kept in the exchange properties. The text is both what the lists show and what
    // CodeOf compares typed input with, so rewording a caption also changes what may be typed.
    int code;
    const char* text;
};
// clang-format off
const std::vector<Caption> kPrimaryFunctions = {
    {0, "Reset Link (Confirm)"}, {1, "Reset User (Confirm)"}, {2, "Test (Confirm)"}, {3, "User Data (Confirm)"},
    {4, "User Data (No Confirm)"}, {9, "Link Status (Respond)"}};
// Offered in place of kPrimaryFunctions while PRM is unticked. The same number means different
// things in the two tables: 0 is a link reset in one and an Ack here.
const std::vector<Caption> kSecondaryFunctions = {{0, "Ack"}, {1, "Nack"}, {11, "Status of Link"}};
// The codes jump from 32 to 129, so a list position is not a code. The combo box stores the code
// as item data for that reason. Codes without a caption can still be typed as a number from 0 to
// 255.
const std::vector<Caption> kApplicationFunctions = {
    {0, "Confirm"}, {1, "Read"}, {2, "Write"}, {3, "Select"}, {4, "Operate"}, {5, "Direct Operate"},
    {6, "Direct Operate (no Ack)"}, {7, "Immediate Freeze"}, {8, "Immediate Freeze (no Ack)"},
    {9, "Freeze and Clear"}, {10, "Freeze and Clear (no Ack)"}, {11, "Freeze with Time"},
    {12, "Freeze with Time (no Ack)"}, {13, "Cold Restart"}, {14, "Warm Restart"},
    {15, "Initialize Data to Defaults"}, {16, "Initialize Application"}, {17, "Start Application"},
    {18, "Stop Application"}, {19, "Save Configuration"}, {20, "Enable Unsolicited Messages"},
    {21, "Disable Unsolicited Messages"}, {22, "Assign Class"}, {23, "Delay Measurement"},
    {24, "Record Current Time"}, {25, "Open File"}, {26, "Close File"}, {27, "Delete File"},
    {28, "Get File Info"}, {29, "Authenticate"}, {30, "Abort"}, {31, "Activate Config"},
    {32, "Authentication Request"}, {129, "Response"}, {130, "Unsolicited Message"},
    {131, "Authentication Response"}};
// The position in this array is the value stored as the control block's type, so entries must not
// be reordered.
const std::array<const char*, 4> kRelayTypes = {"Breaker Relay/Transformer Tap", "Latching Relay", "Momentary Relay",
                                                "Other"};
// clang-format on

// The variations each group offers, by group; group 0 offers its attributes.
// clang-format off
const std::map<LONG, std::vector<Caption>> kVariations = {
    {0, {{211, "Identifier of support for user-specific attributes"}, {212, "Number of outstation-defined data set prototypes"}, {213, "Number of master-defined data set prototypes"}, {214, "Number of master-defined data sets"}, {215, "Number of outstation-defined data sets"}, {216, "Max number of binary outputs per request"}, {217, "Local timing accuracy"}, {218, "Duration of timing accuraccy"}, {219, "Support for analog output events"}, {220, "Max analog output index"}, {221, "Number of analog outputs"}, {222, "Support for binary output events"}, {223, "Max binary output index"}, {224, "Number of binary outputs"}, {225, "Support for frozen counter events"}, {226, "Support for frozen counters"}, {227, "Support for counter events"}, {228, "Max counter index"}, {229, "Number of counter points"}, {230, "Support for frozen analog inputs"}, {231, "Support for analog input events"}, {232, "Maximum analog input index"}, {233, "Number of analog input points"}, {234, "Support for double-bit binary input events"}, {235, "Maximum double-bit binary input index"}, {236, "Number of double-bit binary input points"}, {237, "Support for binary input events"}, {238, "Max binary input index"}, {239, "Number of binary input points"}, {240, "Max transmit fragment size"}, {241, "Max receive fragment size"}, {242, "Device manufacturer’s software version"}, {243, "Device manufacturer’s hardware version"}, {244, "Reserved for future assignment"}, {245, "User-assigned location name"}, {246, "User-assigned ID code/number"}, {247, "User-assigned device name"}, {248, "Device serial number"}, {249, "DNP subset and conformance"}, {250, "Device manufacturer’s product name and model"}, {251, "Reserved for future assignment"}, {252, "Device manufacturer’s name"}, {253, "Reserved for future assignment"}, {254, "Non-specific all attributes request"}, {255, "List of attribute variations"}}},
    {1, {{0, "Any Variation"}, {1, "Binary Input"}, {2, "Binary Input with Status"}}},
    {3, {{0, "Any Variation"}, {1, "Binary Input"}, {2, "Binary Input with Status"}}},
    {2, {{0, "Any Variation"}, {1, " w/o Time"}, {2, " with Time"}, {3, " with Relative Time"}}},
    {4, {{0, "Any Variation"}, {1, " w/o Time"}, {2, " with Time"}, {3, " with Relative Time"}}},
    {10, {{0, "Any Variation"}, {1, "Binary Output"}, {2, "Binary Output Status"}}},
    {11, {{0, "Any Variation"}, {1, " w/o Time"}, {2, " with Time"}}},
    {13, {{0, "Any Variation"}, {1, " w/o Time"}, {2, " with Time"}}},
    {12, {{0, "Any Variation"}, {1, "Control Relay Output Block"}, {2, "Pattern Control Block"}, {3, "Pattern Mask"}}},
    {20, {{0, "Any Variation"}, {1, "32-bit"}, {2, "16-bit"}, {3, "32-bit Delta"}, {4, "16-bit Delta"}, {5, "32-bit w/o Flag"}, {6, "16-bit w/o Flag"}, {7, "32-bit Delta w/o Flag"}, {8, "16-bit Delta w/o Flag"}}},
    {21, {{0, "Any Variation"}, {1, "32-bit"}, {2, "16-bit"}, {3, "32-bit Delta"}, {4, "16-bit Delta"}, {5, "32-bit with Time of Freeze"}, {6, "16-bit with Time of Freeze"}, {7, "32-bit Delta with Time of Freeze"}, {8, "16-bit Delta with Time of Freeze"}, {9, "32-bit w/o Flag"}, {10, "16-bit w/o Flag"}, {11, "32-bit Delta w/o Flag"}, {12, "16-bit Delta w/o Flag"}}},
    {22, {{0, "Any Variation"}, {1, "32-bit w/o Time"}, {2, "16-bit w/o Time"}, {3, "32-bit Delta w/o Time"}, {4, "16-bit Delta w/o Time"}, {5, "32-bit with Time"}, {6, "16-bit with Time"}, {7, "32-bit Delta with Time"}, {8, "16-bit Delta with Time"}}},
    {23, {{0, "Any Variation"}, {1, "32-bit w/o Time"}, {2, "16-bit w/o Time"}, {3, "32-bit Delta w/o Time"}, {4, "16-bit Delta w/o Time"}, {5, "32-bit with Time"}, {6, "16-bit with Time"}, {7, "32-bit Delta with Time"}, {8, "16-bit Delta with Time"}}},
    {30, {{0, "Any Variation"}, {1, "32-bit"}, {2, "16-bit"}, {3, "32-bit w/o Flag"}, {4, "16-bit w/o Flag"}, {5, "Short Floating Point"}, {6, "Long Floating Point"}}},
    {31, {{0, "Any Variation"}, {1, "32-bit"}, {2, "16-bit"}, {3, "32-bit with Time of Freeze"}, {4, "16-bit with Time of Freeze"}, {5, "32-bit w/o Flag"}, {6, "16-bit w/o Flag"}, {7, "Short Floating Point"}, {8, "Long Floating Point"}}},
    {32, {{0, "Any Variation"}, {1, "32-bit w/o Time"}, {2, "16-bit w/o Time"}, {3, "32-bit with Time"}, {4, "16-bit with Time"}, {5, "Short Floating Point"}, {6, "Long Floating Point"}, {7, "Short Floating Point with Time"}, {8, "Long Floating Point with Time"}}},
    {33, {{0, "Any Variation"}, {1, "32-bit w/o Time"}, {2, "16-bit w/o Time"}, {3, "32-bit with Time"}, {4, "16-bit with Time"}, {5, "Short Floating Point"}, {6, "Long Floating Point"}, {7, "Short Floating Point with Time"}, {8, "Long Floating Point with Time"}}},
    {42, {{0, "Any Variation"}, {1, "32-bit w/o Time"}, {2, "16-bit w/o Time"}, {3, "32-bit with Time"}, {4, "16-bit with Time"}, {5, "Short Floating Point"}, {6, "Long Floating Point"}, {7, "Short Floating Point with Time"}, {8, "Long Floating Point with Time"}}},
    {43, {{0, "Any Variation"}, {1, "32-bit w/o Time"}, {2, "16-bit w/o Time"}, {3, "32-bit with Time"}, {4, "16-bit with Time"}, {5, "Short Floating Point"}, {6, "Long Floating Point"}, {7, "Short Floating Point with Time"}, {8, "Long Floating Point with Time"}}},
    {34, {{0, "Any Variation"}, {1, "16-bit"}, {2, "32-bit"}, {3, "Floating Point"}}},
    {40, {{0, "Any Variation"}, {1, "32-bit"}, {2, "16-bit"}, {3, "Short Floating Point"}, {4, "Long Floating Point"}}},
    {41, {{0, "Any Variation"}, {1, "32-bit"}, {2, "16-bit"}, {3, "Short Floating Point"}, {4, "Long Floating Point"}}},
    {50, {{0, "Any Variation"}, {1, "Time and Date"}, {2, "Time and Date with Interval"}, {3, "Last Recorded Time"}}},
    {51, {{0, "Any Variation"}, {1, "Time and Date CTO"}, {2, "Unsynchronized"}}},
    {52, {{0, "Any Variation"}, {1, "Time Delay Coarse"}, {2, "Time Delay Fine"}}},
    {60, {{1, "Class 0 Data"}, {2, "Class 1 Data"}, {3, "Class 2 Data"}, {4, "Class 3 Data"}}},
    {70, {{1, "File Identifier"}, {2, "File Authentication"}, {3, "File Command"}, {4, "File Command Status"}, {5, "File Transport"}, {6, "File Transport Status"}, {7, "File Information"}}},
    {80, {{1, "Internal Indications"}}},
    {81, {{1, "Storage Object"}}},
    {82, {{1, "Device Profile"}}},
    {83, {{1, "Private Registration Object"}, {2, "Private Reg. Obj. Descriptor"}}},
    {85, {{1, "With UUID"}}},
    {86, {{1, "Data Set Contents"}, {2, "Characteristics"}, {3, "Point Index Attributes"}}},
    {87, {{1, "Present Value"}}},
    {88, {{1, "Snapshot"}}},
    {90, {{1, "Application Identifier"}}},
    {100, {{0, "Any Variation"}, {1, "Short Floating Point"}, {2, "Long Floating Point"}, {3, "Extended Floating Point"}}},
    {101, {{0, "Any Variation"}, {1, "Small-Packed BCD"}, {2, "Medium-Packed BCD"}, {3, "Large-Packed BCD"}}},
    {110, {{0, "Any Variation"}}},
    {111, {{0, "Any Variation"}}},
    {112, {{0, "Any Variation"}}},
    {113, {{0, "Any Variation"}}},
};
// clang-format on

const char* CaptionOf(const std::vector<Caption>& table, LONG code) {
    // Null means the code has no caption; callers then show the plain number, so unknown codes
    // stay visible and editable.
    for (const Caption& c : table)
        if (c.code == code) return c.text;
    return nullptr;
}
// The code of a caption the user typed or chose; -1 for none.
int CodeOf(const std::vector<Caption>& table, const CString& text) {
    // The whole caption must match. For the application functions "Read" gives 1, while "1" gives
    // -1 and is left to the caller to parse as a number.
    for (const Caption& c : table)
        if (text == c.text) return c.code;
    return -1;
}

// The group's name is looked up only for 0 to 255, and the number stands alone when the string
// table has no name for it. SetCellText relies on the colon: it cuts the text there to get the
// number back.
CString GroupText(LONG group) {
    CString s;
    if (group >= 0 && group <= 255 && CStringTable::Contains(dnp3_strings::GroupName(static_cast<int>(group))))
        s.Format("%d:%s", static_cast<int>(group),
                 CStringTable::Load(dnp3_strings::GroupName(static_cast<int>(group))).c_str());
    else
        s = Decimal(group);
    return s;
}

// "%d:%s" of a variation the group offers, else the number.
CString VariationText(LONG group, LONG variation) {
    // Group 30 with variation 5 gives "5:Short Floating Point"; group 30 with variation 9, or a
    // group missing from the table, gives just the number.
    const auto found = kVariations.find(group);
    const char* caption = found == kVariations.end() ? nullptr : CaptionOf(found->second, variation);
    if (!caption) return Decimal(variation);
    CString s;
    s.Format("%d:%s", static_cast<int>(variation), caption);
    return s;
}

// The OK button is bound to QDialog::accept, which is virtual. A dialog that overrides accept
// therefore validates first and can stay open by returning without calling the base.
void AddOkCancel(QDialog* dialog, QVBoxLayout* layout) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
}

template <typename T>
void EnsureSize(std::vector<T>& list, size_t size, const T& fill) {
    // Only ever grows the list. Existing entries, including surplus ones, are left alone.
    if (list.size() < size) list.resize(size, fill);
}

// The editor behind CKTExchange::Edit for DNP exchanges.
BOOL EditDnpExchange(CKTExchangeDNP& exchange, CParloVornDoc& doc) {
    // The dialog edits this snapshot and not the exchange itself. The lock is held only for the
    // copy here and for the apply below, not while the user has the dialog open.
    dnp3::DnpExchangeProperties props;
    {
        CQorCriticalSectionLock lock(doc.GetExchangeLock());
        props = exchange.GetDnpProperties();
    }
    CKTEditExchParamDNP dialog(props, doc.GetSpecialComponents(), doc.GetProtocol(), QApplication::activeWindow());
    // Cancel and an OK without changes both return FALSE, so in either case the views are not
    // updated and the document is not marked as modified.
    if (RunExchangeDialog(dialog) != QDialog::Accepted) return FALSE;
    const dnp3::DnpExchangeProperties& result = dialog.Properties();
    {
        // The comparison and the apply share one lock, so the exchange cannot change between them
        // under another holder of that lock. The comparison is with the exchange as it is now, not
        // with the snapshot taken before the dialog.
        CQorCriticalSectionLock lock(doc.GetExchangeLock());
        if (!exchange.DnpPropertiesDiffer(result)) return FALSE;
        exchange.ApplyDnpProperties(result);
    }
    // The views are told only after the lock's scope has ended. The payload names the exchange so
    // that they know which one changed.
    HintPayload payload;
    payload.exchange = &exchange;
    doc.UpdateAllViews(nullptr, HINT_EXCHANGE_CHANGED, payload);
    doc.SetModifiedFlag(TRUE);
    return TRUE;
}

// The Object and Variation cells are edited in a drop-down of the groups and
// of the row's group's variations; a number may be typed as well.
class ChoiceDelegate : public QStyledItemDelegate {
public:
    using Choices = std::function<QStringList(const QModelIndex&)>;
    // The callback is asked each time an editor opens, not once at construction. That is how the
    // variation list follows a group that was changed a moment ago.
    ChoiceDelegate(Choices choices, QObject* parent) : QStyledItemDelegate(parent), m_choices(std::move(choices)) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        // No choices means an ordinary cell editor. This is the case for the qualifier and range
        // columns and for variations of a group that kVariations does not list.
        const QStringList choices = m_choices(index);
        if (choices.isEmpty()) return QStyledItemDelegate::createEditor(parent, option, index);
        auto* combo = new QComboBox(parent);
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->addItems(choices);
        return combo;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // findText gives -1 for a text that is not in the list, and the edit text is then set
            // separately, so a cell holding a bare number still opens with that number.
            combo->setCurrentIndex(combo->findText(index.data().toString()));
            combo->setEditText(index.data().toString());
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // Writing to the model makes the table emit itemChanged, which leads through
            // OnItemChanged to SetCellText. The typed text is checked there, not here.
            model->setData(index, combo->currentText());
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    // Captures the dialog, which must outlive this delegate; the grid is the delegate's parent and
    // belongs to the dialog.
    Choices m_choices;
};

}  // namespace

// Tries all 256 group numbers and keeps those the string table names, so a group becomes
// selectable as soon as it has a name there.
QStringList DnpGroupChoices() {
    QStringList list;
    for (int g = 0; g <= 255; ++g)
        if (CStringTable::Contains(dnp3_strings::GroupName(g))) list << ToQString(GroupText(g));
    return list;
}

// An unknown group returns an empty list, which makes ChoiceDelegate fall back to a plain text
// editor.
QStringList DnpVariationChoices(LONG group) {
    QStringList list;
    const auto found = kVariations.find(group);
    if (found == kVariations.end()) return list;
    for (const Caption& c : found->second) list << ToQString(VariationText(group, c.code));
    return list;
}

// Chains onto the hook that is installed at the time of the call. DNP exchanges are taken here and
// any others go to that earlier hook, so calling order decides who serves them. Without an earlier
// hook, or without a document for a DNP exchange, the answer is FALSE.
void InstallDnpExchangeEditor() {
    ExchangeEditHook previous = GetExchangeEditHook();
    SetExchangeEditHook([previous](CKTExchange& exchange, CParloVornDoc* doc) -> BOOL {
        if (auto* dnp = dynamic_cast<CKTExchangeDNP*>(&exchange)) return doc ? EditDnpExchange(*dnp, *doc) : FALSE;
        return previous ? previous(exchange, doc) : FALSE;
    });
}

// The group decides which fields the object dialog shows. The variation matters for group 12 only:
// 12 with variation 1 opens the Control fields, 12 with variation 3 a single value.
DnpObjectEditor ObjectEditorFor(LONG group, LONG variation) {
    switch (group) {
    // Groups 0 and 120 have nothing to edit here; OnObjectProperties returns false for them
    // without opening a dialog.
    case 0:
    case 120: return DnpObjectEditor::None;
    case 1:
    case 2:
    case 3:
    case 4:
    case 10:
    case 11: return DnpObjectEditor::Input;
    case 12: return variation == 3 ? DnpObjectEditor::ValueOnly : DnpObjectEditor::Control;
    case 13: return DnpObjectEditor::Control;
    case 110:
    case 111:
    case 112:
    case 113: return DnpObjectEditor::ValueOnly;
    case 40:
    case 42: return DnpObjectEditor::AnalogStatic;
    case 41:
    case 43: return DnpObjectEditor::AnalogOutput;
    default: return DnpObjectEditor::Default;
    }
}

// ---- qualifiers ----------------------------------------------------------------------

namespace dnp_qualifier {

// Chooses the radio button that matches a stored qualifier. The index qualifiers stand for two
// choices, told apart by the count: 0x17 with a range1 of 1 is One Point, with a range1 of 3 it is
// List of Points. Qualifier 6 and whatever else is not tested here open as All Points.
int InitialChoice(LONG qualifier, LONG range1) {
    if (qualifier >= 0 && qualifier <= 5) return kRangeOfPoints;
    if (qualifier >= 7 && qualifier <= 9) return kCountOfPoints;
    if (qualifier == 0x17 || qualifier == 0x28 || qualifier == 0x39) return range1 == 1 ? kOnePoint : kListOfPoints;
    return kAllPoints;
}
// Takes the narrowest width that fits both ends, since they share one width: 10 to 20 gives 0x00,
// 10 to 300 gives 0x01 and 10 to 70000 gives 0x02.
LONG StartStop(LONG start, LONG stop) {
    if (start < 256 && stop < 256) return 0x00;
    return start > 0xFFFF || stop > 0xFFFF ? 0x02 : 0x01;
}
// The width follows the count: 255 gives 0x07, 256 gives 0x08 and 65536 gives 0x09.
LONG Count(LONG count) { return count < 256 ? 0x07 : count <= 0xFFFF ? 0x08 : 0x09; }
// Count and indexes use the same width, so the larger need wins. Three points with 300 as the
// largest give 0x28, and so do 300 points that are all below 256. An empty list has 0 as its
// largest and gives 0x17.
LONG IndexList(const LongVector& points) {
    const auto count = static_cast<LONGLONG>(points.size());
    const LONG largest = points.empty() ? 0 : *std::max_element(points.begin(), points.end());
    if (count < 256 && largest < 256) return 0x17;
    return count > 0xFFFF || largest > 0xFFFF ? 0x39 : 0x28;
}
// Gives the same result as IndexList for a list of one point: 255 gives 0x17, 256 gives 0x28 and
// 65536 gives 0x39.
LONG OnePoint(LONG point) { return point < 256 ? 0x17 : point < 0x10000 ? 0x28 : 0x39; }

}  // namespace dnp_qualifier

// ---- CKTEditDNPObject ------------------------------------------------------------------

CKTEditDNPObject::CKTEditDNPObject(DnpObjectEditor kind, const Data& data, CProtocol* protocol, QWidget* parent)
    : QDialog(parent), m_kind(kind), m_data(data), m_protocol(protocol), m_flags(7, nullptr) {
    // Which fields exist depends on the kind, and accept reads back just the fields built here. A
    // new field for a kind therefore needs a change in both places.
    setWindowTitle("Application Object Properties");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    auto lineEdit = [&](const char* caption, const CString& text, const char* name) {
        auto* edit = new QLineEdit(ToQString(text), this);
        edit->setObjectName(name);
        form->addRow(caption, edit);
        return edit;
    };
    const dnp3::ControlRelayBlock& block = m_data.control;
    // The Control kind has its own set of fields and returns before the plain value field and the
    // Quality box are made.
    if (kind == DnpObjectEditor::Control) {
        m_type = new QComboBox(this);
        m_type->setObjectName("type");
        for (const char* t : kRelayTypes) m_type->addItem(t);
        // A stored type outside the list selects nothing. The index is then -1, and accept keeps
        // the stored type unless the user picks one.
        m_type->setCurrentIndex(block.type >= 0 && block.type < m_type->count() ? block.type : -1);
        form->addRow("Type", m_type);
        m_valueList = new QComboBox(this);
        m_valueList->setObjectName("value");
        m_valueList->setInsertPolicy(QComboBox::NoInsert);
        form->addRow("Value", m_valueList);
        m_count = lineEdit("Count", Decimal(block.count), "count");
        m_onTime = lineEdit("On Time", FormatDefaultValue(CQorTypeData(block.onTime, 32, TD_UNSIGNED)), "on");
        m_offTime = lineEdit("Off Time", FormatDefaultValue(CQorTypeData(block.offTime, 32, TD_UNSIGNED)), "off");
        m_status = lineEdit("Status", Decimal(block.status), "status");
        // Called by hand once so that the value list suits the initial type. The signal is
        // connected after that, and so reports later changes only.
        OnTypeChanged(m_type->currentIndex());
        connect(m_type, &QComboBox::currentIndexChanged, this, [this](int type) { OnTypeChanged(type); });
        AddOkCancel(this, layout);
        return;
    }
    // ValueOnly objects get this field alone; the other kinds that reach this point add to it
    // below.
    m_value = lineEdit("Value", FormatDefaultValue(m_data.value), "value");
    // m_increment is shared: it holds the mask for Input objects and the increment for Default and
    // AnalogStatic ones. At most one of the two rows is created, and accept tells them apart by
    // the kind.
    if (kind == DnpObjectEditor::Input)
        m_increment = lineEdit("Mask", FormatDisplayValue(m_data.increment, 3, 0, 0, 0, TRUE), "mask");
    if (kind == DnpObjectEditor::Default || kind == DnpObjectEditor::AnalogStatic)
        m_increment = lineEdit("Increment", FormatDefaultValue(m_data.increment), "increment");
    if (kind == DnpObjectEditor::AnalogOutput) m_status = lineEdit("Status", Decimal(block.status), "status");

    // The position of a caption is the bit it edits in the quality value, so captions may only be
    // appended. Input ends up with six boxes, Default with seven and AnalogStatic with these four;
    // the remaining kinds clear the list and get no box. m_flags has seven slots, which is the
    // largest number used.
    std::vector<const char*> captions = {"On-line", "Restart", "Communication Lost", "Remote Forced Data"};
    if (kind == DnpObjectEditor::Input) {
        captions.push_back("Local Forced Data");
        captions.push_back("Chatter Filter");
    } else if (kind == DnpObjectEditor::Default) {
        captions.push_back("Local Forced Data");
        captions.push_back("Over-range/Roll-over");
        captions.push_back("Reference Check");
    } else if (kind != DnpObjectEditor::AnalogStatic) {
        captions.clear();
    }
    if (!captions.empty()) {
        auto* box = new QGroupBox("Quality", this);
        auto* boxLayout = new QVBoxLayout(box);
        for (size_t bit = 0; bit < captions.size(); ++bit) {
            auto* check = new QCheckBox(captions[bit], box);
            // A quality of 5 has bits 0 and 2 set and so ticks On-line and Communication Lost.
            check->setChecked((m_data.quality >> bit) & 1);
            boxLayout->addWidget(check);
            m_flags[bit] = check;
        }
        layout->addWidget(box);
    }
    AddOkCancel(this, layout);
}

// Null for a bit out of range and also for a bit that this kind of object has no box for, so
// callers must test the result.
QCheckBox* CKTEditDNPObject::FlagBox(int bit) const {
    return bit >= 0 && bit < static_cast<int>(m_flags.size()) ? m_flags[static_cast<size_t>(bit)] : nullptr;
}

// Collects the ticked boxes into bits: On-line and Chatter Filter of an Input object give 1 + 32 =
// 33. A bit without a box comes out as 0, whatever the stored quality had there.
int CKTEditDNPObject::FlagBits() const {
    int bits = 0;
    for (size_t bit = 0; bit < m_flags.size(); ++bit)
        if (m_flags[bit] && m_flags[bit]->isChecked()) bits |= 1 << bit;
    return bits;
}

// Rebuilds the value field for a relay type. It needs m_valueList to exist already and starts from
// m_data, so text typed for another type is dropped on a change of type.
void CKTEditDNPObject::OnTypeChanged(int type) {
    m_valueList->clear();
    // This type has no fixed list of values: the field becomes free text that starts with the
    // stored control octet in hex.
    if (type == dnp3::kOtherRelay) {
        m_valueList->setEditable(true);
        m_valueList->setEnabled(true);
        m_valueList->setEditText(ToQString(HexOctet(m_data.control.control)));
        return;
    }
    m_valueList->setEditable(false);
    if (m_protocol && type >= 0) {
        // A throwaway exchange whose only purpose is to hand the type to ControlParamText. The
        // protocol is asked for the texts of values 0 and 1, and an empty answer adds no entry.
        CKTExchangeDNP probe;
        probe.Control().type = type;
        for (int i = 0; i < 2; ++i) {
            const CString text = m_protocol->ControlParamText(i, ComponentList(), &probe);
            if (!text.IsEmpty()) m_valueList->addItem(ToQString(text));
        }
    }
    // Without a protocol, a type or any text the list stays empty and disabled, and accept then
    // stores the value 0.
    m_valueList->setEnabled(m_valueList->count() > 0);
    if (m_valueList->count() > 0) {
        // The stored value is used as the list position. A value outside the list, such as 5 with
        // two entries, selects the first one.
        const LONGLONG index = m_data.value.GetInt64();
        m_valueList->setCurrentIndex(index >= 0 && index < m_valueList->count() ? static_cast<int>(index) : 0);
    }
}

// Every field is read into a copy, and m_data is replaced only once all of them have passed. A
// refused field leaves the dialog open with m_data as it was.
void CKTEditDNPObject::accept() {
    // Warns and moves the focus to the field at fault; the caller must still return to keep the
    // dialog open.
    auto refuse = [this](QWidget* field, UINT id = exchange_strings::kInvalidDataValue) {
        Warn(this, id);
        field->setFocus();
    };
    // An unsigned field no wider than max.
    auto readUnsigned = [&](QLineEdit* edit, LONGLONG max, LONGLONG& number) {
        if (!ParseNumber(Trimmed(Text(edit)), number) || number < 0 || number > max) {
            refuse(edit);
            return false;
        }
        return true;
    };
    Data result = m_data;
    if (m_kind == DnpObjectEditor::Control) {
        const int type = m_type->currentIndex();
        if (type == dnp3::kOtherRelay) {
            LONGLONG code = 0;
            // The one octet typed here goes to two places, the block's control code and the
            // object's value.
            if (!ParseNumber(Trimmed(FromQString(m_valueList->currentText())), code) || code < 0 || code > 255) {
                refuse(m_valueList);
                return;
            }
            result.control.control = static_cast<BYTE>(code);
            result.value = Int32(code);
        } else {
            // With no entry chosen the index is -1, which is stored as 0.
            result.value = Int32(std::max(0, m_valueList->currentIndex()));
        }
        LONGLONG count = 0, on = 0, off = 0, status = 0;
        // The count and the status must fit one octet and the two times 32 bits. The chain stops
        // at the first bad field, so the user gets one warning at a time.
        if (!readUnsigned(m_count, 0xFF, count) || !readUnsigned(m_onTime, 0xFFFFFFFFLL, on) ||
            !readUnsigned(m_offTime, 0xFFFFFFFFLL, off) || !readUnsigned(m_status, 0xFF, status))
            return;
        // Nothing chosen keeps the block's type.
        if (type >= 0) result.control.type = type;
        result.control.count = static_cast<BYTE>(count);
        result.control.onTime = static_cast<DWORD>(on);
        result.control.offTime = static_cast<DWORD>(off);
        result.control.status = static_cast<BYTE>(status);
        m_data = result;
        QDialog::accept();
        return;
    }
    const CString valueText = Trimmed(Text(m_value));
    if (valueText.IsEmpty() || !ParseValueText(valueText, result.value)) return refuse(m_value);
    if (m_increment) {
        const CString text = Trimmed(Text(m_increment));
        const bool mask = m_kind == DnpObjectEditor::Input;
        // A mask may not start with a minus sign, while an increment may. The test for empty text
        // comes first because GetAt(0) needs a character to look at.
        if (text.IsEmpty() || (mask && text.GetAt(0) == '-') || !ParseValueText(text, result.increment))
            return refuse(m_increment);
    }
    // The status is kept in the control block even though this kind edits nothing else of that
    // block.
    if (m_kind == DnpObjectEditor::AnalogOutput) {
        LONGLONG status = 0;
        if (!readUnsigned(m_status, 0xFF, status)) return;
        result.control.status = static_cast<BYTE>(status);
    }
    // Only the kinds that show quality boxes write the quality back. For the others FlagBits would
    // return 0 and wipe the stored bits.
    if (m_kind == DnpObjectEditor::Input || m_kind == DnpObjectEditor::Default ||
        m_kind == DnpObjectEditor::AnalogStatic)
        result.quality = FlagBits();
    m_data = result;
    QDialog::accept();
}

// ---- CKTEditDNPQualifierList -----------------------------------------------------------

CKTEditDNPQualifierList::CKTEditDNPQualifierList(const LongVector& points, QWidget* parent)
    : QDialog(parent), m_points(points) {
    // m_points is the data and the grid only displays it. The buttons and cell edits change
    // m_points first and then call Fill.
    setWindowTitle("List of Points");
    auto* layout = new QVBoxLayout(this);
    m_grid = new QTableWidget(0, 1, this);
    m_grid->setObjectName("points");
    m_grid->setHorizontalHeaderLabels({ToQString(CStringTable::Load(kPointHeader))});
    m_grid->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_grid);
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton("Add", this);
    auto* remove = new QPushButton("Delete", this);
    auto* removeAll = new QPushButton("Delete All", this);
    for (QPushButton* b : {add, remove, removeAll}) buttons->addWidget(b);
    layout->addLayout(buttons);
    AddOkCancel(this, layout);
    connect(add, &QPushButton::clicked, this, &CKTEditDNPQualifierList::OnAdd);
    connect(remove, &QPushButton::clicked, this, &CKTEditDNPQualifierList::OnDelete);
    connect(removeAll, &QPushButton::clicked, this, &CKTEditDNPQualifierList::OnDeleteAll);
    connect(m_grid, &QTableWidget::itemChanged, this, &CKTEditDNPQualifierList::OnCellChanged);
    Fill();
    if (!m_points.empty()) m_grid->setCurrentCell(0, 0);
}

// Setting a cell item makes the table emit itemChanged; without m_filling, OnCellChanged would run
// for every cell and call Fill again.
void CKTEditDNPQualifierList::Fill() {
    m_filling = true;
    m_grid->setRowCount(static_cast<int>(m_points.size()));
    for (size_t i = 0; i < m_points.size(); ++i)
        m_grid->setItem(static_cast<int>(i), 0, new QTableWidgetItem(ToQString(Decimal(m_points[i]))));
    m_filling = false;
}

// Inserts below the current row, or at the end when there is none, with the number after its
// predecessor. With 4 and 9 in the list and the first row current, the result is 4, 5, 9.
void CKTEditDNPQualifierList::OnAdd() {
    const int current = m_grid->currentRow();
    const int at = current >= 0 ? current + 1 : static_cast<int>(m_points.size());
    // An empty list has no predecessor and starts at point 0.
    const LONG value = at > 0 ? m_points[static_cast<size_t>(at - 1)] + 1 : 0;
    m_points.insert(m_points.begin() + at, value);
    Fill();
    m_grid->setCurrentCell(at, 0);
}

// Deletes the current row, or the last one when no row is current; an empty list is left alone.
void CKTEditDNPQualifierList::OnDelete() {
    if (m_points.empty()) return;
    const int current = m_grid->currentRow();
    const int at = current >= 0 ? current : static_cast<int>(m_points.size()) - 1;
    m_points.erase(m_points.begin() + at);
    Fill();
    // Selects the row that moved up into the gap, or the new last row when the last one was
    // deleted, so that repeated deletes keep working.
    if (!m_points.empty()) m_grid->setCurrentCell(std::min(at, static_cast<int>(m_points.size()) - 1), 0);
}

void CKTEditDNPQualifierList::OnDeleteAll() {
    m_points.clear();
    Fill();
}

// Takes a typed point number from 0 to 0xFFFFFFFF into m_points. The row is fetched up front
// because Fill replaces the cell items, and item must not be used after it.
void CKTEditDNPQualifierList::OnCellChanged(QTableWidgetItem* item) {
    if (m_filling) return;
    const int row = item->row();
    LONGLONG number = 0;
    if (row < static_cast<int>(m_points.size())) {
        if (ParseNumber(Trimmed(FromQString(item->text())), number) && number >= 0 && number <= 0xFFFFFFFFLL) {
            m_points[static_cast<size_t>(row)] = static_cast<LONG>(number);
        } else {
            Warn(this, exchange_strings::kInvalidDataValue);
        }
    }
    // Runs for good and bad input alike: a refused text gives way to the stored number, and an
    // accepted one is shown again in decimal.
    Fill();
}

// ---- CKTEditDNPQualifier ---------------------------------------------------------------

CKTEditDNPQualifier::CKTEditDNPQualifier(LONG qualifier, LONG range1, LONG range2, const LongVector& points,
                                         QWidget* parent)
    : QDialog(parent), m_qualifier(qualifier), m_range1(range1), m_range2(range2), m_points(points) {
    // The members start as the stored qualifier, ranges and points. SetChoice and the handlers
    // change them while the user works, so the caller may take them only after OK.
    setWindowTitle("Qualifier Setup");
    auto* layout = new QVBoxLayout(this);
    // A button's position here is its choice number, which must agree with the constants in
    // dnp_qualifier: SetChoice uses those constants as indexes into m_choices.
    for (const char* caption : {"All Points", "Range of Points", "Count of Points", "List of Points", "One Point"}) {
        auto* radio = new QRadioButton(caption, this);
        const int choice = static_cast<int>(m_choices.size());
        m_choices.push_back(radio);
        layout->addWidget(radio);
        // clicked comes from the user only. SetChoice ticks the button itself, and a signal such
        // as toggled would make it call itself again.
        connect(radio, &QRadioButton::clicked, this, [this, choice] { SetChoice(choice); });
    }
    m_listButton = new QPushButton("Edit List of Points", this);
    layout->addWidget(m_listButton);
    connect(m_listButton, &QPushButton::clicked, this, &CKTEditDNPQualifier::OnEditList);
    auto* form = new QFormLayout;
    m_range1Label = new QLabel(this);
    m_range2Label = new QLabel(this);
    m_range1Edit = new QLineEdit(ToQString(Decimal(range1)), this);
    m_range2Edit = new QLineEdit(ToQString(Decimal(range2)), this);
    m_range1Edit->setObjectName("range1");
    m_range2Edit->setObjectName("range2");
    form->addRow(m_range1Label, m_range1Edit);
    form->addRow(m_range2Label, m_range2Edit);
    layout->addLayout(form);
    AddOkCancel(this, layout);
    // textEdited is not emitted by setText or clear, so SetChoice can rewrite the fields without
    // OnRangeEdited changing the stored ranges.
    connect(m_range1Edit, &QLineEdit::textEdited, this, [this](const QString& t) { OnRangeEdited(1, t); });
    connect(m_range2Edit, &QLineEdit::textEdited, this, [this](const QString& t) { OnRangeEdited(2, t); });

    // Wide enough for the whole title beside the window's buttons.
    QFont titleFont = font();
    titleFont.setBold(true);
    setMinimumWidth(std::max(sizeHint().width(), QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + 160));

    const int choice = dnp_qualifier::InitialChoice(qualifier, range1);
    if (choice == dnp_qualifier::kListOfPoints) {
        // A list never grows past what the widest list qualifier can carry in
        // one row, whatever a damaged record claims.
        const LONG wanted = std::clamp<LONG>(m_range1, 0, 0xFFFF);
        // Makes the list as long as range1 says: a range1 of 3 with the single point 7 gives 7, 0,
        // 0, and surplus points are cut off.
        m_points.resize(static_cast<size_t>(wanted), 0);
    }
    // Comes last because it fills, enables and labels the widgets created above.
    SetChoice(choice);
}

void CKTEditDNPQualifier::SetChoice(int choice) {
    using namespace dnp_qualifier;
    // Sets up the captions, contents and enabled state of the fields for one choice. The enabled
    // state has a second use: accept checks just those range fields that are enabled.
    m_choice = choice;
    m_choices[static_cast<size_t>(choice)]->setChecked(true);
    const char* label1 = "";
    const char* label2 = "";
    bool edit1 = false, edit2 = false;
    switch (choice) {
    case kAllPoints:
        // Clears the fields but not m_range1 and m_range2, so the earlier numbers remain in the
        // members.
        m_range1Edit->clear();
        m_range2Edit->clear();
        break;
    case kRangeOfPoints:
        label1 = "Starting Point";
        label2 = "Ending Point";
        edit1 = edit2 = true;
        break;
    case kCountOfPoints:
        label1 = "Number of Points";
        m_range2Edit->clear();
        edit1 = true;
        break;
    case kListOfPoints:
        label1 = "Number of Points";
        // For a list the count follows from the points. The field shows it but stays disabled; the
        // list dialog is the way to change it.
        m_range1 = static_cast<LONG>(m_points.size());
        m_range1Edit->setText(ToQString(Decimal(m_range1)));
        m_range2Edit->clear();
        break;
    case kOnePoint:
        label1 = "Point";
        // Only the first point is kept: a list of 7 and 9 becomes 7, and going back to List of
        // Points does not bring 9 back.
        if (m_points.size() > 1) m_points.erase(m_points.begin() + 1, m_points.end());
        if (m_points.empty()) {
            m_range1Edit->clear();
        } else {
            // In this choice m_range1 holds the point number and not a count; accept turns it back
            // into a count of 1.
            m_range1 = m_points.front();
            m_range1Edit->setText(ToQString(Decimal(m_range1)));
        }
        m_range2Edit->clear();
        edit1 = true;
        break;
    default: break;
    }
    m_range1Label->setText(label1);
    m_range2Label->setText(label2);
    m_range1Edit->setEnabled(edit1);
    m_range2Edit->setEnabled(edit2);
    m_listButton->setEnabled(choice == kListOfPoints);
    if (edit1) m_range1Edit->setFocus();
}

// Runs at each keystroke, so an empty field passes silently while the user is still typing. Text
// that cannot be read warns at once and leaves the member unchanged.
void CKTEditDNPQualifier::OnRangeEdited(int which, const QString& qtext) {
    CString text = FromQString(qtext);
    text.TrimLeft();
    if (text.IsEmpty()) return;
    if (text.GetAt(0) == '-') return Warn(this, kPositiveInteger);
    LONGLONG number = 0;
    if (!ParseNumber(text, number)) return Warn(this, exchange_strings::kInvalidDataValue);
    (which == 1 ? m_range1 : m_range2) = static_cast<LONG>(number);
}

// The final check of a range field at OK, where unlike in OnRangeEdited an empty field is an
// error. On failure value is left unchanged and the field gets the focus.
bool CKTEditDNPQualifier::CheckRange(QLineEdit* edit, LONG& value) {
    CString text = Text(edit);
    text.TrimLeft();
    UINT problem = 0;
    LONGLONG number = 0;
    // The order of the tests picks the message: empty text first, because GetAt needs a character,
    // then the minus sign, so that -5 is reported as not positive and not as unreadable.
    if (text.IsEmpty())
        problem = kMissingValues;
    else if (text.GetAt(0) == '-')
        problem = kPositiveInteger;
    else if (!ParseNumber(text, number) || number > 0xFFFFFFFFLL)
        problem = exchange_strings::kInvalidDataValue;
    if (problem) {
        Warn(this, problem);
        edit->setFocus();
        return false;
    }
    value = static_cast<LONG>(number);
    return true;
}

// The list dialog edits a copy of the points. Cancel, or OK with an equal list, changes nothing
// here.
void CKTEditDNPQualifier::OnEditList() {
    CKTEditDNPQualifierList list(m_points, this);
    if (RunExchangeDialog(list) != QDialog::Accepted || list.Points() == m_points) return;
    m_points = list.Points();
    m_range1 = static_cast<LONG>(m_points.size());
    m_range1Edit->setText(ToQString(Decimal(m_range1)));
}

void CKTEditDNPQualifier::accept() {
    using namespace dnp_qualifier;
    // Disabled fields are skipped because they may be blank or show a number that was derived from
    // the list.
    if (m_range1Edit->isEnabled() && !CheckRange(m_range1Edit, m_range1)) return;
    if (m_range2Edit->isEnabled() && !CheckRange(m_range2Edit, m_range2)) return;
    switch (m_choice) {
    // The user never types the qualifier; it follows from the numbers. Points 0 to 299, for
    // example, give 0x01.
    case kRangeOfPoints: m_qualifier = StartStop(m_range1, m_range2); break;
    case kCountOfPoints: m_qualifier = Count(m_range1); break;
    case kListOfPoints:
        m_range1 = static_cast<LONG>(m_points.size());
        m_qualifier = IndexList(m_points);
        break;
    case kOnePoint:
        // The qualifier must be worked out before m_range1 is overwritten, as it still holds the
        // point number here. Point 300 gives qualifier 0x28, the list holding 300 and a range1 of
        // 1, which InitialChoice reads back as One Point.
        m_qualifier = OnePoint(m_range1);
        m_points.assign(1, m_range1);
        m_range1 = 1;
        break;
    // All Points. The range members keep their previous numbers; the grid shows dashes for them
    // with this qualifier.
    default: m_qualifier = 0x06; break;
    }
    QDialog::accept();
}

// ---- CKTEditExchParamDNP ---------------------------------------------------------------

CKTEditExchParamDNP::CKTEditExchParamDNP(const dnp3::DnpExchangeProperties& props, const ComponentList& components,
                                         CProtocol* protocol, QWidget* parent)
    : QDialog(parent), m_props(props), m_components(components), m_protocol(protocol) {
    // Some controls write to m_props as soon as they change, such as the functions and the grid
    // cells, while the header, the addresses and the check boxes are read in accept. Cancel still
    // discards everything, since m_props is a copy.
    setWindowTitle("Edit Exchange Properties");
    auto* layout = new QVBoxLayout(this);
    const ExchangeHeaderControls header =
        AddExchangeHeader(*this, *layout, props.name, props.frequency, props.display, props.event, props.transmit);
    m_name = header.name;
    m_frequency = header.frequency;
    m_display = header.display;
    m_event = header.event;
    m_transmit = header.transmit;

    auto* link = new QGroupBox("Data Link Layer", this);
    auto* linkForm = new QFormLayout(link);
    m_linkFunction = new QComboBox(link);
    m_linkFunction->setObjectName("linkFunction");
    m_linkFunction->setEditable(true);
    // Typed text must not become a list entry; it is interpreted by OnLinkFunctionTyped instead.
    m_linkFunction->setInsertPolicy(QComboBox::NoInsert);
    m_prm = new QCheckBox("PRM", link);
    m_fcv = new QCheckBox(link);
    m_prm->setChecked(props.primary);
    m_fcv->setChecked(props.frameCountValid);
    // One check box and one property serve both directions, with the caption following PRM.
    m_fcv->setText(props.primary ? "FCV" : "DFC");
    auto* bits = new QHBoxLayout;
    bits->addWidget(m_prm);
    bits->addWidget(m_fcv);
    // The second argument is the component whose number base formats the address: 1 for the source
    // and 0 for the destination.
    m_source = new QLineEdit(ToQString(AddressText(props.source, 1)), link);
    m_destination = new QLineEdit(ToQString(AddressText(props.destination, 0)), link);
    m_source->setObjectName("source");
    m_destination->setObjectName("destination");
    linkForm->addRow("Function", m_linkFunction);
    linkForm->addRow(bits);
    linkForm->addRow("Source Address", m_source);
    linkForm->addRow("Destination Address", m_destination);
    layout->addWidget(link);

    auto* app = new QGroupBox("Application Layer", this);
    auto* appForm = new QFormLayout(app);
    m_appFunction = new QComboBox(app);
    m_appFunction->setObjectName("applicationFunction");
    m_appFunction->setEditable(true);
    m_appFunction->setInsertPolicy(QComboBox::NoInsert);
    m_confirm = new QCheckBox("Application Confirm", app);
    m_confirm->setChecked(props.applicationConfirm);
    appForm->addRow("Function", m_appFunction);
    appForm->addRow(m_confirm);
    layout->addWidget(app);

    layout->addWidget(new QLabel("Properties", this));
    m_grid = new QTableWidget(0, 5, this);
    m_grid->setObjectName("objects");
    m_grid->setHorizontalHeaderLabels({"Object", "Variation", "Qualifier", "Range 1", "Range 2"});
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_grid->setMinimumWidth(560);
    // A view does not take ownership of its delegate, so the grid is passed as the parent, which
    // deletes it. The row is checked against the object list before it is used as an index.
    m_grid->setItemDelegate(new ChoiceDelegate(
        [this](const QModelIndex& index) {
            const auto row = static_cast<size_t>(index.row());
            if (index.column() == kObjectColumn) return DnpGroupChoices();
            if (index.column() == kVariationColumn && row < m_props.objects.size())
                return DnpVariationChoices(m_props.objects[row]);
            return QStringList();
        },
        m_grid));
    layout->addWidget(m_grid);
    auto* buttons = new QHBoxLayout;
    auto* objectProps = new QPushButton("Object Properties", this);
    auto* qualifier = new QPushButton("Qualifier Setup", this);
    auto* addRow = new QPushButton("Add Row", this);
    auto* deleteRow = new QPushButton("Delete Row", this);
    for (QPushButton* b : {objectProps, qualifier, addRow, deleteRow}) buttons->addWidget(b);
    layout->addLayout(buttons);
    AddOkCancel(this, layout);

    // Filling an empty combo box selects its first entry and shows its text, so each Show call
    // must follow its Fill call to put the stored function back. All this happens before the
    // connections below, so loading triggers no handler.
    FillLinkFunctions();
    ShowLinkFunction();
    FillApplicationFunctions();
    ShowApplicationFunction();
    FillGrid();
    if (m_grid->rowCount() > 0) SelectRow(0);

    // activated reports a choice by the user and not a change made by code. The code comes from
    // the item data because positions differ from codes: the sixth primary entry has index 5 and
    // code 9.
    connect(m_linkFunction, &QComboBox::activated, this,
            [this](int index) { OnLinkFunctionChosen(m_linkFunction->itemData(index).toInt()); });
    // Emitted on Enter and when the field loses the focus, and accept calls the same handler once
    // more. It must therefore do no harm when nothing has changed.
    connect(m_linkFunction->lineEdit(), &QLineEdit::editingFinished, this, [this] { OnLinkFunctionTyped(); });
    connect(m_appFunction, &QComboBox::activated, this,
            [this](int index) { m_props.applicationFunction = m_appFunction->itemData(index).toInt(); });
    connect(m_appFunction->lineEdit(), &QLineEdit::editingFinished, this, [this] { OnApplicationFunctionTyped(); });
    connect(m_prm, &QCheckBox::clicked, this, [this] { OnPrmToggled(); });
    connect(objectProps, &QPushButton::clicked, this, [this] { OnObjectProperties(); });
    connect(qualifier, &QPushButton::clicked, this, [this] { OnQualifierSetup(); });
    connect(addRow, &QPushButton::clicked, this, &CKTEditExchParamDNP::OnAddRow);
    connect(deleteRow, &QPushButton::clicked, this, &CKTEditExchParamDNP::OnDeleteRow);
    connect(m_grid, &QTableWidget::itemChanged, this, &CKTEditExchParamDNP::OnItemChanged);
    connect(m_grid, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        SelectRow(row);
        OnObjectProperties();
    });
}

CString CKTEditExchParamDNP::AddressText(LONG address, int component) const {
    // The star stands for an address that is not set, and ReadAddress turns it back into NOT_SET.
    // If the component list is too short, the base is 1.
    if (address == NOT_SET) return "*";
    const int base =
        component < static_cast<int>(m_components.size()) ? m_components[static_cast<size_t>(component)].m_base : 1;
    return FormatDisplayValue(Int32(address), base, 0, 0, 0, TRUE);
}

// Callers pass the state of the PRM box, so the box must be up to date before the list is filled
// or a typed caption is looked up.
const std::vector<Caption>& LinkTable(bool primary) { return primary ? kPrimaryFunctions : kSecondaryFunctions; }

void CKTEditExchParamDNP::FillLinkFunctions() {
    m_linkFunction->clear();
    for (const Caption& c : LinkTable(m_prm->isChecked())) m_linkFunction->addItem(c.text, c.code);
}

// A code that the current table does not know is shown as a number, so it is not lost when PRM
// switches the table.
void CKTEditExchParamDNP::ShowLinkFunction() {
    const char* caption = CaptionOf(LinkTable(m_prm->isChecked()), m_props.linkFunction);
    m_linkFunction->setEditText(caption ? QString(caption) : ToQString(Decimal(m_props.linkFunction)));
}

void CKTEditExchParamDNP::FillApplicationFunctions() {
    m_appFunction->clear();
    for (const Caption& c : kApplicationFunctions) m_appFunction->addItem(c.text, c.code);
}

// kNoApplication shows as an empty field. OnApplicationFunctionTyped accepts empty text without a
// change, so the two agree and OK keeps the frame without an application function.
void CKTEditExchParamDNP::ShowApplicationFunction() {
    const LONG code = m_props.applicationFunction;
    const char* caption = CaptionOf(kApplicationFunctions, code);
    m_appFunction->setEditText(code == dnp3::kNoApplication ? QString()
                               : caption                    ? QString(caption)
                                                            : ToQString(Decimal(code)));
}

// Removes the application function, the confirm tick and all rows. Within the dialog this cannot
// be undone; only Cancel keeps the exchange's objects.
void CKTEditExchParamDNP::ClearApplicationLayer() {
    m_props.applicationFunction = dnp3::kNoApplication;
    m_confirm->setChecked(false);
    ShowApplicationFunction();
    // A frame without an application layer carries no objects: the rows go
    // with the grid, so the two stay in step.
    for (LongVector* list :
         {&m_props.objects, &m_props.variations, &m_props.qualifiers, &m_props.ranges1, &m_props.ranges2})
        list->clear();
    m_props.values.clear();
    m_props.increments.clear();
    m_props.qualities.clear();
    m_props.indexes.clear();
    FillGrid();
}

// Applies a link function and what depends on it. FCV is ticked for codes 2 and 3 and unticked for
// the others, though the user can still change the box before OK.
void CKTEditExchParamDNP::OnLinkFunctionChosen(LONG code) {
    m_props.linkFunction = code;
    m_props.frameCountValid = code == 2 || code == 3;
    m_fcv->setChecked(m_props.frameCountValid);
    // Functions 3 and 4 are the ones that carry user data, so the application layer stays. Any
    // other code removes it.
    if (code == 3 || code == 4) return;
    ShowLinkFunction();
    ClearApplicationLayer();
}

bool CKTEditExchParamDNP::OnLinkFunctionTyped() {
    const CString text = Trimmed(FromQString(m_linkFunction->currentText()));
    if (text.IsEmpty()) return true;
    // A caption is tried first and then a number from 0 to 15. Empty text counts as fine and
    // leaves the stored function as it was.
    int code = CodeOf(LinkTable(m_prm->isChecked()), text);
    LONGLONG number = 0;
    if (code < 0 && ParseNumber(text, number) && number >= 0 && number <= 15) code = static_cast<int>(number);
    if (code < 0) {
        Warn(this, exchange_strings::kInvalidDataValue);
        m_linkFunction->setFocus();
        return false;
    }
    // Without this comparison, merely leaving the field or pressing OK would run
    // OnLinkFunctionChosen again, which resets the FCV box and, for codes other than 3 and 4,
    // wipes the rows.
    if (code != m_props.linkFunction) OnLinkFunctionChosen(code);
    return true;
}

// The link function's number survives the switch and only its meaning changes: code 0 goes from
// "Reset Link (Confirm)" to "Ack", and code 4 shows as "4" because the secondary table lacks it.
// The objects do not survive, even when PRM is toggled straight back.
void CKTEditExchParamDNP::OnPrmToggled() {
    m_props.primary = m_prm->isChecked();
    m_fcv->setText(m_props.primary ? "FCV" : "DFC");
    FillLinkFunctions();
    ShowLinkFunction();
    if (m_props.primary) {
        m_fcv->setChecked(false);
        m_props.frameCountValid = FALSE;
    }
    ClearApplicationLayer();
}

// Like OnLinkFunctionTyped, but with numbers up to 255 and no effect on the rows, so storing the
// same code again needs no comparison.
bool CKTEditExchParamDNP::OnApplicationFunctionTyped() {
    const CString text = Trimmed(FromQString(m_appFunction->currentText()));
    if (text.IsEmpty()) return true;
    int code = CodeOf(kApplicationFunctions, text);
    LONGLONG number = 0;
    if (code < 0 && ParseNumber(text, number) && number >= 0 && number <= 255) code = static_cast<int>(number);
    if (code < 0) {
        Warn(this, exchange_strings::kInvalidDataValue);
        m_appFunction->setFocus();
        return false;
    }
    m_props.applicationFunction = code;
    return true;
}

void CKTEditExchParamDNP::FillRow(int row) {
    const auto r = static_cast<size_t>(row);
    const LONG q = m_props.qualifiers[r];
    // The low four bits of the qualifier say which range fields exist. Code 6 has none, codes 0 to
    // 5 and 11 have both, and the others have only the first. So 0x17, with code 7, shows its
    // count and a dash. SetCellText uses the same rule, and the two must stay in step.
    const LONG code = q & 0x0F;
    CString range1 = Decimal(m_props.ranges1[r]);
    CString range2 = Decimal(m_props.ranges2[r]);
    if (code == 6) range1 = "-";
    if (code > 5 && code != 11) range2 = "-";
    const CString texts[] = {GroupText(m_props.objects[r]), VariationText(m_props.objects[r], m_props.variations[r]),
                             HexOctet(q), range1, range2};
    // FillGrid calls this with m_filling already set. Restoring the old value, instead of writing
    // false, keeps the guard up for the remaining rows.
    const bool filling = m_filling;
    m_filling = true;
    for (int c = 0; c < 5; ++c) m_grid->setItem(row, c, new QTableWidgetItem(ToQString(texts[c])));
    m_filling = filling;
}

void CKTEditExchParamDNP::FillGrid() {
    // The shortest of the five lists sets the number of rows, so lists of unequal length are never
    // indexed past their end.
    const size_t rows = std::min({m_props.objects.size(), m_props.variations.size(), m_props.qualifiers.size(),
                                  m_props.ranges1.size(), m_props.ranges2.size()});
    m_filling = true;
    m_grid->setRowCount(static_cast<int>(rows));
    for (int r = 0; r < static_cast<int>(rows); ++r) FillRow(r);
    m_filling = false;
}

// Values, increments, qualities and indexes may be shorter than the grid. They are padded with
// zeros and empty lists before a row is indexed or inserted; the five lists behind the grid
// columns are not touched.
void CKTEditExchParamDNP::ExtendRowLists(int rows) {
    const auto n = static_cast<size_t>(rows);
    EnsureSize(m_props.values, n, Int32(0));
    EnsureSize(m_props.increments, n, Int32(0));
    EnsureSize(m_props.qualities, n, LONG{0});
    EnsureSize(m_props.indexes, n, LongVector());
}

void CKTEditExchParamDNP::OnItemChanged(QTableWidgetItem* item) {
    if (m_filling) return;
    SetCellText(item->row(), item->column(), FromQString(item->text()));
}

// Checks one edited cell, stores it and redraws the row. It returns false, after a warning, when
// the text is refused, and also for a row that does not exist.
bool CKTEditExchParamDNP::SetCellText(int row, int column, const CString& cellText) {
    if (row < 0 || row >= m_grid->rowCount()) return false;
    const auto r = static_cast<size_t>(row);
    CString text = Trimmed(cellText);
    UINT problem = 0;
    LONGLONG number = 0;
    // The code in the low four bits selects the kind of range and the prefix bits the index size:
    // 0x17 splits into code 7 and prefix 0x10.
    const LONG q = m_props.qualifiers[r];
    const LONG code = q & 0x0F;
    const LONG prefix = q & 0x70;
    const bool dash = text == "-";
    if (column == kObjectColumn || column == kVariationColumn) {
        // Cuts a drop-down text such as "5:Short Floating Point" down to its number; a bare number
        // passes unchanged.
        const int colon = text.Find(':');
        if (colon >= 0) text = Trimmed(text.Left(colon));
    }
    if (!dash && !ParseNumber(text, number)) {
        problem = exchange_strings::kInvalidDataValue;
    } else if (column <= kQualifierColumn) {
        if (dash || number < 0 || number > 255) {
            problem = dash ? UINT{exchange_strings::kInvalidDataValue} : UINT{kOctetRange};
        } else if (column == kObjectColumn) {
            // Variations belong to their group, so a new group starts at variation 0. Entering the
            // same group again keeps the variation.
            if (m_props.objects[r] != number) {
                m_props.objects[r] = static_cast<LONG>(number);
                m_props.variations[r] = 0;
            }
        } else if (column == kVariationColumn) {
            m_props.variations[r] = static_cast<LONG>(number);
        } else {
            // A typed qualifier is stored as it is. The range numbers and the point list of the
            // row are not adjusted to it.
            m_props.qualifiers[r] = static_cast<LONG>(number);
        }
    } else {
        // A range field: the qualifier follows the numbers, or the edit is refused.
        const bool first = column == kRange1Column;
        // Whether this qualifier has the edited range field; FillRow shows a dash where it has
        // not. A dash left in such a field is accepted and changes nothing.
        const bool used = code != 6 && (first || code <= 5 || code == 11);
        if (dash) {
            if (used) problem = exchange_strings::kInvalidDataValue;
        } else if (!used) {
            problem = kRangeNotUsed;
        } else if (number < 0) {
            problem = kPositiveInteger;
        } else if (number > 0xFFFFFFFFLL) {
            problem = exchange_strings::kInvalidDataValue;
        } else if ((code >= 7 && code <= 9) && prefix != 0) {
            // The count of an index list is the length of its list.
            if (number != m_props.ranges1[r]) problem = kListRangeFixed;
        } else if (code == 11 && first && number > 255) {
            // With code 11 the first range must fit one octet; the second may take up to 32 bits.
            problem = kOctetRange;
        } else {
            (first ? m_props.ranges1[r] : m_props.ranges2[r]) = static_cast<LONG>(number);
            const LONG r1 = m_props.ranges1[r], r2 = m_props.ranges2[r];
            // Fits the width to the new numbers while keeping the prefix. With qualifier 0x00 and
            // a range starting at 0, typing 300 as the end gives 0x01, and typing 20 again returns
            // it to 0x00.
            if (code <= 2) m_props.qualifiers[r] = prefix | dnp_qualifier::StartStop(r1, r2);
            // Codes 3 to 5 are the same three widths moved up by 3, so qualifier 0x03 with an end
            // of 300 becomes 0x04.
            if (code >= 3 && code <= 5) m_props.qualifiers[r] = prefix | (3 + dnp_qualifier::StartStop(r1, r2));
            // No prefix is added, because counts with a prefix were caught by the branch above.
            // Typing 256 under 0x07 gives 0x08.
            if (code >= 7 && code <= 9) m_props.qualifiers[r] = dnp_qualifier::Count(r1);
        }
    }
    if (problem) Warn(this, problem);
    // Redraws in both cases: a refused text is replaced by the stored one, and an accepted edit
    // may have changed the variation or qualifier cell as well.
    FillRow(row);
    return problem == 0;
}

int CKTEditExchParamDNP::CurrentRow() const { return m_grid->currentRow(); }

void CKTEditExchParamDNP::SelectRow(int row) {
    if (row < 0 || row >= m_grid->rowCount()) return;
    m_grid->clearSelection();
    m_grid->setCurrentCell(row, 0);
    m_grid->selectRow(row);
}

// Opens the dialog for the current row's object. False means that no row is current, that the
// group has no editor, or that the user cancelled.
bool CKTEditExchParamDNP::OnObjectProperties() {
    const int row = CurrentRow();
    if (row < 0) return false;
    const auto r = static_cast<size_t>(row);
    const DnpObjectEditor kind = ObjectEditorFor(m_props.objects[r], m_props.variations[r]);
    if (kind == DnpObjectEditor::None) return false;
    // Must come before the four lists are indexed, since they may end before this row.
    ExtendRowLists(row + 1);
    // Value, increment and quality belong to the row, but there is a single control block for the
    // whole exchange. Editing it from one control row changes what the other control rows show.
    CKTEditDNPObject::Data data{m_props.values[r], m_props.increments[r], m_props.qualities[r], m_props.control};
    CKTEditDNPObject editor(kind, data, m_protocol, this);
    if (RunExchangeDialog(editor) != QDialog::Accepted) return false;
    const CKTEditDNPObject::Data& result = editor.Result();
    m_props.values[r] = result.value;
    m_props.increments[r] = result.increment;
    m_props.qualities[r] = result.quality;
    m_props.control = result.control;
    return true;
}

bool CKTEditExchParamDNP::OnQualifierSetup() {
    const int row = CurrentRow();
    if (row < 0) return false;
    const auto r = static_cast<size_t>(row);
    ExtendRowLists(row + 1);
    CKTEditDNPQualifier editor(m_props.qualifiers[r], m_props.ranges1[r], m_props.ranges2[r], m_props.indexes[r], this);
    if (RunExchangeDialog(editor) != QDialog::Accepted) return false;
    // Qualifier, ranges and points are replaced together because they depend on each other: for a
    // list, range1 is the length of the points.
    m_props.qualifiers[r] = editor.Qualifier();
    m_props.ranges1[r] = editor.Range1();
    m_props.ranges2[r] = editor.Range2();
    m_props.indexes[r] = editor.Points();
    FillRow(row);
    return true;
}

// Inserts a row below the current one, or at the end when there is none. The new row is group 1
// with any variation and qualifier 0x06, which is All Points and needs no range.
void CKTEditExchParamDNP::OnAddRow() {
    const int rows = m_grid->rowCount();
    const int current = CurrentRow();
    const int at = current >= 0 ? current + 1 : rows;
    // Brings the four optional lists up to the row count first, so that inserting at the new
    // position is valid for each of them.
    ExtendRowLists(rows);
    auto put = [at](auto& list, auto value) { list.insert(list.begin() + at, value); };
    // All nine lists must get an entry at the same index. A list left out here would pair its
    // later entries with the wrong objects, and a new per-row list has to be added here, in
    // OnDeleteRow and in ClearApplicationLayer.
    put(m_props.objects, LONG{1});
    put(m_props.variations, LONG{0});
    put(m_props.qualifiers, LONG{0x06});
    put(m_props.ranges1, LONG{0});
    put(m_props.ranges2, LONG{0});
    put(m_props.values, Int32(0));
    put(m_props.increments, Int32(0));
    put(m_props.qualities, LONG{0});
    put(m_props.indexes, LongVector());
    FillGrid();
    SelectRow(at);
}

void CKTEditExchParamDNP::OnDeleteRow() {
    const int rows = m_grid->rowCount();
    if (rows == 0) return;
    const int current = CurrentRow();
    const int at = current >= 0 ? current : rows - 1;
    // The size test is needed because the optional lists are extended only on demand and may have
    // no entry for this row.
    auto drop = [at](auto& list) {
        if (static_cast<int>(list.size()) > at) list.erase(list.begin() + at);
    };
    drop(m_props.objects);
    drop(m_props.variations);
    drop(m_props.qualifiers);
    drop(m_props.ranges1);
    drop(m_props.ranges2);
    drop(m_props.values);
    drop(m_props.increments);
    drop(m_props.qualities);
    drop(m_props.indexes);
    FillGrid();
    // Selects the row that took the deleted one's place, or the last row when the end was deleted.
    if (m_grid->rowCount() > 0) SelectRow(std::min(at, m_grid->rowCount() - 1));
}

// Accepts a star or a number from 0 to 65535. The sign and the upper limit have their own
// messages: -1 gives kAddressPositive and 70000 gives kAddressRange. On failure address is not
// written.
bool CKTEditExchParamDNP::ReadAddress(QLineEdit* edit, LONG& address) {
    const CString text = Trimmed(Text(edit));
    UINT problem = 0;
    LONGLONG number = 0;
    if (text == "*") {
        address = NOT_SET;
        return true;
    }
    if (!ParseNumber(text, number))
        problem = exchange_strings::kInvalidDataValue;
    else if (number < 0)
        problem = kAddressPositive;
    else if (number > 0xFFFF)
        problem = kAddressRange;
    if (problem) {
        Warn(this, problem);
        edit->setFocus();
        return false;
    }
    address = static_cast<LONG>(number);
    return true;
}

void CKTEditExchParamDNP::accept() {
    const CString name = Trimmed(Text(m_name));
    if (name.IsEmpty()) {
        Warn(this, exchange_strings::kMustEnterName);
        m_name->setFocus();
        return;
    }
    CQorTypeData frequency;
    const CString frequencyText = Trimmed(Text(m_frequency));
    if (frequencyText.IsEmpty() || !ParseValueText(frequencyText, frequency)) {
        Warn(this, exchange_strings::kInvalidDataValue);
        m_frequency->setFocus();
        return;
    }
    // The frequency may have been read as a double or as an integer. Zero is accepted; only
    // negative numbers are refused.
    const double seconds =
        frequency.GetType() == TD_DOUBLE ? frequency.GetDouble() : static_cast<double>(frequency.GetInt64());
    if (seconds < 0) {
        Warn(this, exchange_strings::kFrequencyPositive);
        m_frequency->setFocus();
        return;
    }
    // The addresses go into locals first, so a bad destination does not leave a new source behind
    // in m_props.
    LONG source = NOT_SET, destination = NOT_SET;
    if (!ReadAddress(m_source, source) || !ReadAddress(m_destination, destination)) return;
    // Picks up function text that has not been processed yet. A changed link function can clear
    // the rows and the confirm tick, so this must run before m_confirm and the row count are read
    // below.
    if (!OnLinkFunctionTyped() || !OnApplicationFunctionTyped()) return;
    m_props.name = name;
    m_props.frequency = seconds;
    m_props.display = m_display->isChecked();
    m_props.event = m_event->isChecked();
    m_props.transmit = m_transmit->isChecked();
    m_props.applicationConfirm = m_confirm->isChecked();
    m_props.source = source;
    m_props.destination = destination;
    m_props.primary = m_prm->isChecked();
    // Read from the box because a click on it has no handler of its own; a tick set or removed by
    // hand takes effect here.
    m_props.frameCountValid = m_fcv->isChecked();
    // The rows the grid shows are the rows written back.
    const auto rows = static_cast<size_t>(m_grid->rowCount());
    // After this every row in the grid has a value, an increment, a quality and a point list, even
    // if its dialogs were never opened.
    ExtendRowLists(static_cast<int>(rows));
    QDialog::accept();
}
