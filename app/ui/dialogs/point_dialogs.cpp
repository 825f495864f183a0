/*
 * Builds the dialogs that edit analog, pulse and digital points, pick ready-made values from a
 * point-database table, create new points and set the display and filter options. A point dialog
 * keeps its values in members: ShowFields copies them into the controls, and OK runs accept, which
 * closes the dialog once SaveFields has copied them back. Members and document have to be in place
 * before the first show, because showEvent runs OnInitDialog just once. A select dialog reads its
 * table at that moment and hands the chosen row to TakeRow, from where a property dialog's
 * callback fetches the values. The options sheet works differently: it fills its pages in its
 * constructor and writes them to the document's dictionaries on Apply or OK, telling the views
 * what changed.
 */
#include "app/ui/dialogs/point_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/doc/parlo_vorn_doc.h"
#include "app/ui/frame/ui_document.h"
#include "app/ui/qt_text.h"
#include "core/keys.h"
#include "core/value_text.h"

// Returns a reference to one shared function object, so assigning to the result replaces the way
// dialogs are run from then on. The default opens the dialog modally and returns its result code.
std::function<int(QDialog&)>& PointDialogExec() {
    static std::function<int(QDialog&)> exec = [](QDialog& dialog) { return dialog.exec(); };
    return exec;
}

namespace {

QLineEdit* Edit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

QCheckBox* Box(const char* text, QWidget* parent, const char* name) {
    auto* box = new QCheckBox(QString::fromUtf8(text), parent);
    box->setObjectName(name);
    return box;
}

// Buttons in a QDialog are auto-default unless told otherwise. Without the setAutoDefault(false)
// call, Enter in an edit field could press Select instead of OK.
QPushButton* SelectButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton(QStringLiteral("Select..."), parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

// Gives at most six significant digits and drops trailing zeros: 2.50 shows as 2.5, and 1234567 as
// 1.23457e+06. ReadDouble accepts both forms.
QString Number(double value) { return QString::asprintf("%g", value); }

// The list of a select dialog: the parts of a line between its tabs, each
// at its own stop across the list's width.
class TabbedLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Draws the row in two passes: the style paints background, selection and focus for an item
    // without text, then the parts are drawn over it at equal stops. With four parts in a row 400
    // pixels wide, each stop is 100 wide and the texts start at 4, 104, 204 and 304, each clipped
    // to a cell of 96.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The item's background and focus as the style draws them, without its text.
        QStyleOptionViewItem plain = option;
        // This call loads the item's text into the option, so it has to come before the split. The
        // text is cleared afterwards, or the style would draw the raw line under the parts.
        initStyleOption(&plain, index);
        const QStringList parts = plain.text.split('\t');
        plain.text.clear();
        QStyle* style = plain.widget ? plain.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, plain.widget);
        // The painter is shared with the rows painted after this one, so the pen colour set below
        // must be undone by restore.
        painter->save();
        painter->setPen(option.state & QStyle::State_Selected ? option.palette.highlightedText().color()
                                                              : option.palette.text().color());
        // The divisor is at least 2, so a line with a single part takes half the width and not all
        // of it.
        const int width = option.rect.width() / static_cast<int>(std::max<qsizetype>(parts.size(), 2));
        for (qsizetype i = 0; i < parts.size(); ++i) {
            QRect cell = option.rect.adjusted(4 + static_cast<int>(i) * width, 0, 0, 0);
            cell.setWidth(width - 4);
            painter->drawText(cell, Qt::AlignVCenter | Qt::AlignLeft, parts[i]);
        }
        painter->restore();
    }
};

}  // namespace

// ---- the base ----------------------------------------------------------------------------------

CKTPointDialogBase::CKTPointDialogBase(const QString& caption, QWidget* parent) : QDialog(parent) {
    setWindowTitle(caption);
}

// SaveFields is the gate for OK, and for a double click in a select list: when it returns false
// the dialog stays open. It has told the user the reason if a number could not be read.
void CKTPointDialogBase::accept() {
    if (SaveFields()) QDialog::accept();
}

// With a document the message goes through its host, otherwise through a plain message box, so a
// dialog opened without a document can still warn. The answer is not used.
void CKTPointDialogBase::Warn(const QString& text) {
    if (m_pDoc) {
        DocPrompt prompt;
        prompt.text = FromQString(text);
        prompt.icon = MsgIcon::Warning;
        prompt.always = true;
        m_pDoc->GetHost().Ask(prompt);
    } else {
        QMessageBox::warning(this, QStringLiteral("Kestrix"), text);
    }
}

