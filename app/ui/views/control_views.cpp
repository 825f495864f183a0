/*
 * Lets the user send control exchanges, singly or as a repeating sweep over points and over analog
 * values or digital states. OnSendOnce and OnContinuous validate the fields, and Apply writes the
 * "next" values into a working copy that the document then sends. The document answers with hints:
 * OnUpdate calls Advance to choose the following values and, in a sweep, Step to send again.
 * m_once and m_sweep tell which operation is under way, m_pending that this view began it, and
 * m_stopRequested that it is to end. m_filling silences the widgets' signals while code changes
 * them.
 */
#include "app/ui/views/control_views.h"

#include <algorithm>
#include <cmath>

#include <QComboBox>
#include <QContextMenuEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/doc/parlo_vorn_doc.h"
#include "app/ui/frame/command_ids.h"
#include "app/ui/qt_text.h"
#include "core/exchange.h"
#include "core/keys.h"
#include "engine/runners/master_control.h"
#include "platform/string_table.h"

namespace {

// Constructing these two objects at program start ties each view kind to the function that creates
// its view, so nothing else in this file names them.
const ViewRegistration s_analog(ViewKind::AnalogControl, [](IUiDocument& doc, QWidget* parent) {
    return new CParloViewAnalogControl(doc, parent);
});
const ViewRegistration s_digital(ViewKind::DigitalControl, [](IUiDocument& doc, QWidget* parent) {
    return new CParloViewDigitalControl(doc, parent);
});

using V = CParloViewControl;
const CStringTable::Block s_strings{
    {V::kNoRtu, "Must specify a valid RTU number"},
    {V::kNextOutside, "Next number must be between Start and Stop"},
    {V::kMissingValues, "Must specify all input values"},
    {V::kStopBeforeStart, "Stop number must be greater than or equal to start number"},
    {V::kNegativeRtu, "RTU must be a positive number"},
    {V::kNegativeFrequency, "Frequency must be a positive number"},
};

// Percentages of the analog range moved per send; the default index 2 selects 25.
constexpr int kSteps[] = {10, 20, 25, 50, 100};
constexpr int kDefaultStepIndex = 2;

// A number in the settings' syntax: decimal, or hexadecimal after 0x.
std::optional<LONG> ParseNumber(const QString& text) {
    bool ok = false;
    // Base 0 lets the prefix choose the number base. The upper limit admits full 32-bit
    // hexadecimal input, so with a 32-bit LONG 0xFFFFFFFF is accepted and held as -1.
    const long long v = text.toLongLong(&ok, 0);
    if (!ok || v < -0x80000000LL || v > 0xFFFFFFFFLL) return std::nullopt;
    return static_cast<LONG>(v);
}

}  // namespace

