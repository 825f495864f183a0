/*
 * Lets the user edit an exchange's properties, pick exchanges and element types from lists, and
 * build up an exchange's elements. The properties dialog works on a copy, which the installed edit
 * hook applies to the exchange under the document's lock after OK. The definition dialog changes
 * its element list at once with each button, then rebuilds the tree and selects by element index
 * again. The dialogs and warnings opened here go through RunExchangeDialog and WarnInDialog, so
 * hooks can stand in for the user. Input is checked in the accept() overrides, which keep the
 * dialog open when they refuse.
 */
#include "app/ui/dialogs/exchange_dialogs.h"

#include <cstdlib>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/doc/parlo_vorn_doc.h"
#include "app/ui/dialogs/families/iec_dialogs.h"
#include "app/ui/qt_text.h"
#include "core/keys.h"
#include "engine/protocol/protocol.h"
#include "engine/protocol/protocol_keys.h"
#include "platform/string_table.h"
#include "protocols/iec60870/exchange_iec.h"

namespace {

using namespace exchange_strings;

// The code below reaches these texts by id through Str and QStr, not through this object. Texts
// with %1 or %2 are templates whose places have to be filled after loading.
const CStringTable::Block s_strings{
    {kExchangeName, "Exchange Name"},
    {kFlags, "Flags   "},
    {kFreq, "Freq"},
    {kValue, "Value"},
    {kToRtu, "To RTU"},
    {kFromRtu, "From RTU"},
    {kAnalogPoints, "Analog Points"},
    {kDigitalPoints, "Digital Points"},
    {kPulsePoints, "Pulse Points"},
    {kData, "Data"},
    {kConstant, "Constant"},
    {kAnalogException, "Analog Exception Points"},
    {kDigitalException, "Digital Exception Points"},
    {kPointData, "Point Data"},
    {kPointExceptionData, "Point Exception Data"},
    {kOptional, "Optional"},
    {kFile, "File"},
    {kConstantId, "Constant/ID"},
    {kOptionalId, "Optional/ID"},
    {kNoSecurity, "No Security"},
    {kRepeat, "Repeat"},
    {kUnknownQuantity, "unknown quantity of"},
    {kDecimal, "Decimal"},
    {kOctal, "Octal"},
    {kHex, "Hex"},
    {kBinary, "Binary"},
    {kUnsignedDec, "Unsigned Dec."},
    {kDigitalMcd, "Digital (MCD)"},
    {kAscii, "ASCII"},
    {kOneBitPerPoint, "1 bit per Point"},
    {kTwoBitsPerPoint, "2 bits per Point"},
    {kPercent, "Percent"},
    {kVoltsMa, "Volts/ma"},
    {kRepeatCount, "Repeat Count"},
    {kDefault, "Default"},
    {kEntriesToRepeat, "Entries to Repeat"},
    {kFileName, "File Name:"},
    {kChange, "Change"},
    {kWordsValue, "Words/Value"},
    {kFrequencyPositive, "Frequency must be a positive number"},
    {kPulseException, "Pulse Exception"},
    {kIncrement, "Increment"},
    {kDigitalControl, "Digital Control"},
    {kAnalogControl, "Analog Control"},
    {kPulseControl, "Pulse Control"},
    {kDateAndTime, "Date and Time"},
    {kTimeDelay, "Time Delay"},
    {kAnalogDeadband, "Analog Deadband"},
    {kMustEnterName, "Must enter an Exchange Name"},
    {kLinkedExchange, "%1 is linked to this exchange. You may not delete a linked exchange."},
    {kMcdException, "Digital (MCD) Exception"},
    {kSoeException, "Digital (SOE) Exception"},
    {kToggleMask, "Toggle Mask"},
    {kDeadbandWithPoint, "Analog Deadband with Point"},
    {kOtherProtocol, "The copied exchange belongs to the protocol %1; it cannot be pasted into a document of %2."},
};

CString Str(UINT id) { return CStringTable::Load(id); }
QString QStr(UINT id) { return ToQString(CStringTable::Load(id)); }

// The object is created at the first call, so hooks can be set during static initialisation
// without depending on the order of source files.
ExchangeDialogHooks& Hooks() {
    static ExchangeDialogHooks hooks;
    return hooks;
}

// The '/'-separated parts of a name; runs of '/' count as one separator.
std::vector<CString> NameParts(const CString& name) {
    std::vector<CString> parts;
    CString part;
    // Runs one step past the last character so that the end of the name closes the last part just
    // as a '/' does. "Off//On/" gives "Off" and "On". A name that is empty or holds nothing but
    // '/' gives one empty part, so the result has at least one entry.
    for (int i = 0; i <= name.GetLength(); ++i) {
        const char c = name.GetAt(i);
        if (i < name.GetLength() && c != '/') {
            part += c;
        } else if (!part.IsEmpty() || (i == name.GetLength() && parts.empty())) {
            parts.push_back(part);
            part.Empty();
        }
    }
    return parts;
}

// The drop-down of a '/' component in a grid cell.
QComboBox* CellCombo(QTableWidget* grid, int row) { return qobject_cast<QComboBox*>(grid->cellWidget(row, 0)); }

// QDialog's accept() and reject() are virtual, so OK reaches a dialog's own accept(), which can
// keep the dialog open by returning without calling the base.
void AddButtons(QDialog* dialog, QVBoxLayout* layout) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
}

// ---- element property choices

// clang-format off
const std::vector<FormatChoice> kFormatsA = {{1, kDecimal}, {2, kOctal}, {3, kHex}, {4, kAscii}, {11, kBinary},
                                             {14, kUnsignedDec}};
// OnProperties picks the list by element type: this one for analog points, C for pulses, D for
// digital and MCD points, E for point data and its exceptions, A for the others that have a
// format. The codes are stored in the element as its display format.
const std::vector<FormatChoice> kFormatsB = {{0, kDefault}, {1, kDecimal}, {2, kOctal}, {3, kHex}, {4, kAscii},
                                             {11, kBinary}, {5, kPercent}, {15, kVoltsMa}};