// Surrounding blanks are ignored, and an empty field counts as no number. On failure the caller's
// value is left as it was, the user is warned, and the field gets the focus with its text selected
// for retyping.
bool CKTPointDialogBase::ReadDouble(QLineEdit* edit, double& value) {
    bool ok = false;
    const double v = edit->text().trimmed().toDouble(&ok);
    if (!ok) {
        Warn(QStringLiteral("Please enter a number."));
        edit->setFocus();
        edit->selectAll();
        return false;
    }
    value = v;
    return true;
}

// Takes decimal digits from 0 to the largest unsigned value. "-1", "2.5", an empty field and a
// number too large for the type are refused, with the same handling as in ReadDouble.
bool CKTPointDialogBase::ReadUnsigned(QLineEdit* edit, UINT& value) {
    bool ok = false;
    const uint v = edit->text().trimmed().toUInt(&ok);
    if (!ok) {
        Warn(QStringLiteral("Please enter a positive integer."));
        edit->setFocus();
        edit->selectAll();
        return false;
    }
    value = v;
    return true;
}

// The slots are virtual, so OK reaches the accept that runs SaveFields, while Cancel closes the
// dialog without touching the members. Callers add the buttons last to put them at the bottom.
void CKTPointDialogBase::AddButtons(QBoxLayout* layout) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CKTPointDialogBase::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CKTPointDialogBase::reject);
    layout->addWidget(buttons);
}

// Joins the caption and the suffix into a title such as "Pulse Properties   ( suffix )". The
// caption is remembered the first time, so a second run replaces the suffix instead of appending
// another one.
void CKTPointPropertyDialog::OnInitDialog() {
    if (m_baseCaption.isEmpty()) m_baseCaption = windowTitle();
    setWindowTitle(m_baseCaption + QStringLiteral("   ( ") + ToQString(m_strSuffix) + QStringLiteral(" )"));
    ShowFields();
    m_initialized = true;
}

// Creates the name field, stores it through the reference and returns the grid. Row 0 is taken;
// the analog and digital dialogs put their Event box into row 1.
QGridLayout* CKTPointPropertyDialog::NameGrid(QBoxLayout* layout, QLineEdit*& name) {
    auto* top = new QGridLayout;
    layout->addLayout(top);
    top->addWidget(new QLabel(QStringLiteral("Name"), this), 0, 0);
    top->addWidget(name = Edit(this, "name"), 0, 1);
    return top;
}

// Initialisation waits for the first show because the constructor runs before the opener can fill
// the members. The flag keeps a later show event, such as one after the window was minimised, from
// overwriting what the user has typed.
void CKTPointPropertyDialog::showEvent(QShowEvent* event) {
    if (!m_initialized) OnInitDialog();
    CKTPointDialogBase::showEvent(event);
}

// ---- Analog Properties -------------------------------------------------------------------------

CKTPointAIDialog::CKTPointAIDialog(QWidget* parent)
    : CKTPointPropertyDialog(QStringLiteral("Analog Properties"), parent) {
    auto* layout = new QVBoxLayout(this);
    QGridLayout* top = NameGrid(layout, m_name);
    m_event = Box("Event", this, "event");
    top->addWidget(m_event, 1, 1);

    auto* conversion = new QGroupBox(QStringLiteral("Conversion Properties"), this);
    auto* cgrid = new QGridLayout(conversion);
    cgrid->addWidget(new QLabel(QStringLiteral("Scale"), conversion), 0, 0);
    cgrid->addWidget(m_scale = Edit(conversion, "scale"), 0, 1);
    cgrid->addWidget(new QLabel(QStringLiteral("Offset"), conversion), 1, 0);
    cgrid->addWidget(m_offset = Edit(conversion, "offset"), 1, 1);
    cgrid->addWidget(new QLabel(QStringLiteral("Units"), conversion), 2, 0);
    cgrid->addWidget(m_units = Edit(conversion, "units"), 2, 1);
    QPushButton* selectConversion = SelectButton(conversion, "selectConversion");
    cgrid->addWidget(selectConversion, 0, 2);
    layout->addWidget(conversion);

    auto* alarm = new QGroupBox(QStringLiteral("Alarm Properties"), this);
    auto* agrid = new QGridLayout(alarm);
    agrid->addWidget(new QLabel(QStringLiteral("High Limit"), alarm), 0, 0);
    agrid->addWidget(m_high = Edit(alarm, "highLimit"), 0, 1);
    agrid->addWidget(new QLabel(QStringLiteral("Low Limit"), alarm), 1, 0);
    agrid->addWidget(m_low = Edit(alarm, "lowLimit"), 1, 1);
    QPushButton* selectLimits = SelectButton(alarm, "selectLimits");
    agrid->addWidget(selectLimits, 0, 2);
    layout->addWidget(alarm);
    AddButtons(layout);
    connect(selectConversion, &QPushButton::clicked, this, &CKTPointAIDialog::OnSelectConversion);
    connect(selectLimits, &QPushButton::clicked, this, &CKTPointAIDialog::OnSelectLimits);
}