CParloViewControl::CParloViewControl(ViewKind kind, bool analog, IUiDocument& doc, QWidget* parent)
    : CParloViewBase(kind, doc, parent), m_analog(analog), m_list(new QListWidget(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_list, 1);
    auto* right = new QVBoxLayout;
    layout->addLayout(right);
    auto* form = new QFormLayout;
    right->addLayout(form);
    auto field = [&](Field f) {
        auto* edit = new QLineEdit(this);
        m_fields[f] = edit;
        connect(edit, &QLineEdit::editingFinished, this, [this, f] {
            // editingFinished comes on Enter and again on loss of focus. The modified flag is set
            // by typing and cleared here before EnterField runs, so a warning box that takes the
            // focus does not have the same text checked a second time.
            if (m_filling || !m_fields[f]->isModified()) return;
            m_fields[f]->setModified(false);
            if (EnterField(f, m_fields[f]->text()) != 0)
                QTimer::singleShot(0, m_fields[f], [e = m_fields[f]] { e->setFocus(); });
        });
        return edit;
    };
    form->addRow(QStringLiteral("&RTU"), field(kRtu));
    auto* points = new QHBoxLayout;
    for (Field f : {kPointStart, kPointNext, kPointStop}) points->addWidget(field(f));
    form->addRow(QStringLiteral("Point (Start, Next, Stop)"), points);
    // An analog view has the value fields and the step box, a digital one the label and the state
    // boxes. The other set is not created, which is why later code tests these pointers or
    // m_analog before using them.
    if (m_analog) {
        auto* values = new QHBoxLayout;
        for (Field f : {kValueStart, kValueNext, kValueStop}) values->addWidget(field(f));
        form->addRow(QStringLiteral("Value (Start, Next, Stop)"), values);
        m_step = new QComboBox(this);
        for (int s : kSteps) m_step->addItem(QString::number(s));
        form->addRow(QStringLiteral("S&tep (%)"), m_step);
    } else {
        m_label = new QLabel(QStringLiteral("Label"), this);
        auto* states = new QHBoxLayout;
        for (int i = 0; i < 3; ++i) {
            m_states[i] = new QComboBox(this);
            states->addWidget(m_states[i]);
            // activated is emitted for the user's choices and not for setCurrentIndex, so
            // ChooseState can update the boxes without calling itself.
            connect(m_states[i], &QComboBox::activated, this, [this, i](int index) { ChooseState(i, index); });
        }
        form->addRow(m_label, states);
    }
    form->addRow(QStringLiteral("&Freq. (sec.)"), field(kFrequency));
    m_sendOnce = new QPushButton(QStringLiteral("Send Once"), this);
    m_stopButton = new QPushButton(QStringLiteral("Stop"), this);
    m_continuous = new QPushButton(QStringLiteral("Continuous"), this);
    for (QPushButton* b : {m_sendOnce, m_stopButton, m_continuous}) right->addWidget(b);
    right->addStretch(1);
    connect(m_sendOnce, &QPushButton::clicked, this, [this] { OnSendOnce(); });
    connect(m_continuous, &QPushButton::clicked, this, [this] { OnContinuous(); });
    connect(m_stopButton, &QPushButton::clicked, this, [this] { OnStopButton(); });
    connect(m_list, &QListWidget::itemChanged, this, [this] {
        if (!m_filling) OnRowChanged();
    });
    connect(m_list, &QListWidget::currentRowChanged, this, [this] {
        if (!m_filling) OnRowChanged();
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnEditExchange(); });
}

CParloViewControl::~CParloViewControl() = default;

// Gives null when the window's document is not a CParloVornDoc. UpdateButtons then disables all
// three buttons, which keeps the sending methods from being reached without a document.
CParloVornDoc* CParloViewControl::Doc() const { return GetDocument().GetParloVornDoc(); }

void CParloViewControl::Warn(UINT message) const {
    const QString text = ToQString(CStringTable::Load(message));
    // A warn callback, when set, takes the text in place of the modal box.
    if (warn)
        warn(text);
    else
        QMessageBox::warning(const_cast<CParloViewControl*>(this), QString(), text);
}

// ---- fields -------------------------------------------------------------------------------------

void CParloViewControl::ShowField(Field f) {
    QLineEdit* edit = m_fields[f];
    if (!edit) return;
    // A value that is not held shows as an empty field. Setting text from code also leaves the
    // field unmodified, so editingFinished does not treat it as the user's entry.
    const std::optional<LONG>* held = nullptr;
    switch (f) {
    case kPointStart: held = &m_pointStart; break;
    case kPointNext: held = &m_pointNext; break;
    case kPointStop: held = &m_pointStop; break;
    case kValueStart: held = &m_valueStart; break;
    case kValueNext: held = &m_valueNext; break;
    case kValueStop: held = &m_valueStop; break;
    case kRtu: held = &m_rtu; break;
    // The period is held in milliseconds and shown in seconds: 1500 appears as 1.5.
    case kFrequency: edit->setText(QString::number(static_cast<double>(m_frequencyMs) / 1000.0, 'g', 10)); return;
    }
    edit->setText(held->has_value() ? QString::number(**held) : QString());
    edit->setModified(false);
}