const std::vector<FormatChoice> kFormatsC = {{0, kDefault}, {1, kDecimal}, {2, kOctal}, {3, kHex}, {4, kAscii},
                                             {11, kBinary}, {14, kUnsignedDec}, {5, kPercent}};
const std::vector<FormatChoice> kFormatsD = {{0, kDefault}, {1, kDecimal}, {2, kOctal}, {3, kHex}, {4, kAscii},
                                             {11, kBinary}, {14, kUnsignedDec}, {8, kOneBitPerPoint},
                                             {9, kTwoBitsPerPoint}};
const std::vector<FormatChoice> kFormatsE = {{0, kDefault}, {1, kDecimal}, {2, kOctal}, {3, kHex}, {4, kAscii},
                                             {11, kBinary}, {14, kUnsignedDec}, {8, kOneBitPerPoint},
                                             {9, kTwoBitsPerPoint}, {5, kPercent}, {15, kVoltsMa}};
// clang-format on

CQorTypeData Int32(LONGLONG v) { return CQorTypeData(v, 32, TD_SIGNED); }
CQorTypeData Count(int count) {
    CQorTypeData value = Int32(count);
    return value;
}

// A field that follows the format ignores its own format number. Otherwise a negative number
// selects the default formatting and any other is used as a fixed display format, as the count
// field does with 1 and the toggle mask with 3.
CString FormatField(const CKTExchElemProp::Field& field, int chosenFormat) {
    if (field.followsFormat) {
        // The volts choice is kept as 15 in the element but displayed with 16; the other codes are
        // passed on unchanged.
        const int format = chosenFormat == 15 ? 16 : chosenFormat;
        return FormatDisplayValue(field.value, format, 0, 0, 0, TRUE);
    }
    if (field.format < 0) return FormatDefaultValue(field.value);
    return FormatDisplayValue(field.value, field.format, 0, 0, 0, TRUE);
}

}  // namespace

// Replaces the whole set, so a hook left empty in the new set brings back the normal dialog or
// message box for that case.
void SetExchangeDialogHooks(ExchangeDialogHooks hooks) { Hooks() = std::move(hooks); }

int RunExchangeDialog(QDialog& dialog) {
    // The hook's result stands for that of exec(). A hook that returns Accepted has to have called
    // the dialog's accept() for edited fields to count, since the overrides copy the widgets into
    // their results there.
    if (Hooks().run) return Hooks().run(dialog);
    return dialog.exec();
}

void WarnInDialog(QWidget* parent, const CString& text) {
    if (Hooks().warn) {
        Hooks().warn(parent, text);
        return;
    }
    QMessageBox::warning(parent, "Kestrix", ToQString(text));
}

bool IsSingleChar(const CString& text, char ch) { return text.GetLength() == 1 && text.GetAt(0) == ch; }

bool ExchangeUsesComponent(const CKTExchange& exchange, int i, int valueSpcl, int pointSpcl) {
    // A component counts as used when some element names it by its value bit, or when a data or
    // exception element uses it through one of the special numbers. A special number of 0 switches
    // its test off.
    return exchange.AnyElementHasValueBit(i) || (valueSpcl != 0 && exchange.AnyDataElementAt(valueSpcl, i)) ||
           (pointSpcl != 0 && exchange.AnyExceptionElementAt(pointSpcl, i));
}

CString FormatComponentValue(CProtocol* protocol, const CKTComponent& component, int i, LONG value, int pointSpcl) {
    // The protocol's own notation needs both the attribute bit and a protocol; otherwise the value
    // is shown as a plain number in the component's base.
    if ((component.m_attr & 1) && protocol) {
        PointKey key;
        key.Clear();
        // pointSpcl counts from 1 while i counts from 0. With pointSpcl 3, component 2 is the
        // point number, component 0 the RTU and the rest are group numbers. The point test comes
        // first, so with pointSpcl 1 component 0 is the point number.
        const int part = pointSpcl == i + 1 ? PointKey::PointNumber : i != 0 ? PointKey::GroupNumber : PointKey::Rtu;
        key.Set(part, value);
        return protocol->FormatPointIdPart(key, part, component.m_base);
    }
    return FormatDisplayValue(Int32(value), component.m_base, 0, 0, 0, TRUE);
}

// The installed function returns TRUE only when the exchange was changed. For other than IEC
// exchanges, a cancel or an OK without a difference leaves the document unmodified and the views
// undisturbed.
void InstallExchangeEditor() {
    SetExchangeEditHook([](CKTExchange& exchange, CParloVornDoc* doc) -> BOOL {
        if (!doc) return FALSE;
        // An IEC exchange has a dialog of its own.
        if (auto* iec = dynamic_cast<CKTExchangeIEC*>(&exchange)) return EditIecExchange(*iec, doc);
        // Over the window the command came from.
        CKTEditExchParam dialog(exchange.GetProperties(), exchange, *doc, QApplication::activeWindow());
        if (RunExchangeDialog(dialog) != QDialog::Accepted) return FALSE;
        const ExchangeProperties& result = dialog.Properties();
        if (!exchange.PropertiesDiffer(result)) return FALSE;
        {
            // The lock covers just the change itself. It is released at the end of the block,
            // before the views are told, so their update code does not run with it held.
            CQorCriticalSectionLock lock(doc->GetExchangeLock());
            exchange.ApplyProperties(result);
        }
        HintPayload payload;
        payload.exchange = &exchange;
        doc->UpdateAllViews(nullptr, HINT_EXCHANGE_CHANGED, payload);
        doc->SetModifiedFlag(TRUE);
        return TRUE;
    });
}

// ---- CKTEditExchParam ----------------------------------------------------------------