void CKTPointAIDialog::ShowFields() {
    m_event->setChecked(m_bEvent != FALSE);
    m_high->setText(Number(m_dHighLimit));
    m_name->setText(ToQString(m_strName));
    m_offset->setText(Number(m_dOffset));
    m_units->setText(ToQString(m_strUnits));
    m_low->setText(Number(m_dLowLimit));
    m_scale->setText(Number(m_dScale));
}

// All four numbers are read into locals before the first member is written, so a bad field leaves
// the members as they were. The chain stops at the first failure, which means one warning and the
// focus on that field.
bool CKTPointAIDialog::SaveFields() {
    double high = 0, offset = 0, low = 0, scale = 0;
    if (!ReadDouble(m_high, high) || !ReadDouble(m_offset, offset) || !ReadDouble(m_low, low) ||
        !ReadDouble(m_scale, scale))
        return false;
    m_bEvent = m_event->isChecked() ? TRUE : FALSE;
    m_dHighLimit = high;
    m_strName = FromQString(m_name->text());
    m_dOffset = offset;
    m_strUnits = FromQString(m_units->text());
    m_dLowLimit = low;
    m_dScale = scale;
    return true;
}

void CKTPointAIDialog::OnSelectConversion() {
    // The callback writes to the members, not to the edit fields. Name, event flag and limits are
    // not part of a conversion and stay as they are.
    RunSelect<CKTPointAIConvSelect>([this](CKTPointAIConvSelect& s) {
        m_dScale = s.m_dScale;
        m_dOffset = s.m_dOffset;
        m_strUnits = s.m_strUnits;
    });
}

void CKTPointAIDialog::OnSelectLimits() {
    RunSelect<CKTPointAILimitSelect>([this](CKTPointAILimitSelect& s) {
        m_dHighLimit = s.m_dHighLimit;
        m_dLowLimit = s.m_dLowLimit;
    });
}

// ---- Pulse Properties --------------------------------------------------------------------------