// Takes one field's text into the held values and returns 0, or the id of the warning given. A
// refused entry changes no held value, and ShowField puts the former one back. Whether start, next
// and stop are in order is left to Validate, since the user fills them one at a time.
UINT CParloViewControl::EnterField(Field f, const QString& entered) {
    const QString text = entered.trimmed();
    if (m_fields[f]) m_fields[f]->setText(text);
    UINT refused = 0;
    const std::optional<LONG> value = text.isEmpty() ? std::nullopt : ParseNumber(text);
    auto set = [&](std::optional<LONG>& start, std::optional<LONG>& next, std::optional<LONG>& stop) -> UINT {
        switch (f) {
        case kPointStart:
        case kValueStart:
            if (!value) return kInvalidValue;
            // A new start restarts the range, so next follows it.
            start = next = value;
            ShowField(f == kPointStart ? kPointNext : kValueNext);
            return 0u;
        case kPointNext:
        case kValueNext:
            // Clearing the next field means "begin again at start"; an empty start or stop is
            // refused instead.
            if (text.isEmpty()) {
                next = start;
                ShowField(f);
                return 0u;
            }
            if (!value) return kInvalidValue;
            next = value;
            return 0u;
        default:
            if (!value) return kInvalidValue;
            stop = value;
            return 0u;
        }
    };
    switch (f) {
    case kPointStart:
    case kPointNext:
    case kPointStop: refused = set(m_pointStart, m_pointNext, m_pointStop); break;
    case kValueStart:
    case kValueNext:
    case kValueStop: refused = set(m_valueStart, m_valueNext, m_valueStop); break;
    case kRtu:
        if (!value)
            refused = kInvalidValue;
        else if (*value < 0)
            refused = kNegativeRtu;
        else
            m_rtu = value;
        break;
    case kFrequency: {
        // An empty frequency counts as 0, which is a valid entry but keeps Continuous disabled.
        if (text.isEmpty()) {
            m_frequencyMs = 0;
            break;
        }
        bool ok = false;
        const double seconds = text.toDouble(&ok);
        // The limit is checked before rounding so the milliseconds fit a signed 32-bit number: 2.5
        // becomes 2500, while 3000000 seconds is refused.
        if (!ok || !std::isfinite(seconds) || seconds * 1000.0 > 0x7FFFFFFF)
            refused = kInvalidValue;
        else if (seconds < 0)
            refused = kNegativeFrequency;
        else
            m_frequencyMs = static_cast<LONG>(std::lround(seconds * 1000.0));
        break;
    }
    }
    if (refused) {
        Warn(refused);
        ShowField(f);
        return refused;
    }
    UpdateButtons();
    return 0;
}

void CParloViewControl::ChooseStep(int percent) {
    if (!m_step) return;
    // A percentage that is not among the box's entries leaves the choice as it was.
    const int index = m_step->findText(QString::number(percent));
    if (index >= 0) m_step->setCurrentIndex(index);
}

// Keeps next consistent with the ends of the range. Choosing a start moves next to it, and when
// start and stop are equal next can take no other value: with both at 0, choosing 1 as next gives
// 0 again. The loop at the end then shows the corrected states, skipping boxes that have not been
// filled.
void CParloViewControl::ChooseState(int box, int state) {
    if (state < 0 || state > 1) return;
    switch (box) {
    case 0: m_stateStart = m_stateNext = state; break;
    case 1: m_stateNext = m_stateStart == m_stateStop ? m_stateStart : state; break;
    default:
        m_stateStop = state;
        if (m_stateStop == m_stateStart) m_stateNext = m_stateStart;
        break;
    }
    for (int i = 0; i < 3; ++i)
        if (m_states[i] && m_states[i]->count() > 1)
            m_states[i]->setCurrentIndex(i == 0 ? m_stateStart : i == 1 ? m_stateNext : m_stateStop);
}