ExchangeHeaderControls AddExchangeHeader(QDialog& dialog, QVBoxLayout& layout, const CString& name, double frequency,
                                         bool display, bool event, bool transmit) {
    // The struct holds plain pointers and owns nothing: the widgets belong to the dialog through
    // their Qt parents, so it can be returned by value and dropped after the pointers are taken
    // over.
    ExchangeHeaderControls c{};
    auto* form = new QFormLayout;
    c.name = new QLineEdit(ToQString(name), &dialog);
    // Object names let code that has only the dialog, such as a run hook, find a control with
    // findChild(). Changing one breaks such lookups.
    c.name->setObjectName("name");
    c.frequency = new QLineEdit(QString::asprintf("%.1f", frequency), &dialog);
    c.frequency->setObjectName("frequency");
    form->addRow("&Name", c.name);
    form->addRow("&Frequency (Sec.)", c.frequency);
    layout.addLayout(form);

    auto* flags = new QGroupBox("Flags", &dialog);
    auto* flagLayout = new QHBoxLayout(flags);
    c.display = new QCheckBox("Display", flags);
    c.event = new QCheckBox("Event", flags);
    c.transmit = new QCheckBox("Transmit", flags);
    c.display->setChecked(display);
    c.event->setChecked(event);
    c.transmit->setChecked(transmit);
    for (QCheckBox* box : {c.display, c.event, c.transmit}) flagLayout->addWidget(box);
    layout.addWidget(flags);
    return c;
}

CKTEditExchParam::CKTEditExchParam(const ExchangeProperties& props, const CKTExchange& exchange,
                                   const CParloVornDoc& doc, QWidget* parent)
    : QDialog(parent), m_props(props) {
    // m_props is a copy of the given properties and stays as it was until accept() has checked the
    // whole input, so a cancelled dialog has no effect on it.
    setWindowTitle("Edit Exchange Properties");
    doc.GetComponentNames(m_componentNames);
    auto* layout = new QVBoxLayout(this);
    const ExchangeHeaderControls header =
        AddExchangeHeader(*this, *layout, props.name, props.frequency, props.display, props.event, props.transmit);
    m_name = header.name;
    m_frequency = header.frequency;
    m_display = header.display;
    m_event = header.event;
    m_transmit = header.transmit;

    layout->addWidget(new QLabel("Protocol-specific Properties", this));
    m_grid = new QTableWidget(0, 1, this);
    m_grid->setObjectName("values");
    m_grid->setHorizontalHeaderLabels({QStr(kValue)});
    m_grid->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_grid);

    const CKTDict& defaults = doc.GetProtocolDefaults();
    // These numbers come from the protocol's defaults, with 4 and 3 standing in when the protocol
    // does not give them.
    const int valueSpcl = defaults.GetOrDefault(CString(keys::value_spcl), 4);
    const int pointSpcl = defaults.GetOrDefault(CString(keys::point_spcl), 3);
    const ComponentList& components = doc.GetSpecialComponents();
    CProtocol* protocol = doc.GetProtocol();
    for (int i = 0; i < static_cast<int>(m_componentNames.size()); ++i) {
        const CString& name = m_componentNames[static_cast<size_t>(i)];
        // Components without a name, or that the exchange does not use, get no row. Their stored
        // values are kept, because accept() starts from the existing list.
        if (name.IsEmpty() || !ExchangeUsesComponent(exchange, i, valueSpcl, pointSpcl)) continue;
        const int row = m_grid->rowCount();
        m_grid->insertRow(row);
        // Has to grow together with the grid, since skipped components make row and component
        // numbers differ: if component 1 is skipped, row 1 belongs to component 2. accept()
        // depends on this mapping.
        m_rowComponent.push_back(i);
        m_grid->setVerticalHeaderItem(row, new QTableWidgetItem(ToQString(name)));
        const LONG value = ValueAt(m_props.values, i);
        // A name with '/' is a list of choices, and the component's value is the position of the
        // chosen part: for "Off/On" the value 1 selects "On".
        if (name.Find('/') >= 0) {
            auto* combo = new QComboBox(m_grid);
            for (const CString& part : NameParts(name)) combo->addItem(ToQString(part));
            // Stands for NOT_SET. It is added after the parts, so the positions of the parts in
            // the box still equal their values.
            combo->addItem("*");
            const std::vector<CString> parts = NameParts(name);
            CString text = "*";
            if (value != NOT_SET && value >= 0)
                text = static_cast<size_t>(value) < parts.size() ? parts[static_cast<size_t>(value)] : CString();
            // A value past the last part gives an empty text. findText() then returns -1 and the
            // box is left blank instead of showing a choice that was not made.
            combo->setCurrentIndex(combo->findText(ToQString(text)));
            m_grid->setCellWidget(row, 0, combo);
        } else {
            CString text = "*";
            if (value != NOT_SET)
                text = FormatComponentValue(protocol, CKTComponent::At(components, i), i, value, pointSpcl);
            m_grid->setItem(row, 0, new QTableWidgetItem(ToQString(text)));
        }
    }
    AddButtons(this, layout);
}

CString CKTEditExchParam::CellText(int row) const {
    // CellCombo returns null for a row with a plain text item, which is how the two kinds of row
    // are told apart here and in SetCellText.
    if (QComboBox* combo = CellCombo(m_grid, row)) return FromQString(combo->currentText());
    const QTableWidgetItem* item = m_grid->item(row, 0);
    return item ? FromQString(item->text()) : CString();
}

void CKTEditExchParam::SetCellText(int row, const CString& text) {
    if (QComboBox* combo = CellCombo(m_grid, row)) {
        // A text that is not among the choices gives -1 and clears the selection; it is not added
        // to the box.
        combo->setCurrentIndex(combo->findText(ToQString(text)));
        return;
    }
    if (QTableWidgetItem* item = m_grid->item(row, 0)) item->setText(ToQString(text));
}

