/*
 * Collects what to search for and keeps it in the dialog's public members. UpdateData carries
 * values between those members and the widgets, in either direction. The first show fills the
 * widgets from the members, so names, text and default time have to be set before that. Choosing a
 * radio button enables the inputs it needs, and OnOK stores the final answer before closing.
 */
#include "app/ui/dialogs/search_dialog.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/ui/qt_text.h"
#include "core/capture_store.h"
#include "core/sync.h"

// Mark, Event and the -1 that stands for no choice match neither test, so both inputs stay off.
SearchInputs InputsOfKind(int kind) {
    SearchInputs in;
    in.name = kind == SEARCH_NAME;
    in.time = kind == SEARCH_TIME;
    return in;
}

namespace {

// An all-zero time, as m_time is before a default is set, has month 0 and day 0 and is no valid
// date, so the picker starts at the current date and time instead.
QDateTime FromSystemTime(const SYSTEMTIME& st) {
    const QDate date(st.wYear, st.wMonth, st.wDay);
    const QTime time(st.wHour, st.wMinute, st.wSecond);
    if (!date.isValid() || !time.isValid()) return QDateTime::currentDateTime();
    return QDateTime(date, time);
}

SYSTEMTIME ToSystemTime(const QDateTime& dt) {
    SYSTEMTIME st;
    const QDate d = dt.date();
    const QTime t = dt.time();
    st.wYear = static_cast<WORD>(d.year());
    st.wMonth = static_cast<WORD>(d.month());
    // Qt counts Monday as 1 to Sunday as 7, so the remainder changes Sunday alone: 7 becomes 0,
    // Saturday stays 6.
    st.wDayOfWeek = static_cast<WORD>(d.dayOfWeek() % 7);  // Sunday = 0
    st.wDay = static_cast<WORD>(d.day());
    st.wHour = static_cast<WORD>(t.hour());
    st.wMinute = static_cast<WORD>(t.minute());
    st.wSecond = static_cast<WORD>(t.second());
    st.wMilliseconds = 0;
    return st;
}

}  // namespace

CKTSearchDialog::CKTSearchDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Find Message");
    auto* group = new QGroupBox("Search On");
    auto* radios = new QVBoxLayout(group);
    const char* const captions[] = {"Time", "Name", "Mark", "Event"};
    for (size_t i = 0; i < m_radio.size(); ++i) {
        m_radio[i] = new QRadioButton(captions[i], group);
        radios->addWidget(m_radio[i]);
        // The clicked signal comes from the user's click and not from setChecked, which is why
        // OnInitDialog calls OnSearchOnChanged itself.
        connect(m_radio[i], &QRadioButton::clicked, this, [this] { OnSearchOnChanged(); });
    }
    m_picker = new QDateTimeEdit;
    // A time of day is shown and typed; the day stays the one the picker
    // was given (the day the messages were taken on).
    m_picker->setDisplayFormat("HH:mm:ss");
    m_nameBox = new QComboBox;
    m_nameBox->setEditable(true);
    m_nameBox->setInsertPolicy(QComboBox::NoInsert);

    auto* inputs = new QGridLayout;
    inputs->addWidget(new QLabel("Time"), 0, 0);
    inputs->addWidget(m_picker, 0, 1);
    inputs->addWidget(new QLabel("Message Name"), 1, 0);
    inputs->addWidget(m_nameBox, 1, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* top = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(group);
    row->addLayout(inputs, 1);
    top->addLayout(row);
    top->addWidget(buttons);
}

void CKTSearchDialog::SetDefaultTime(const CQorDateTime& time) {
    if (time.GetStatus() != COleDateTime::valid) return;
    time.GetAsSystemTime(m_time);
    m_time.wMilliseconds = 0;
}

// The lock is held from reading the mark until the start time has been taken, so position and
// message belong to the same state of the store. Call this before the dialog is first shown, since
// the picker is filled from m_time then.
void CKTSearchDialog::SetDefaultTimeFrom(CKTCaptureStore& store) {
    CQorCriticalSectionLock hold(store.GetLock());
    CKTCapturePosition at = store.GetMarked();
    if (at == store.End()) at = store.Begin();
    if (const CKTMessage* message = store.GetRecordCount() > 0 ? store.MessageAt(at) : nullptr)
        SetDefaultTime(message->GetStartTime());
}

void CKTSearchDialog::showEvent(QShowEvent* event) {
    // Set-up runs once, so hiding the dialog and showing it again keeps what the user entered.
    if (!m_initialised) OnInitDialog();
    QDialog::showEvent(event);
}

void CKTSearchDialog::OnInitDialog() {
    m_initialised = true;
    m_nameBox->clear();
    for (const CString& name : m_names) m_nameBox->addItem(ToQString(name));
    m_nSearchOn = 0;
    // The members go into the widgets before OnSearchOnChanged, which reads the widgets back and
    // would otherwise replace m_strName with the text left by filling the box.
    UpdateData(false);
    OnSearchOnChanged();
}

void CKTSearchDialog::UpdateData(bool save) {
    if (save) {
        // Stays -1 when no button is checked; OnOK then refuses to close. The time is not read
        // here, only in OnOK.
        m_nSearchOn = -1;
        for (size_t i = 0; i < m_radio.size(); ++i)
            if (m_radio[i]->isChecked()) m_nSearchOn = static_cast<int>(i);
        m_strName = FromQString(m_nameBox->currentText());
        return;
    }
    if (m_nSearchOn >= 0 && m_nSearchOn < static_cast<int>(m_radio.size()))
        m_radio[static_cast<size_t>(m_nSearchOn)]->setChecked(true);
    // Set after the list is filled, because Qt puts the first item added to an empty box into its
    // edit field.
    m_nameBox->setEditText(ToQString(m_strName));
    m_picker->setDateTime(FromSystemTime(m_time));
}

void CKTSearchDialog::OnSearchOnChanged() {
    UpdateData(true);
    const int kind = m_nSearchOn >= 0 ? SearchKindTable[static_cast<size_t>(m_nSearchOn)] : -1;
    const SearchInputs in = InputsOfKind(kind);
    m_nameBox->setEnabled(in.name);
    m_picker->setEnabled(in.time);
}

void CKTSearchDialog::OnOK() {
    UpdateData(true);
    if (m_nSearchOn < 0) return;
    m_nKind = SearchKindTable[static_cast<size_t>(m_nSearchOn)];
    m_time = ToSystemTime(m_picker->dateTime());
    // The base class is named on purpose: this class's own accept calls OnOK, so a plain call
    // would recurse without end.
    QDialog::accept();
}