void CParloViewControl::FillStates() {
    if (m_analog) return;
    CParloVornDoc* doc = Doc();
    CProtocol* protocol = doc ? doc->GetProtocol() : nullptr;
    const CKTExchange* exchange = Working(m_current);
    // Asked with -1 the protocol gives the caption, with 0 and 1 the names of the two states. An
    // empty caption means there is no state to choose, so the boxes stay empty and disabled.
    const CString caption =
        protocol ? protocol->ControlParamText(-1, doc->GetSpecialComponents(), exchange) : CString();
    m_label->setText(caption.IsEmpty() ? QStringLiteral("Label") : ToQString(caption));
    for (QComboBox* box : m_states) {
        box->clear();
        if (!caption.IsEmpty())
            for (int i = 0; i < 2; ++i)
                box->addItem(ToQString(protocol->ControlParamText(i, doc->GetSpecialComponents(), exchange)));
        box->setEnabled(!caption.IsEmpty());
    }
    // Besides showing the states in the refilled boxes, this puts next back to start.
    ChooseState(0, m_stateStart);
}

void CParloViewControl::SetFieldsReadOnly(bool readOnly) {
    for (QLineEdit* e : m_fields)
        if (e) e->setReadOnly(readOnly);
    if (m_step) m_step->setEnabled(!readOnly);
    // Boxes without entries are passed over, so ending a sweep does not enable state boxes that
    // FillStates disabled.
    for (QComboBox* box : m_states)
        if (box && box->count() > 0) box->setEnabled(!readOnly);
}

// ---- the list -----------------------------------------------------------------------------------

void CParloViewControl::BuildList() {
    m_working.clear();
    m_active.clear();
    m_inactive.clear();
    CParloVornDoc* doc = Doc();
    CProtocol* protocol = doc ? doc->GetProtocol() : nullptr;
    if (protocol) {
        const DWORD flag = m_analog ? EXF_ANALOG_CONTROL : EXF_DIGITAL_CONTROL;
        // The lock is held while the document's exchanges are walked and copied. The view sends
        // its own copies, with every value reset to NOT_SET, so that values come from Apply or the
        // edit dialog and the document's exchanges keep theirs. An exchange the protocol cannot
        // create is left out.
        CQorCriticalSectionLock hold(doc->GetExchangeLock());
        for (const CKTExchange* e : doc->GetExchanges()) {
            if (!(e->GetFlags() & flag)) continue;
            std::unique_ptr<CKTExchange> copy = protocol->CreateExchangeFromDict(CKTDict(), 0);
            if (!copy) continue;
            copy->Assign(*e);
            copy->SetValues(std::vector<LONG>(static_cast<size_t>(e->GetValueCount()), NOT_SET));
            m_inactive.push_back(e->GetName());
            m_working.push_back(std::move(copy));
        }
    }
    // No exchange is current until a checked row is selected; all names start unchecked.
    m_current.Empty();
    FillList(m_inactive.empty() ? CString() : m_inactive.front());
}

// Rebuilds the rows with the active names first, an order that OnContinuous and MoveList rely on.
// The row named by select becomes current, or else row 0, or none (-1) in an empty list.
void CParloViewControl::FillList(const CString& select) {
    m_filling = true;
    m_list->clear();
    int selected = -1;
    for (int pass = 0; pass < 2; ++pass)
        for (const CString& name : pass == 0 ? m_active : m_inactive) {
            auto* item = new QListWidgetItem(ToQString(name), m_list);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(pass == 0 ? Qt::Checked : Qt::Unchecked);
            // Records which list the row came from; OnRowChanged compares it with the check box to
            // find the row the user toggled.
            item->setData(Qt::UserRole, pass == 0 ? 1 : 0);
            if (name == select && selected < 0) selected = m_list->count() - 1;
        }
    if (selected < 0 && m_list->count() > 0) selected = 0;
    m_list->setCurrentRow(selected);
    m_filling = false;
}