// The checks run from the name through the frequency to the grid rows, and the first failure
// warns, moves the focus to the field and leaves the dialog open. m_props is written after the
// last check, so a refused input never leaves it half changed.
void CKTEditExchParam::accept() {
    CString name = FromQString(m_name->text());
    name.Trim();
    // Tested after trimming, so a name of blanks counts as missing. The trimmed form is also the
    // one that is stored.
    if (name.IsEmpty()) {
        WarnInDialog(this, Str(kMustEnterName));
        m_name->setFocus();
        return;
    }
    // A name the document file could not keep is refused here, not at the save.
    if (const UINT refusal = CParloVornDoc::CheckExchangeName(name)) {
        WarnInDialog(this, Str(refusal));
        m_name->setFocus();
        return;
    }
    CString frequency = FromQString(m_frequency->text());
    frequency.Trim();
    CQorTypeData parsed;
    if (frequency.IsEmpty() || !ParseValueText(frequency, parsed)) {
        WarnInDialog(this, Str(kInvalidDataValue));
        m_frequency->setFocus();
        return;
    }
    // A fraction is read at single precision; the period wants the decimal
    // text as written ("1.26" is 1260 ms, not 1259).
    double seconds = parsed.GetDouble();
    // Applies to a fraction only; for any other type the parser's value stands, as strtod() need
    // not read such a text the same way.
    if (parsed.GetType() == TD_DOUBLE) seconds = std::strtod(frequency.c_str(), nullptr);
    if (seconds < 0) {
        WarnInDialog(this, Str(kFrequencyPositive));
        m_frequency->setFocus();
        return;
    }
    // Starts from the stored values so that components without a row keep theirs. It is a separate
    // copy because a later row may still be refused.
    std::vector<LONG> values = m_props.values;
    for (int row = 0; row < static_cast<int>(m_rowComponent.size()); ++row) {
        const int i = m_rowComponent[static_cast<size_t>(row)];
        const CString& componentName = m_componentNames[static_cast<size_t>(i)];
        const CString text = CellText(row);
        LONG value = NOT_SET;
        // Tested before the other cases, because "*" is not one of a name's parts and would
        // otherwise be looked up as a choice or parsed as a number.
        if (IsSingleChar(text, '*')) {
            value = NOT_SET;
        } else if (componentName.Find('/') >= 0) {
            const std::vector<CString> parts = NameParts(componentName);
            // Stays at the number of parts when none matches, as with a box left blank. For two
            // parts that is 2, a value the constructor shows as blank again. Where a part occurs
            // twice, the first one wins.
            value = static_cast<LONG>(parts.size());
            for (size_t p = 0; p < parts.size(); ++p)
                if (parts[p] == text) {
                    value = static_cast<LONG>(p);
                    break;
                }
        } else {
            CQorTypeData number;
            if (!ParseValueText(text, number)) {
                WarnInDialog(this, Str(kInvalidDataValue));
                m_grid->setFocus();
                // Marks the row that failed, so that the user sees which of several values the
                // warning means.
                m_grid->setCurrentCell(row, 0);
                return;
            }
            value = static_cast<LONG>(number.GetInt64());
        }
        // The stored list may be shorter than the list of names. With 2 values and i = 4 it grows
        // to 5 entries, where 2 and 3 are NOT_SET and 4 takes the new value.
        if (static_cast<size_t>(i) >= values.size()) values.resize(static_cast<size_t>(i) + 1, NOT_SET);
        values[static_cast<size_t>(i)] = value;
    }
    // Nothing below can refuse any more, so the members are replaced together.
    m_props.name = name;
    m_props.frequency = seconds;
    m_props.display = m_display->isChecked() ? TRUE : FALSE;
    m_props.event = m_event->isChecked() ? TRUE : FALSE;
    m_props.transmit = m_transmit->isChecked() ? TRUE : FALSE;
    m_props.values = values;
    QDialog::accept();
}

// ---- CKTExchSelectDialog -------------------------------------------------------------

CKTExchSelectDialog::CKTExchSelectDialog(const std::vector<CString>& names, const CString& preselected, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Create Exchange Template");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Exchange Types", this));
    m_list = new QListWidget(this);
    m_list->setObjectName("names");
    for (const CString& n : names) m_list->addItem(ToQString(n));
    const auto found = m_list->findItems(ToQString(preselected), Qt::MatchExactly);
    // An empty or unknown name leaves the list without a preselection. If the name occurs more
    // than once, the first match is taken.
    if (!preselected.IsEmpty() && !found.isEmpty()) m_list->setCurrentItem(found.front());
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    layout->addWidget(m_list);
    AddButtons(this, layout);
}

CString CKTExchSelectDialog::Selected() const {
    const QListWidgetItem* item = m_list->currentItem();
    // Qt keeps the current item and the selection apart: an item can be current, for instance
    // through keyboard focus, without being selected. Such an item does not count as a choice, and
    // the result is empty.
    return item && item->isSelected() ? FromQString(item->text()) : CString();
}

std::optional<CString> ChooseExchangeName(QWidget* parent, const std::vector<CString>& names,
                                          const CString& preselected, const char* title) {
    // Two outcomes must be told apart by the caller: no value means the dialog was cancelled,
    // while an empty string means OK was pressed with nothing selected.
    CKTExchSelectDialog dialog(names, preselected, parent);
    if (title) dialog.setWindowTitle(title);
    if (RunExchangeDialog(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.Selected();
}

// ---- CKTExchangeElemType -------------------------------------------------------------

const std::vector<ElementTypeChoice>& ElementTypeChoices() {
    // The order here is the order in the list the user sees, not that of the codes. The first
    // entry is the one selected at the start and the fallback of ChosenType. TypeCaption searches
    // the same table, so a type needs an entry here to have a caption.
    static const std::vector<ElementTypeChoice> choices = {
        {1, kConstant},
        {15, kConstantId},
        {2, kData},
        {3, kAnalogPoints},
        {4, kDigitalPoints},
        {17, kDigitalMcd},
        {5, kPulsePoints},
        {6, kAnalogException},
        {7, kDigitalException},
        {18, kMcdException},
        {26, kSoeException},
        {8, kPulseException},
        {9, kPointData},
        {10, kPointExceptionData},
        {20, kDigitalControl},
        {21, kAnalogControl},
        {22, kPulseControl},
        {23, kDateAndTime},
        {24, kTimeDelay},
        {25, kAnalogDeadband},
        {27, kDeadbandWithPoint},
        {11, kOptional},
        {16, kOptionalId},
        {12, kNoSecurity},
        {13, kFile},
        {14, kRepeat},
    };
    return choices;
}

CKTExchangeElemType::CKTExchangeElemType(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Add Message Element");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Element Types ", this));
    m_list = new QListWidget(this);
    m_list->setObjectName("types");
    for (const ElementTypeChoice& c : ElementTypeChoices()) {
        auto* item = new QListWidgetItem(QStr(c.textId), m_list);
        // The code travels with the item, so ChosenType depends neither on the row number nor on
        // the displayed text.
        item->setData(Qt::UserRole, c.code);
    }
    m_list->setCurrentRow(0);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    layout->addWidget(m_list);
    AddButtons(this, layout);
}