CKTPointPIDialog::CKTPointPIDialog(QWidget* parent)
    : CKTPointPropertyDialog(QStringLiteral("Pulse Properties"), parent) {
    auto* layout = new QVBoxLayout(this);
    NameGrid(layout, m_name);
    auto* conversion = new QGroupBox(QStringLiteral("Conversion Properties"), this);
    auto* grid = new QGridLayout(conversion);
    grid->addWidget(new QLabel(QStringLiteral("Scale"), conversion), 0, 0);
    grid->addWidget(m_scale = Edit(conversion, "scale"), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Units"), conversion), 1, 0);
    grid->addWidget(m_units = Edit(conversion, "units"), 1, 1);
    QPushButton* select = SelectButton(conversion, "selectConversion");
    grid->addWidget(select, 0, 2);
    layout->addWidget(conversion);
    AddButtons(layout);
    connect(select, &QPushButton::clicked, this, &CKTPointPIDialog::OnSelectConversion);
}

void CKTPointPIDialog::ShowFields() {
    m_name->setText(ToQString(m_strName));
    m_scale->setText(Number(m_dScale));
    m_units->setText(ToQString(m_strUnits));
}

// The scale is checked first because it is the one field that can be refused. After that the three
// members are written together.
bool CKTPointPIDialog::SaveFields() {
    double scale = 0;
    if (!ReadDouble(m_scale, scale)) return false;
    m_strName = FromQString(m_name->text());
    m_dScale = scale;
    m_strUnits = FromQString(m_units->text());
    return true;
}

void CKTPointPIDialog::OnSelectConversion() {
    RunSelect<CKTPointPIConvSelect>([this](CKTPointPIConvSelect& s) {
        m_dScale = s.m_dScale;
        m_strUnits = s.m_strUnits;
    });
}

// ---- Digital Properties ------------------------------------------------------------------------

CKTPointDIDialog::CKTPointDIDialog(QWidget* parent)
    : CKTPointPropertyDialog(QStringLiteral("Digital Properties"), parent) {
    auto* layout = new QVBoxLayout(this);
    QGridLayout* top = NameGrid(layout, m_name);
    m_event = Box("Event", this, "event");
    top->addWidget(m_event, 1, 1);
    auto* states = new QGroupBox(QStringLiteral("State Properties"), this);
    auto* grid = new QGridLayout(states);
    for (int i = 0; i < 4; ++i) {
        // The object names carry the index, "state0" to "state3" and "alarm0" to "alarm3", which
        // lets a single field be found by name.
        const QByteArray stateName = "state" + QByteArray::number(i);
        const QByteArray alarmName = "alarm" + QByteArray::number(i);
        grid->addWidget(new QLabel(QStringLiteral("State %1").arg(i), states), i, 0);
        grid->addWidget(m_state[i] = Edit(states, stateName.constData()), i, 1);
        // The temporary UTF-8 text lives until the end of this statement, which is long enough
        // because Box turns it into a QString of its own.
        m_alarm[i] = Box(QStringLiteral("Alarm %1").arg(i).toUtf8().constData(), states, alarmName.constData());
        grid->addWidget(m_alarm[i], i, 2);
    }
    QPushButton* select = SelectButton(states, "selectStates");
    grid->addWidget(select, 0, 3);
    layout->addWidget(states);
    AddButtons(layout);
    connect(select, &QPushButton::clicked, this, &CKTPointDIDialog::OnSelectStates);
}

void CKTPointDIDialog::ShowFields() {
    for (int i = 0; i < 4; ++i) {
        m_alarm[i]->setChecked(m_bAlarm[i] != FALSE);
        m_state[i]->setText(ToQString(m_strState[i]));
    }
    m_event->setChecked(m_bEvent != FALSE);
    m_name->setText(ToQString(m_strName));
}

// Nothing here is parsed, so this cannot fail and OK closes the dialog whatever the texts are,
// empty ones included.
bool CKTPointDIDialog::SaveFields() {
    for (int i = 0; i < 4; ++i) {
        m_bAlarm[i] = m_alarm[i]->isChecked() ? TRUE : FALSE;
        m_strState[i] = FromQString(m_state[i]->text());
    }
    m_bEvent = m_event->isChecked() ? TRUE : FALSE;
    m_strName = FromQString(m_name->text());
    return true;
}

void CKTPointDIDialog::OnSelectStates() {
    RunSelect<CKTPointDIStateSelect>([this](CKTPointDIStateSelect& s) {
        // Just the four texts come from the chosen row. The alarm flags belong to the point and
        // are kept.
        for (int i = 0; i < 4; ++i) m_strState[i] = s.m_strState[i];
    });
}

// ---- the select dialogs ------------------------------------------------------------------------

CKTPointSelectBase::CKTPointSelectBase(const QString& caption, const char* table, std::vector<Column> columns,
                                       QWidget* parent)
    : CKTPointDialogBase(caption, parent), m_table(table), m_columns(std::move(columns)) {
    auto* layout = new QVBoxLayout(this);
    auto* headers = new QHBoxLayout;
    // Equal stretch gives the headers the same width each, in keeping with the equal stops at
    // which TabbedLineDelegate draws the parts of a row.
    for (const Column& c : m_columns) headers->addWidget(new QLabel(QString::fromUtf8(c.header), this), 1);
    layout->addLayout(headers);
    m_list = new QListWidget(this);
    m_list->setObjectName("list");
    m_list->setItemDelegate(new TabbedLineDelegate(m_list));
    layout->addWidget(m_list);
    AddButtons(layout);
    // A double click counts as OK: the click has already selected the row, so accept finds it and
    // SaveFields takes it.
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
    resize(420, 260);
}

// Reads the side table into m_rows and builds one list line per row. The flag is set before the
// early returns, so a closed database or a failed read is not tried again on the next show. In
// both cases the list is left empty.
void CKTPointSelectBase::OnInitDialog() {
    m_initialized = true;
    m_list->clear();
    m_rows.clear();
    if (!m_pDoc || !m_pDoc->IsPointDatabaseOpen()) return;
    CPointDatabase& db = m_pDoc->GetPointDatabase();
    std::vector<const char*> names;
    // The names are passed in column order, and the cells of a row are then addressed by the same
    // index. TakeRow and RowText rely on that order, so a change to a column list must be matched
    // in both.
    for (const Column& c : m_columns) names.push_back(c.name);
    std::vector<SideRow> rows;
    if (!db.ReadSideTable(m_table, names, rows)) {
        // The list stays empty and the dialog open; the reason is said.
        DocPrompt prompt;
        prompt.text = FormatPointDbError(db.LastError());
        prompt.icon = MsgIcon::Error;
        m_pDoc->GetHost().Ask(prompt);
        return;
    }
    for (SideRow& row : rows) {
        // A number column that holds no number ends the list there; a text
        // column that holds no text gives an empty text.
        bool numbers = true;
        for (size_t i = 0; i < m_columns.size(); ++i) {
            if (m_columns[i].number && row[i].kind != SideCell::kNumber) numbers = false;
            if (!m_columns[i].number && row[i].kind != SideCell::kText) row[i].text.Empty();
        }
        // Leaves the loop rather than skipping the row. If the second of three rows has a text
        // where the scale belongs, only the first row is listed, and the third is dropped too.
        if (!numbers) break;
        m_rows.push_back(std::move(row));
    }
    for (size_t i = 0; i < m_rows.size(); ++i) {
        // Constructing the item with the list as its parent appends it and gives the list
        // ownership. The row's index is stored with the item, so the selection leads back to
        // m_rows without parsing the shown text.
        auto* item = new QListWidgetItem(RowText(m_rows[i]), m_list);
        item->setData(Qt::UserRole, static_cast<int>(i));
    }
}

void CKTPointSelectBase::showEvent(QShowEvent* event) {
    if (!m_initialized) OnInitDialog();
    CKTPointDialogBase::showEvent(event);
}

// Returns false without a warning when no row is selected, which keeps the dialog open. m_nIndex
// is updated in that case too and becomes -1.
bool CKTPointSelectBase::SaveFields() {
    if (!m_initialized) OnInitDialog();
    QListWidgetItem* item = m_list->currentItem();
    // An item can be current without being selected, for instance after Ctrl+click has deselected
    // it, so both are checked.
    const int index = item && item->isSelected() ? item->data(Qt::UserRole).toInt() : -1;
    m_nIndex = index;
    if (index < 0 || index >= static_cast<int>(m_rows.size())) return false;
    TakeRow(m_rows[static_cast<size_t>(index)]);
    return true;
}

CKTPointAIConvSelect::CKTPointAIConvSelect(QWidget* parent)
    : CKTPointSelectBase(QStringLiteral("Analog Conversion Select"), "AnalogConv",
                         {{"Scale", "Scale", true}, {"Offset", "Offset", true}, {"Units", "Units", false}}, parent) {}

// The indexes follow the column list given to the constructor: 0 scale, 1 offset, 2 units.
void CKTPointAIConvSelect::TakeRow(const SideRow& row) {
    m_dScale = row[0].number;
    m_dOffset = row[1].number;
    m_strUnits = row[2].text;
}

QString CKTPointAIConvSelect::RowText(const SideRow& row) const {
    QString text = Number(row[0].number) + '\t' + Number(row[1].number);
    // Empty units add neither a part nor a tab, so the line then consists of two parts.
    if (!row[2].text.IsEmpty()) text += '\t' + ToQString(row[2].text);
    return text;
}

CKTPointAILimitSelect::CKTPointAILimitSelect(QWidget* parent)
    : CKTPointSelectBase(QStringLiteral("Analog Limit Select"), "AnalogLimit",
                         {{"LimitHi", "High Limit", true}, {"LimitLo", "Low Limit", true}}, parent) {}

void CKTPointAILimitSelect::TakeRow(const SideRow& row) {
    m_dHighLimit = row[0].number;
    m_dLowLimit = row[1].number;
}

QString CKTPointAILimitSelect::RowText(const SideRow& row) const {
    return Number(row[0].number) + '\t' + Number(row[1].number);
}

CKTPointPIConvSelect::CKTPointPIConvSelect(QWidget* parent)
    : CKTPointSelectBase(QStringLiteral("Pulse Conversion Select"), "PulseConv",
                         {{"Scale", "Scale", true}, {"Units", "Units", false}}, parent) {}

void CKTPointPIConvSelect::TakeRow(const SideRow& row) {
    m_dScale = row[0].number;
    m_strUnits = row[1].text;
}

QString CKTPointPIConvSelect::RowText(const SideRow& row) const {
    QString text = Number(row[0].number);
    if (!row[1].text.IsEmpty()) text += '\t' + ToQString(row[1].text);
    return text;
}

CKTPointDIStateSelect::CKTPointDIStateSelect(QWidget* parent)
    : CKTPointSelectBase(QStringLiteral("Digital Conversion Select"), "DigitalState",
                         {{"State0", "State 0", false},
                          {"State1", "State 1", false},
                          {"State2", "State 2", false},
                          {"State3", "State 3", false}},
                         parent) {}

void CKTPointDIStateSelect::TakeRow(const SideRow& row) {
    for (int i = 0; i < 4; ++i) m_strState[i] = row[static_cast<size_t>(i)].text;
}

QString CKTPointDIStateSelect::RowText(const SideRow& row) const {
    QStringList parts;
    // An empty state is written as two blanks, which keeps the line at four parts. The later
    // states therefore stay under their own headers.
    for (const SideCell& cell : row) parts << (cell.text.IsEmpty() ? QStringLiteral("  ") : ToQString(cell.text));
    return parts.join('\t');
}

// ---- Create New Points -------------------------------------------------------------------------

namespace {

// One entry of the point type list. The code travels as the combo item's data, because the list
// order differs from the codes: the first entry has code 4.
struct PointTypeItem {
    const char* text;
    LONG code;
};
const PointTypeItem kPointTypes[] = {
    {"Analog Input", 4},          {"Analog Output Status", 5},  {"Digital Input", 1}, {"Digital Input (MCD)", 0},
    {"Digital Input (2-Bit)", 2}, {"Digital Output Status", 3}, {"Pulse Input", 6},   {"Pullse Input (Current)", 7},
};

}  // namespace

CKTPointNewDialog::CKTPointNewDialog(QWidget* parent)
    : CKTPointDialogBase(QStringLiteral("Create New Points"), parent) {
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Point Id Properties"), this);
    auto* grid = new QGridLayout(group);
    grid->addWidget(new QLabel(QStringLiteral("Point Id"), group), 0, 0);
    grid->addWidget(m_pointId = Edit(group, "pointId"), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Point Type"), group), 1, 0);
    m_pointType = new QComboBox(group);
    m_pointType->setObjectName("pointType");
    for (const PointTypeItem& t : kPointTypes)
        m_pointType->addItem(QString::fromUtf8(t.text), static_cast<int>(t.code));
    grid->addWidget(m_pointType, 1, 1);
    m_groupIdLabel = new QLabel(QStringLiteral("Group Id"), group);
    grid->addWidget(m_groupIdLabel, 2, 0);
    grid->addWidget(m_groupId = Edit(group, "groupId"), 2, 1);
    m_groupTypeLabel = new QLabel(QStringLiteral("Group Type"), group);
    grid->addWidget(m_groupTypeLabel, 3, 0);
    m_groupType = new QComboBox(group);
    m_groupType->setObjectName("groupType");
    grid->addWidget(m_groupType, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("Number of Points"), group), 4, 0);
    grid->addWidget(m_count = Edit(group, "count"), 4, 1);
    layout->addWidget(group);
    AddButtons(layout);
}

// The group id is asked for only when the document has at least two special components and the
// second one carries the point-id attribute. Without a document it is hidden. SaveFields asks the
// same question, so a hidden field cannot supply a group number.
bool CKTPointNewDialog::GroupIdHidden() const {
    if (!m_pDoc) return true;
    const ComponentList& components = m_pDoc->GetSpecialComponents();
    return components.size() < 2 || !(components[1].m_attr & CKTComponent::kAttrPointId);
}

// Fits the dialog to the document's protocol: the caption of the group id, the list of group
// types, and which of these controls are visible. It ends with ShowFields, which fills the edit
// fields from the members.
void CKTPointNewDialog::OnInitDialog() {
    m_initialized = true;
    CProtocol* protocol = m_pDoc ? m_pDoc->GetProtocol() : nullptr;
    if (protocol) m_groupIdLabel->setText(ToQString(m_pDoc->GetRtuCaption(PointKey::GroupNumber)));
    m_groupType->clear();
    // This entry is added even when the protocol has no groups and the list is hidden. As the
    // first one it is selected by default, so SaveFields then reads NOT_SET as the group type.
    m_groupType->addItem(QStringLiteral("<None>"), static_cast<int>(NOT_SET));
    CaptionMap groups;
    if (protocol) groups = protocol->GetGroupNames();
    for (const auto& [code, name] : groups) m_groupType->addItem(ToQString(name), code);
    m_groupType->setVisible(!groups.empty());
    m_groupTypeLabel->setVisible(!groups.empty());
    const bool hideGroupId = GroupIdHidden();
    m_groupId->setVisible(!hideGroupId);
    m_groupIdLabel->setVisible(!hideGroupId);
    ShowFields();
}

void CKTPointNewDialog::showEvent(QShowEvent* event) {
    if (!m_initialized) OnInitDialog();
    CKTPointDialogBase::showEvent(event);
}

void CKTPointNewDialog::ShowFields() {
    m_pointId->setText(ToQString(m_strPointId));
    m_groupId->setText(ToQString(m_strGroupId));
    m_count->setText(QString::number(m_nCount));
}

// Reads the controls, then has the protocol turn the two id texts into numbers through a PointKey.
// The count is checked first, so a bad count leaves the members unchanged.
bool CKTPointNewDialog::SaveFields() {
    // Needed when OK is triggered on a dialog that was not shown: until OnInitDialog has run, the
    // count field is empty and would be refused, and the group type list has no entries.
    if (!m_initialized) OnInitDialog();
    UINT count = 0;
    if (!ReadUnsigned(m_count, count)) return false;
    m_strPointId = FromQString(m_pointId->text());
    m_strGroupId = FromQString(m_groupId->text());
    m_nCount = count;
    m_nPointType = m_pointType->currentIndex() >= 0 ? m_pointType->currentData().toInt() : kPointTypes[0].code;
    m_nGroupType = m_groupType->currentIndex() >= 0 ? m_groupType->currentData().toInt() : NOT_SET;
    // The point id is read in the light of the chosen type and group (a
    // protocol may write some points' ids in a form of their own).
    PointKey key;
    key.Clear();
    // Group code and point type go into the key before the texts are parsed, since the parser
    // receives the same key and may depend on them. The group id is parsed before the point id for
    // the same reason.
    key.Set(PointKey::GroupCode, m_nGroupType);
    key.Set(PointKey::PointType, m_nPointType);
    CProtocol* protocol = m_pDoc ? m_pDoc->GetProtocol() : nullptr;
    // Without a protocol the texts are kept but not parsed, and the numbers below come from the
    // cleared key.
    if (protocol) {
        protocol->ParsePointIdPart(key, PointKey::GroupNumber, m_strGroupId);
        protocol->ParsePointIdPart(key, PointKey::PointNumber, m_strPointId);
    }
    m_nGroupNumber = GroupIdHidden() ? NOT_SET : key.Get(PointKey::GroupNumber);
    m_nFirstPoint = key.Get(PointKey::PointNumber);
    return true;
}

// ---- the options sheet -------------------------------------------------------------------------

CParloVornDoc* CKTPointOptionsPage::Doc() const { return m_doc ? m_doc->GetParloVornDoc() : nullptr; }

namespace {
// Bit i + 1 stands for column i of kColumnNames. 317 is 256 + 32 + 16 + 8 + 4 + 1, so Point, Name,
// Raw, Value and Limits are shown by default, while Group, Quality and Time are not. Bit 0 belongs
// to no column.
constexpr int kDefaultHeaderMask = 317;
// One bit for each entry of kKindNames, beginning at bit 0; 7 turns on all three.
constexpr int kDefaultFilter = 7;
constexpr int kDefaultHilite = 5;
// The position in this table decides the bit in the header mask, so reordering it would change the
// meaning of stored masks. The names also serve as the boxes' object names.
const char* const kColumnNames[8] = {"Group", "Point", "Name", "Raw", "Value", "Quality", "Time", "Limits"};
const char* const kKindNames[3] = {"Analogs", "Digitals", "Accumulators"};
}  // namespace

CKTPointDisplayOptionsDialog::CKTPointDisplayOptionsDialog(IUiDocument* doc, QWidget* parent)
    : CKTPointOptionsPage(doc, parent) {
    auto* layout = new QVBoxLayout(this);
    auto* columns = new QGroupBox(QStringLiteral("Columns"), this);
    auto* grid = new QGridLayout(columns);
    for (int i = 0; i < 8; ++i) {
        m_column[i] = Box(kColumnNames[i], columns, kColumnNames[i]);
        // Fills downwards, four boxes to a column: Group to Raw on the left, Value to Limits on
        // the right.
        grid->addWidget(m_column[i], i % 4, i / 4);
    }
    layout->addWidget(columns);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Highlite Duration (secs)"), this));
    row->addWidget(m_duration = Edit(this, "hilite_duration"));
    layout->addLayout(row);
    layout->addStretch(1);
}

void CKTPointDisplayOptionsDialog::OnInitDialog() {
    CParloVornDoc* doc = Doc();
    if (!doc) return;
    const int duration = doc->GetSettings().GetOrDefault<int>(keys::hilite_duration, kDefaultHilite);
    // Only the remainder by 1000 is shown, so a stored 2005 appears as 5.
    m_duration->setText(QString::number(duration % 1000));
    const int mask = doc->GetProtocolDefaults().GetOrDefault<int>(keys::pt_header_mask, kDefaultHeaderMask);
    for (int i = 0; i < 8; ++i) m_column[i]->setChecked((mask >> (i + 1)) & 1);
}

// Writes back what differs from the stored values and notifies the views for those parts alone.
// Returns false when the duration is not an integer, before anything has been written. Without a
// document there is nothing to store, and true lets the sheet close.
bool CKTPointDisplayOptionsDialog::OnApply() {
    CParloVornDoc* doc = Doc();
    if (!doc) return true;
    bool ok = false;
    const int duration = m_duration->text().trimmed().toInt(&ok);
    if (!ok) {
        DocPrompt prompt;
        prompt.text = "Please enter an integer.";
        prompt.always = true;
        doc->GetHost().Ask(prompt);
        m_duration->setFocus();
        return false;
    }
    CKTDict& settings = doc->GetSettings();
    // Compared with the same remainder that OnInitDialog showed. A stored 2005 displayed as 5 and
    // left untouched is therefore not overwritten with 5.
    if (duration != settings.GetOrDefault<int>(keys::hilite_duration, kDefaultHilite) % 1000) {
        settings.SetInt(CString(keys::hilite_duration), duration);
        m_doc->SetModifiedFlag(true);
        m_doc->UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
    }
    const int stored = doc->GetProtocolDefaults().GetOrDefault<int>(keys::pt_header_mask, kDefaultHeaderMask);
    // Bit 0 has no check box and is carried over from the stored mask; the other bits are rebuilt
    // from the boxes. Starting from 317, clearing Point removes bit 2 and gives 313.
    int mask = stored & 1;
    for (int i = 0; i < 8; ++i)
        if (m_column[i]->isChecked()) mask |= 1 << (i + 1);
    if (mask != stored) {
        doc->GetProtocolDefaults().SetInt(CString(keys::pt_header_mask), mask);
        // The mask is written to the protocol's defaults, from which this page reads it, and also
        // to the current protocol options, so both hold the same value before the views are told.
        doc->GetProtocolOptions().SetInt(CString(keys::pt_header_mask), mask);
        m_doc->UpdateAllViews(nullptr, HINT_PROTOCOL_OPTIONS);
        m_doc->UpdateAllViews(nullptr, HINT_REFRESH);
    }
    return true;
}

CKTPointFilterOptionsDialog::CKTPointFilterOptionsDialog(IUiDocument* doc, QWidget* parent)
    : CKTPointOptionsPage(doc, parent) {
    auto* layout = new QVBoxLayout(this);
    for (int i = 0; i < 3; ++i) {
        m_kind[i] = Box(kKindNames[i], this, kKindNames[i]);
        layout->addWidget(m_kind[i]);
    }
    layout->addStretch(1);
}

void CKTPointFilterOptionsDialog::OnInitDialog() {
    CParloVornDoc* doc = Doc();
    if (!doc) return;
    const int filter = doc->GetSettings().GetOrDefault<int>(keys::pt_filter, kDefaultFilter);
    for (int i = 0; i < 3; ++i) m_kind[i]->setChecked((filter >> i) & 1);
}

bool CKTPointFilterOptionsDialog::OnApply() {
    CParloVornDoc* doc = Doc();
    if (!doc) return true;
    const int stored = doc->GetSettings().GetOrDefault<int>(keys::pt_filter, kDefaultFilter);
    // Bits above the three kinds are kept as stored. With a stored 15, clearing Digitals gives 8 +
    // 4 + 1 = 13.
    int filter = stored & ~7;
    for (int i = 0; i < 3; ++i)
        if (m_kind[i]->isChecked()) filter |= 1 << i;
    if (filter != stored) {
        doc->GetSettings().SetInt(CString(keys::pt_filter), filter);
        m_doc->SetModifiedFlag(true);
        m_doc->UpdateAllViews(nullptr, HINT_SETTINGS_CHANGED);
    }
    return true;
}

CKTPointOptionsSheet::CKTPointOptionsSheet(IUiDocument* doc, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Options"));
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_display = new CKTPointDisplayOptionsDialog(doc, m_tabs);
    m_filter = new CKTPointFilterOptionsDialog(doc, m_tabs);
    m_tabs->addTab(m_display, QStringLiteral("Display Options"));
    m_tabs->addTab(m_filter, QStringLiteral("Filter Options"));
    layout->addWidget(m_tabs);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CKTPointOptionsSheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CKTPointOptionsSheet::reject);
    // The Apply button does not raise the box's accepted signal, so it needs a connection of its
    // own. It stores the settings and leaves the sheet open, and a later Cancel does not take them
    // back.
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, [this] { Apply(); });
    layout->addWidget(buttons);
    // The pages are filled here and not on show, so the filter page holds its stored values even
    // if its tab is never opened. Otherwise OK would read its unchecked boxes as the user's
    // choice.
    m_display->OnInitDialog();
    m_filter->OnInitDialog();
}

// The display page goes first because it can refuse its input; the filter page is not written in
// that case. Its tab is brought to the front so that the user sees the field that has received the
// focus.
bool CKTPointOptionsSheet::Apply() {
    if (!m_display->OnApply()) {
        m_tabs->setCurrentWidget(m_display);
        return false;
    }
    return m_filter->OnApply();
}

// OK is Apply followed by closing. If a page refuses, the sheet stays open for the correction.
void CKTPointOptionsSheet::accept() {
    if (Apply()) QDialog::accept();
}