void CParloViewControl::OnRowChanged() {
    const int row = m_list->currentRow();
    // A check box that differs from its list moves the name to the other list.
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        const bool checked = item->checkState() == Qt::Checked;
        if (checked == (item->data(Qt::UserRole).toInt() == 1)) continue;
        const CString name = FromQString(item->text());
        // The names are copied before FillList, because rebuilding the list destroys the items.
        // For the same reason the loop stops after one move; the rows no longer match the index.
        const CString selectedName = row >= 0 ? FromQString(m_list->item(row)->text()) : CString();
        auto& from = checked ? m_inactive : m_active;
        auto& to = checked ? m_active : m_inactive;
        from.erase(std::find(from.begin(), from.end(), name));
        to.push_back(name);
        FillList(selectedName);
        break;
    }
    const QListWidgetItem* current = m_list->currentItem();
    // Selecting an unchecked row leaves m_current at the last checked one that was selected.
    if (current && current->checkState() == Qt::Checked) m_current = FromQString(current->text());
    UpdateButtons();
}

void CParloViewControl::SetRowChecked(int row, bool checked) {
    if (row < 0 || row >= m_list->count()) return;
    // The row is made current first, because the check change runs OnRowChanged, which rebuilds
    // the list and selects again by name. A newly checked row thereby also becomes m_current, even
    // though it may have moved.
    m_list->setCurrentRow(row);
    m_list->item(row)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void CParloViewControl::SelectRow(int row) { m_list->setCurrentRow(row); }

// Finds a working copy by name, so a rename must also reach m_active, m_inactive and m_current.
// The pointer stays owned by m_working and is good until BuildList clears it; an unknown name
// gives null.
CKTExchange* CParloViewControl::Working(const CString& name) const {
    for (const auto& e : m_working)
        if (e->GetName() == name) return e.get();
    return nullptr;
}

// ---- sending ------------------------------------------------------------------------------------

UINT CParloViewControl::Validate() const {
    // Returns the id of the first failed check, or 0. Presence is tested before order because the
    // comparisons read the optionals directly. Points 1, 12, 10 pass the start and stop test and
    // then fail with kNextOutside.
    if (m_frequencyMs < 0) return kNegativeFrequency;
    if (!m_rtu || m_fields[kRtu]->text().trimmed().isEmpty()) return kNoRtu;
    const bool filled = m_analog ? (m_step->currentIndex() >= 0 && m_pointStop && m_valueStart && m_valueStop)
                                 : (m_pointStart && m_pointStop);
    if (!filled || !m_pointStart || !m_pointNext || (m_analog && !m_valueNext)) return kMissingValues;
    if (*m_pointStart > *m_pointStop || (m_analog && *m_valueStart > *m_valueStop)) return kStopBeforeStart;
    if (*m_pointNext < *m_pointStart || *m_pointNext > *m_pointStop) return kNextOutside;
    if (m_analog && (*m_valueNext < *m_valueStart || *m_valueNext > *m_valueStop)) return kNextOutside;
    return 0;
}

// Needs a document and fields that passed Validate, as it reads the optionals unchecked. Value 0
// of an exchange holds the RTU; the protocol knows where the point and the value or state belong.
void CParloViewControl::Apply(CKTExchange& exchange) const {
    CProtocol* protocol = Doc()->GetProtocol();
    exchange.SetValueAt(0, *m_rtu);
    protocol->SetPointParam(exchange, *m_pointNext);
    if (m_analog)
        protocol->SetValueParam(exchange, *m_valueNext);
    else
        protocol->SetControlParam(exchange, m_stateNext);
    exchange.SetChanged(TRUE);
}

bool CParloViewControl::CanSendOnce() const { return m_sendOnce->isEnabled(); }
bool CParloViewControl::CanContinuous() const { return m_continuous->isEnabled(); }
bool CParloViewControl::CanStop() const { return m_stopButton->isEnabled(); }

void CParloViewControl::UpdateButtons() {
    CParloVornDoc* doc = Doc();
    // The cases go from strongest to weakest: no document, a run in progress, a sweep whose runner
    // is not running, and idle. The Can... methods read the buttons, so this also governs the
    // context menu and the guards in OnSendOnce and OnContinuous.
    const QListWidgetItem* current = m_list->currentItem();
    const bool currentChecked = current && current->checkState() == Qt::Checked;
    if (!doc) {
        for (QPushButton* b : {m_sendOnce, m_stopButton, m_continuous}) b->setEnabled(false);
    } else if (doc->IsRunning()) {
        m_sendOnce->setEnabled(false);
        m_continuous->setEnabled(false);
        // Stop is offered here just for a run this view began.
        m_stopButton->setEnabled(m_pending);
    } else if (m_sweep) {
        m_sendOnce->setEnabled(false);
        m_continuous->setEnabled(false);
        m_stopButton->setEnabled(true);
    } else {
        m_sendOnce->setEnabled(currentChecked && !m_once);
        // A sweep needs at least one checked exchange and a period above 0.
        m_continuous->setEnabled(!m_active.empty() && m_frequencyMs > 0 && !m_once);
        m_stopButton->setEnabled(false);
    }
}

void CParloViewControl::OnSendOnce() {
    if (!CanSendOnce()) return;
    if (const UINT refused = Validate()) {
        Warn(refused);
        return;
    }
    CKTExchange* exchange = Working(m_current);
    if (!exchange) return;
    // Set before the start, so that a hint sent while StartSendOnce is still running finds the
    // operation marked as this view's own.
    m_once = m_pending = true;
    for (QPushButton* b : {m_sendOnce, m_stopButton, m_continuous}) b->setEnabled(false);
    Apply(*exchange);
    if (!Doc()->StartSendOnce(exchange, FALSE)) {
        // Nothing started: no stop will come to end the operation.
        m_once = m_pending = false;
        UpdateButtons();
    }
}

void CParloViewControl::OnContinuous() {
    if (!CanContinuous()) return;
    if (const UINT refused = Validate()) {
        Warn(refused);
        return;
    }
    m_sweep = m_pending = true;
    SetFieldsReadOnly(true);
    m_sendOnce->setEnabled(false);
    m_continuous->setEnabled(false);
    m_stopButton->setEnabled(true);
    // Continuous is enabled when m_active is not empty, and active names come first, so row 0 is a
    // checked exchange.
    m_list->setCurrentRow(0);
    if (m_list->currentItem()) m_current = FromQString(m_list->currentItem()->text());
    CParloVornDoc* doc = Doc();
    doc->StartControl();
    // Sends the first control if the document now has a CKTMasterControl as its runner; each later
    // one follows from HINT_CONTROL_DONE.
    if (dynamic_cast<CKTMasterControl*>(doc->GetRunner())) Step();
}

void CParloViewControl::Step() {
    CKTExchange* exchange = Working(m_current);
    if (!exchange) return;
    Apply(*exchange);
    Doc()->ExecuteControl(exchange, static_cast<int>(m_frequencyMs));
}

void CParloViewControl::OnStopButton() {
    // Set before the document is told, so whichever hint comes next, control done or run stopped,
    // ends the sweep instead of sending again.
    m_stopRequested = true;
    if (CParloVornDoc* doc = Doc())
        doc->OnStop();
    else
        GetDocument().OnCommand(ID_STOP);
}

void CParloViewControl::OnEditExchange() {
    CParloVornDoc* doc = Doc();
    const QListWidgetItem* item = m_list->currentItem();
    // Editing is refused during an operation, since it would change the values that Apply and
    // Advance are using.
    if (!doc || !item || m_sweep || m_once) return;
    const CString name = FromQString(item->text());
    CKTExchange* exchange = Working(name);
    if (!exchange) return;
    CProtocol* protocol = doc->GetProtocol();
    // The fields are written into the working copy so the dialog opens with them, and are read
    // back from it afterwards.
    if (m_rtu) exchange->SetValueAt(0, *m_rtu);
    if (m_pointNext) protocol->SetPointParam(*exchange, *m_pointNext);
    if (m_analog && m_valueNext)
        protocol->SetValueParam(*exchange, *m_valueNext);
    else if (!m_analog)
        protocol->SetControlParam(*exchange, m_stateNext);
    exchange->SetPeriod(m_frequencyMs);
    exchange->Edit(doc);

    // The fields follow what the dialog left; a range widens to take it.
    auto widen = [](LONG v, std::optional<LONG>& start, std::optional<LONG>& next, std::optional<LONG>& stop) {
        // With a range of 1 to 10, a dialog value of 12 becomes next and raises stop to 12, while
        // start stays 1. Next therefore remains inside the range that Validate checks.
        next = v;
        if (!start || v < *start) start = v;
        if (!stop || v > *stop) stop = v;
    };
    const LONG point = protocol->GetPointParam(*exchange);
    if (point != NOT_SET) widen(point, m_pointStart, m_pointNext, m_pointStop);
    if (m_analog) {
        const LONG value = protocol->GetValueParam(*exchange);
        if (value != NOT_SET) widen(value, m_valueStart, m_valueNext, m_valueStop);
    } else {
        const LONG state = protocol->GetControlParam(*exchange);
        if (state == 0 || state == 1) ChooseState(1, state);
    }
    m_frequencyMs = std::max<LONG>(exchange->GetPeriod(), 0);
    const LONG rtu = exchange->GetValueAt(0);
    // An RTU left unset by the dialog becomes 0, and a negative period above likewise.
    m_rtu = rtu == NOT_SET ? 0 : rtu;
    for (Field f : {kPointStart, kPointNext, kPointStop, kValueStart, kValueNext, kValueStop, kRtu, kFrequency})
        ShowField(f);
    // The name is the key between the lists, m_current and Working, so all of them take the new
    // one before the rows are rebuilt.
    if (exchange->GetName() != name) {
        for (auto* names : {&m_active, &m_inactive})
            std::replace(names->begin(), names->end(), name, exchange->GetName());
        if (m_current == name) m_current = exchange->GetName();
        FillList(exchange->GetName());
    }
    UpdateButtons();
}

void CParloViewControl::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("Send &Once"), this, [this] { OnSendOnce(); })->setEnabled(CanSendOnce());
    menu.addAction(QStringLiteral("Send &Continuously"), this, [this] { OnContinuous(); })->setEnabled(CanContinuous());
    menu.exec(event->globalPos());
}