int CKTExchangeElemType::ChosenType() const {
    const QListWidgetItem* item = m_list->currentItem();
    return item ? item->data(Qt::UserRole).toInt() : ElementTypeChoices().front().code;
}

// ---- CKTExchElemProp -----------------------------------------------------------------

CKTExchElemProp::CKTExchElemProp(std::vector<Field> fields, const std::vector<FormatChoice>* formats, int format,
                                 const std::vector<CString>* components, DWORD componentMask, QWidget* parent)
    : QDialog(parent), m_fields(std::move(fields)), m_format(format), m_mask(componentMask) {
    setWindowTitle("Message Element Properties");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // Every field gets an edit, even one without a caption, whose edit is hidden. m_fields and
    // m_edits therefore share their indexes, which Reformat and accept() rely on.
    for (size_t i = 0; i < m_fields.size(); ++i) {
        auto* edit = new QLineEdit(ToQString(FormatField(m_fields[i], m_format)), this);
        edit->setObjectName(QString("edit%1").arg(i));
        m_edits.push_back(edit);
        if (m_fields[i].caption.IsEmpty())
            edit->hide();
        else
            form->addRow(ToQString(m_fields[i].caption), edit);
    }
    if (formats) {
        m_formats = new QComboBox(this);
        m_formats->setObjectName("format");
        for (const FormatChoice& f : *formats) m_formats->addItem(QStr(f.textId), f.code);
        // A format that is not in the list gives -1 and a blank box. m_format then keeps the value
        // passed in until the user picks an entry, which is why both readers of the box test the
        // index. The selection is made before the signal is connected, so it does not trigger
        // Reformat.
        m_formats->setCurrentIndex(m_formats->findData(format));
        connect(m_formats, &QComboBox::currentIndexChanged, this, [this](int) {
            if (m_formats->currentIndex() >= 0) m_format = m_formats->currentData().toInt();
            Reformat();
        });
        form->addRow("Display Format", m_formats);
    }
    layout->addLayout(form);
    if (components) {
        layout->addWidget(new QLabel("Components", this));
        m_components = new QListWidget(this);
        m_components->setObjectName("components");
        // Has to come before the items are selected: the default mode holds a single selected
        // item.
        m_components->setSelectionMode(QAbstractItemView::MultiSelection);
        for (size_t n = 0; n < components->size(); ++n) {
            if ((*components)[n].IsEmpty()) continue;
            auto* item = new QListWidgetItem(ToQString((*components)[n]), m_components);
            // Nameless components are skipped, so the row differs from the component number; the
            // item carries the number that accept() needs for the bit.
            item->setData(Qt::UserRole, static_cast<int>(n));
            // The mask has 32 bits, and the range is tested first because a shift by 32 or more is
            // undefined. The item is already in the list at this point, which setSelected() needs
            // to take effect.
            item->setSelected(n < 32 && (componentMask & (1u << n)));
        }
        layout->addWidget(m_components);
    }
    AddButtons(this, layout);
}

// Works from the values in m_fields, not from the edits, so text typed into one of these fields
// since the dialog opened is replaced when the format changes. Fields with a fixed format are left
// as they are.
void CKTExchElemProp::Reformat() {
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].followsFormat) m_edits[i]->setText(ToQString(FormatField(m_fields[i], m_format)));
}

// Parses into a separate list first, so one invalid field leaves the stored values of the others
// untouched. The text is read back without regard to the display format, as ParseValueText gets
// the text alone.
void CKTExchElemProp::accept() {
    std::vector<CQorTypeData> values;
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].caption.IsEmpty()) {
            // A hidden field passes its value through unparsed, so the caller gets it back
            // unchanged and the field numbers stay the same.
            values.push_back(m_fields[i].value);
            continue;
        }
        CQorTypeData value;
        if (!ParseValueText(FromQString(m_edits[i]->text()), value)) {
            WarnInDialog(this, Str(kInvalidDataValue));
            m_edits[i]->setFocus();
            return;
        }
        values.push_back(value);
    }
    for (size_t i = 0; i < m_fields.size(); ++i) m_fields[i].value = values[i];
    if (m_formats && m_formats->currentIndex() >= 0) m_format = m_formats->currentData().toInt();
    if (m_components) {
        // Built anew from the selection: with components 0 and 2 selected it becomes 5. Bits of
        // components that have no item in the list are dropped by this.
        m_mask = 0;
        for (QListWidgetItem* item : m_components->selectedItems()) {
            const int n = item->data(Qt::UserRole).toInt();
            if (n >= 0 && n < 32) m_mask |= 1u << n;
        }
    }
    QDialog::accept();
}

// ---- CKTExchDefDialog ----------------------------------------------------------------

namespace {

// Reduces the flags to two directions: 1 is from the RTU, and any other flag value counts as to
// the RTU.
int Direction(const CKTExchangeElement& e) { return e.GetFlags() == 1 ? 1 : 0; }

CString Plural(int count, const char* one, const char* many) { return count == 1 ? one : many; }

// Returns a string id, or 0 for a type that is not in the table.
UINT TypeCaption(int type) {
    for (const ElementTypeChoice& c : ElementTypeChoices())
        if (c.code == type) return c.textId;
    return 0;
}

// Holds an index into the exchange's element list. A direction item carries the index of the first
// element in its run, so it shares its number with its first child.
constexpr int kElementRole = Qt::UserRole;
constexpr int kDirectionItemRole = Qt::UserRole + 1;

}  // namespace