// Chooses what the next send uses, after a single send as well as within a sweep, so repeated Send
// Once walks the same path. The value or state changes fastest, then the exchange, then the point.
void CParloViewControl::Advance() {
    if (m_analog) {
        if (*m_valueNext < *m_valueStop) {
            const int step = m_step->currentText().toInt();
            // For 0 to 4095 at 25 percent this is 1023.75 + 0.5, floored to 1024, so the values
            // run 0, 1024, 2048, 3072 and then 4095, where min cuts off 4096. Doubles keep the
            // difference of two LONGs from overflowing.
            const double increment =
                (static_cast<double>(*m_valueStop) - static_cast<double>(*m_valueStart)) * step / 100.0 + 0.5;
            const double next = static_cast<double>(*m_valueNext) + std::floor(increment);
            m_valueNext = static_cast<LONG>(std::min(next, static_cast<double>(*m_valueStop)));
        } else {
            // The stop value has been sent, so the values begin again for the next exchange or
            // point.
            m_valueNext = m_valueStart;
            MoveList();
        }
        ShowField(kValueNext);
    } else {
        CParloVornDoc* doc = Doc();
        CProtocol* protocol = doc->GetProtocol();
        if (protocol->ControlParamText(-1, doc->GetSpecialComponents(), Working(m_current)).IsEmpty()) {
            MoveList();
        } else {
            // Tested before the state flips: from 0 to 1, state 0 is followed by 1 on the same
            // exchange, then the list moves and the state returns to 0. With equal ends the list
            // moves after each send.
            if (m_stateNext == m_stateStop) MoveList();
            if (m_stateStart != m_stateStop) m_stateNext = (m_stateNext + 1) % 2;
            ChooseState(1, m_stateNext);
        }
    }
    ShowField(kPointNext);
}

// Goes to the next checked row. An unchecked row or the end of the list means the active exchanges
// are through, so it returns to row 0 and raises the point, or puts it back to start after the
// stop point. With two checked exchanges and points 1 to 10, both are sent for point 1 before
// point 2.
void CParloViewControl::MoveList() {
    const int row = m_list->currentRow();
    m_filling = true;
    if (row + 1 < m_list->count() && m_list->item(row + 1)->checkState() == Qt::Checked) {
        m_list->setCurrentRow(row + 1);
    } else {
        m_list->setCurrentRow(0);
        if (*m_pointNext < *m_pointStop)
            m_pointNext = *m_pointNext + 1;
        else
            m_pointNext = m_pointStart;
    }
    m_filling = false;
    // OnRowChanged was held off by m_filling, so m_current has to follow the row here.
    if (m_list->currentItem()) m_current = FromQString(m_list->currentItem()->text());
}

void CParloViewControl::EndSweep() {
    // The flags drop before the runner is deleted, so a stop hint arriving from that call finds no
    // sweep to end a second time. The buttons come last because they depend on both the flags and
    // the document's run state.
    m_sweep = m_stopRequested = m_pending = false;
    if (CParloVornDoc* doc = Doc()) doc->DeleteRunner();
    SetFieldsReadOnly(false);
    UpdateButtons();
}