CKTExchDefDialog::CKTExchDefDialog(CKTExchange& workingCopy, const CString& name, const ExchangeList* exchanges,
                                   std::vector<CString> componentNames, QWidget* parent)
    : QDialog(parent), m_exchange(workingCopy), m_exchanges(exchanges), m_componentNames(std::move(componentNames)) {
    // RebuildTree comes last in this constructor because it fills m_tree, which has to exist by
    // then.
    setWindowTitle("Edit Exchange Definition");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_name = new QLineEdit(ToQString(name), this);
    m_name->setObjectName("name");
    form->addRow("Exchange Name", m_name);
    layout->addLayout(form);
    layout->addWidget(new QLabel("Exchange Elements", this));
    auto* row = new QHBoxLayout;
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName("elements");
    m_tree->setHeaderHidden(true);
    row->addWidget(m_tree, 1);
    auto* buttons = new QVBoxLayout;
    const std::pair<const char*, void (CKTExchDefDialog::*)()> actions[] = {
        {"New Message", &CKTExchDefDialog::OnNewMessage}, {"Add Element", &CKTExchDefDialog::OnAddElement},
        {"Delete", &CKTExchDefDialog::OnDelete},          {"Replace", &CKTExchDefDialog::OnReplace},
        {"Properties", &CKTExchDefDialog::OnProperties},
    };
    for (const auto& [text, handler] : actions) {
        auto* b = new QPushButton(text, this);
        // Otherwise Qt could let Enter in the name field press one of these buttons instead of OK.
        b->setAutoDefault(false);
        // A structured binding cannot be captured by its plain name in C++17, hence the copy into
        // h.
        connect(b, &QPushButton::clicked, this, [this, h = handler] { (this->*h)(); });
        buttons->addWidget(b);
    }
    buttons->addStretch();
    row->addLayout(buttons);
    layout->addLayout(row);
    AddButtons(this, layout);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        // A direction item has no parent; a double-click on it is left to the tree, which folds or
        // unfolds the run.
        if (item->parent()) OnProperties();
    });
    resize(520, 380);
    RebuildTree();
}

CString CKTExchDefDialog::ExchangeName() const { return FromQString(m_name->text()); }

// Checks the name alone, since the button handlers have already written their changes to
// m_exchange. For the same reason Cancel does not take those changes back.
void CKTExchDefDialog::accept() {
    // A name the document file could not keep would only fail at the save.
    if (const UINT refusal = CParloVornDoc::CheckExchangeName(ExchangeName())) {
        WarnInDialog(this, Str(refusal));
        m_name->setFocus();
        return;
    }
    QDialog::accept();
}

CString CKTExchDefDialog::DescribeElement(const CKTExchangeElement& e, const std::vector<CString>& names) {
    const int type = e.GetType();
    const int c = e.GetCount();
    const CString count = CString::Formatted("%d", c);
    // A count of 0 means that the number is not known, so a point element reads "unknown quantity
    // of points". Constants and data show the plain count instead.
    const CString quantity = c == 0 ? Str(kUnknownQuantity) : count;
    const CString value = FormatDisplayValue(e.GetValue(), e.GetDisplayFormat(), 0, 0, 0, TRUE);
    CString text;
    switch (type) {
    case ET_CONSTANT:
    case ET_FILLIN:
    case ET_OPTIONAL:
    case ET_OPTIONAL_ID: {
        const bool optional = type == ET_OPTIONAL || type == ET_OPTIONAL_ID;
        text =
            Str(optional ? kOptional : kConstant) + ": " + count + Plural(c, " word, value ", " words, value ") + value;
        // The additional value of these types is a bit mask of components, the one OnProperties
        // takes from the component list; the names of the set bits are appended.
        if (e.GetAddl().GetInt64() != 0) {
            text += " with ";
            bool first = true;
            for (size_t i = 0; i < names.size(); ++i) {
                if (!e.HasValueBit(static_cast<int>(i))) continue;
                if (!first) text += " & ";
                text += names[i] + " ";
                first = false;
            }
        }
        return text;
    }
    case ET_DATA: return Str(kData) + ": " + count + Plural(c, " word", " words");
    case ET_ANALOG:
    case ET_XANALOG:
    case ET_PULSE:
    case ET_XPULSE:
    case ET_DIGITAL_CTL:
    case ET_ANALOG_CTL:
    case ET_PULSE_CTL: return Str(TypeCaption(type)) + ": " + quantity + Plural(c, " point", " points");
    case ET_POINTS:
    case ET_EXCEPTION: return Str(TypeCaption(type)) + ": " + quantity + Plural(c, " word", " words");
    case ET_DIGITAL:
    case ET_XDIGITAL:
    case ET_MCD:
    case ET_XMCD:
    case ET_SOE: return Str(TypeCaption(type)) + ": " + quantity + Plural(c, " block", " blocks");
    case ET_BLOCK: return Str(kFile) + ": " + " from " + FormatDefaultValue(e.GetValue());
    // The value is the number of elements to repeat and the count the number of repetitions, the
    // same roles as in OnProperties.
    case ET_REPEAT:
        return Str(kRepeat) + ": " + value + (e.GetValue().GetInt64() == 1 ? " element" : " elements") + " with " +
               " " + quantity + Plural(c, " repetition", " repetitions");
    case ET_LINK: return CString("Exchange Link") + " with " + e.GetLink();
    case ET_DATETIME:
    case ET_TIMEDELAY:
    case ET_DEADBAND:
    case ET_XDEADBAND: return Str(TypeCaption(type));
    default: return "Unimplemented Message Type";
    }
}

// Neighbouring elements of one direction go under one top item: directions 0, 0, 1, 0 give three
// top items that carry the indexes 0, 2 and 3. Clearing deletes the old items, so item pointers do
// not survive a call; callers keep the element index and select again.
void CKTExchDefDialog::RebuildTree() {
    m_tree->clear();
    QTreeWidgetItem* top = nullptr;
    // A value that Direction never returns, so the first element opens a run and top is set before
    // a child is added.
    int previous = 3;
    const auto& elements = m_exchange.GetElements();
    for (int i = 0; i < static_cast<int>(elements.size()); ++i) {
        const CKTExchangeElement& e = elements[static_cast<size_t>(i)];
        if (Direction(e) != previous) {
            previous = Direction(e);
            top = new QTreeWidgetItem(m_tree, {QStr(previous == 1 ? kFromRtu : kToRtu)});
            top->setData(0, kElementRole, i);
            top->setData(0, kDirectionItemRole, true);
        }
        auto* child = new QTreeWidgetItem(top, {ToQString(DescribeElement(e, m_componentNames))});
        child->setData(0, kElementRole, i);
        top->setExpanded(true);
    }
    // Leaves the first direction item selected; callers that want another selection have to make
    // it afterwards.
    if (m_tree->topLevelItemCount() > 0) m_tree->setCurrentItem(m_tree->topLevelItem(0));
}

// Gives -1 when nothing is current, as in an empty tree. For a direction item it gives the first
// element of the run, so callers that treat the two differently also ask IsDirectionItemSelected.
int CKTExchDefDialog::SelectedElement() const {
    const QTreeWidgetItem* item = m_tree->currentItem();
    return item ? item->data(0, kElementRole).toInt() : -1;
}

bool CKTExchDefDialog::IsDirectionItemSelected() const {
    const QTreeWidgetItem* item = m_tree->currentItem();
    return item && !item->parent();
}

// Looks at the children only, because a direction item has the same index as its first element. An
// index that is not found leaves the selection as it is.
void CKTExchDefDialog::SelectElement(int index) {
    for (int t = 0; t < m_tree->topLevelItemCount(); ++t) {
        QTreeWidgetItem* top = m_tree->topLevelItem(t);
        for (int c = 0; c < top->childCount(); ++c)
            if (top->child(c)->data(0, kElementRole).toInt() == index) {
                m_tree->setCurrentItem(top->child(c));
                return;
            }
    }
}

// The index has to be that of the first element of a run; any other has no effect.
void CKTExchDefDialog::SelectDirectionItem(int index) {
    for (int t = 0; t < m_tree->topLevelItemCount(); ++t)
        if (m_tree->topLevelItem(t)->data(0, kElementRole).toInt() == index)
            m_tree->setCurrentItem(m_tree->topLevelItem(t));
}

// Returns false only when the type choice is cancelled. Cancelling the properties that open
// afterwards keeps the new element with its starting values.
bool CKTExchDefDialog::InsertNewElement(int position, int direction) {
    CKTExchangeElemType chooser(this);
    if (RunExchangeDialog(chooser) != QDialog::Accepted) return false;
    CKTExchangeElement element;
    element.SetFlags(direction);
    const int type = chooser.ChosenType();
    element.SetType(type);
    // A new data element starts with 1 in its value, which OnProperties shows under "Words/Value".
    if (type == ET_DATA) element.SetValue(Int32(1));
    // By the codes in ElementTypeChoices, this leaves out the constant, optional, data,
    // no-security, file and repeat types, which keep the format a new element is created with.
    if ((type >= 3 && type <= 10) || type == 17 || type == 18 || (type >= 20 && type <= 27))
        element.SetDisplayFormat(0);
    auto& elements = m_exchange.GetElements();
    position = std::clamp(position, 0, static_cast<int>(elements.size()));
    elements.insert(elements.begin() + position, element);
    // OnProperties works on the selected item, so the tree has to contain the new element, and
    // that element has to be selected, before the call.
    RebuildTree();
    SelectElement(position);
    OnProperties();
    return true;
}

void CKTExchDefDialog::OnNewMessage() {
    const auto& elements = m_exchange.GetElements();
    // The opposite direction of the last element; a first element is a request.
    const int direction = !elements.empty() && Direction(elements.back()) == 0 ? 1 : 0;
    InsertNewElement(static_cast<int>(elements.size()), direction);
}

void CKTExchDefDialog::OnAddElement() {
    const int selected = SelectedElement();
    if (selected < 0) {
        OnNewMessage();  // nothing to add to: a new run at the end
        return;
    }
    // The new element takes the direction of the selected one, so it joins that run and does not
    // open a new one.
    const int direction = Direction(m_exchange.GetElements()[static_cast<size_t>(selected)]);
    // On a direction item the element becomes the first of the run; on an element it goes right
    // after it. With index 2, the positions are 2 and 3.
    InsertNewElement(IsDirectionItemSelected() ? selected : selected + 1, direction);
}

void CKTExchDefDialog::OnDelete() {
    const int selected = SelectedElement();
    if (selected < 0) return;
    auto& elements = m_exchange.GetElements();
    int end = selected + 1;
    // Deleting a direction item removes its whole run. For directions 0, 1, 1, 0 with the second
    // run selected, end moves from 2 to 3 and elements 1 and 2 go; the two outer runs then appear
    // as one.
    if (IsDirectionItemSelected()) {
        const int direction = Direction(elements[static_cast<size_t>(selected)]);
        while (end < static_cast<int>(elements.size()) && Direction(elements[static_cast<size_t>(end)]) == direction)
            ++end;
    }
    elements.erase(elements.begin() + selected, elements.begin() + end);
    RebuildTree();
    // Selects the element that moved into the gap, or the new last one if the end of the list was
    // deleted.
    if (!elements.empty()) SelectElement(std::min(selected, static_cast<int>(elements.size()) - 1));
}

void CKTExchDefDialog::OnReplace() {
    const int selected = SelectedElement();
    if (selected < 0) return;
    // OnAddElement reports nothing, so an unchanged size is the sign that the type choice was
    // cancelled; the old element then stays.
    const size_t before = m_exchange.GetElements().size();
    OnAddElement();
    if (m_exchange.GetElements().size() == before) return;
    // The new element went before the old one (a direction item) or after it.
    const int newIndex = SelectedElement();
    // With index 2 selected as an element, the new one is at 3 and the old still at 2. With a
    // direction item at 2, the new one is at 2 and the old has moved to 3, so just the first
    // element of the run is replaced.
    const int old = newIndex <= selected ? selected + 1 : selected;
    auto& elements = m_exchange.GetElements();
    elements.erase(elements.begin() + old);
    RebuildTree();
    // Erasing an old element in front of the new one moves the new one down by one.
    SelectElement(newIndex <= selected ? newIndex : newIndex - 1);
}