// ---- the document's hints -----------------------------------------------------------------------

void CParloViewControl::OnInitialUpdate() {
    CParloVornDoc* doc = Doc();
    // Also runs on HINT_EXCHANGES_LOADED, when it replaces the entered ranges and RTU with the
    // document's defaults and BuildList unchecks every exchange. The period is kept. Without a
    // document the held values stay as they are.
    if (doc) {
        const CKTDict& defaults = doc->GetProtocolDefaults();
        m_valueStart = defaults.GetOrDefault<LONG>(CString("analog_out_low"), 0);
        m_valueStop = defaults.GetOrDefault<LONG>(CString("analog_out_high"), 4095);
        m_valueNext = m_valueStart;
        m_pointStart = defaults.GetOrDefault<LONG>(CString(keys::num_of_1st_ctl_point), 1);
        m_pointStop = 10;
        m_pointNext = m_pointStart;
        const LongVector special =
            doc->GetSettings().Has(keys::spcl_def) ? doc->GetSettings().GetLongVector(keys::spcl_def) : LongVector();
        // The RTU is the first element of the spcl_def setting, or 0 when that is absent or unset.
        m_rtu = special.empty() || special.front() == NOT_SET ? 0 : special.front();
    }
    m_filling = true;
    for (Field f : {kPointStart, kPointNext, kPointStop, kValueStart, kValueNext, kValueStop, kRtu, kFrequency})
        ShowField(f);
    if (m_step) m_step->setCurrentIndex(kDefaultStepIndex);
    m_filling = false;
    FillStates();
    BuildList();
    UpdateButtons();
}

void CParloViewControl::OnUpdate(IDocObserver*, int hint, const HintPayload&) {
    switch (hint) {
    case HINT_EXCHANGES_LOADED: OnInitialUpdate(); break;
    case HINT_RUN_STARTED:
        // A run begun elsewhere blocks the buttons; for its own, this view has already set them.
        if (!m_pending)
            for (QPushButton* b : {m_sendOnce, m_stopButton, m_continuous}) b->setEnabled(false);
        break;
    case HINT_RUN_STOPPED:
        // A finished single send moves on to the next values, ready for another click. A stop
        // during a sweep, or one asked for here, restores the fields through EndSweep, and any
        // other run's end just refreshes the buttons.
        if (m_once) {
            m_once = m_pending = false;
            Advance();
            UpdateButtons();
        } else if (m_sweep || m_stopRequested) {
            EndSweep();
        } else {
            UpdateButtons();
        }
        break;
    case HINT_CONTROL_DONE:
        // The stop request is looked at first, so a control that completes after Stop was pressed
        // does not start another step.
        if (m_stopRequested) {
            EndSweep();
        } else if (m_pending && m_sweep) {
            Advance();
            Step();
        }
        break;
    default: break;
    }
}