// Picks the fields by element type, runs the dialog and copies the result back; a cancel returns
// before anything is written. The numbers used with Fields() follow the order in which the fields
// were passed, so the two have to be changed together.
void CKTExchDefDialog::OnProperties() {
    const int index = SelectedElement();
    if (index < 0) return;
    CKTExchangeElement& e = m_exchange.GetElements()[static_cast<size_t>(index)];
    const int type = e.GetType();
    using Field = CKTExchElemProp::Field;
    // Follows the format chosen in the dialog, so its own format number is not used; the count
    // next to it is shown with format 1 whatever is chosen.
    const Field valueField{Str(kValue), e.GetValue(), -1, true};
    const Field countField{Str(kRepeatCount), Count(e.GetCount()), 1, false};
    if (type == ET_LINK) {
        // The exchange's own name is left out, so it cannot be linked to itself from this list.
        // Without an exchange list the dialog opens empty.
        std::vector<CString> names;
        if (m_exchanges)
            for (const CKTExchange* x : *m_exchanges)
                if (x->GetName() != ExchangeName()) names.push_back(x->GetName());
        CKTExchSelectDialog dialog(names, e.GetLink(), this);
        dialog.setWindowTitle("Exchange Link");
        if (RunExchangeDialog(dialog) != QDialog::Accepted) return;
        e.SetLink(dialog.Selected());
        // Cleared because it could still point to the exchange linked before, while the name
        // already gives another.
        e.SetLinkPtr(nullptr);
    } else if (type == ET_CONSTANT || type == ET_OPTIONAL || type == ET_FILLIN || type == ET_OPTIONAL_ID) {
        CKTExchElemProp dialog({valueField, countField}, &kFormatsA, e.GetDisplayFormat(), &m_componentNames,
                               static_cast<DWORD>(e.GetAddl().GetInt64()), this);
        if (RunExchangeDialog(dialog) != QDialog::Accepted) return;
        e.SetDisplayFormat(dialog.ChosenFormat());
        e.SetValue(dialog.Fields()[0].value);
        e.SetCount(static_cast<int>(dialog.Fields()[1].value.GetInt64()));
        e.SetAddl(Int32(static_cast<LONG>(dialog.ComponentMask())));
    } else if (type == ET_DATA || type == ET_DATETIME || type == ET_TIMEDELAY || type == ET_DEADBAND ||
               type == ET_XDEADBAND || type == ET_POINTS || type == ET_EXCEPTION) {
        const bool points = type == ET_POINTS || type == ET_EXCEPTION;
        Field value = valueField;
        // For point data the empty caption hides the value, which then comes back unchanged; the
        // count and the format can be edited.
        value.caption = points ? CString() : Str(type == ET_DATA ? kWordsValue : kValue);
        CKTExchElemProp dialog({value, countField}, points ? &kFormatsE : &kFormatsA, e.GetDisplayFormat(), nullptr, 0,
                               this);
        if (RunExchangeDialog(dialog) != QDialog::Accepted) return;
        e.SetDisplayFormat(dialog.ChosenFormat());
        e.SetValue(dialog.Fields()[0].value);
        e.SetCount(static_cast<int>(dialog.Fields()[1].value.GetInt64()));
    } else if (type == ET_MCD || type == ET_XMCD) {
        const Field change{Str(kChange), Int32(static_cast<LONG>(e.GetMatchMask())), -1, true};
        // Shown with format 3 whatever display format is chosen, unlike the value and the change
        // mask.
        const Field mask{Str(kToggleMask), e.GetAddl(), 3, false};
        CKTExchElemProp dialog({valueField, change, countField, mask}, &kFormatsD, e.GetDisplayFormat(), nullptr, 0,
                               this);
        if (RunExchangeDialog(dialog) != QDialog::Accepted) return;
        e.SetDisplayFormat(dialog.ChosenFormat());
        e.SetValue(dialog.Fields()[0].value);
        // The change mask sits between value and count here, so the count is field 2, not field 1
        // as in the other branches.
        e.SetMatchMask(static_cast<MatchMask>(dialog.Fields()[1].value.GetInt64()));
        e.SetCount(static_cast<int>(dialog.Fields()[2].value.GetInt64()));
        e.SetAddl(dialog.Fields()[3].value);
    } else if ((type >= ET_ANALOG && type <= ET_XPULSE) || type == ET_DIGITAL_CTL || type == ET_ANALOG_CTL ||
               type == ET_PULSE_CTL || type == ET_SOE) {
        const bool digital = type == ET_DIGITAL || type == ET_XDIGITAL || type == ET_DIGITAL_CTL || type == ET_SOE;
        const bool analog = type == ET_ANALOG || type == ET_XANALOG || type == ET_ANALOG_CTL;
        // The additional value has two uses: a toggle mask for digital types, shown with format 3,
        // and an increment for analog and pulse types, shown with format 1.
        const Field third{Str(digital ? kToggleMask : kIncrement), e.GetAddl(), digital ? 3 : 1, false};
        const std::vector<FormatChoice>* formats = digital ? &kFormatsD : analog ? &kFormatsB : &kFormatsC;
        CKTExchElemProp dialog({valueField, countField, third}, formats, e.GetDisplayFormat(), nullptr, 0, this);
        if (RunExchangeDialog(dialog) != QDialog::Accepted) return;
        e.SetDisplayFormat(dialog.ChosenFormat());
        e.SetValue(dialog.Fields()[0].value);
        e.SetCount(static_cast<int>(dialog.Fields()[1].value.GetInt64()));
        e.SetAddl(dialog.Fields()[2].value);
    } else if (type == ET_BLOCK || type == ET_REPEAT) {
        const bool block = type == ET_BLOCK;
        const Field first{Str(block ? kFileName : kEntriesToRepeat), e.GetValue(), -1, false};
        // A file element has no repeat count to edit, so the field is hidden and its count is not
        // written back below.
        const Field second{block ? CString() : Str(kRepeatCount), Count(e.GetCount()), -1, false};
        CKTExchElemProp dialog({first, second, Field{}}, nullptr, e.GetDisplayFormat(), nullptr, 0, this);
        if (RunExchangeDialog(dialog) != QDialog::Accepted) return;
        e.SetValue(dialog.Fields()[0].value);
        if (!block) e.SetCount(static_cast<int>(dialog.Fields()[1].value.GetInt64()));
    } else {
        // The remaining types have nothing to edit, so the tree and the selection stay as they
        // are.
        return;
    }
    // The description in the tree is made from the element, so it has to be built again; this
    // moves the selection to the top, and the next line puts it back.
    RebuildTree();
    SelectElement(index);
}
