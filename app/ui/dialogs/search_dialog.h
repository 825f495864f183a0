// CKTSearchDialog: "Find Message", where the user says what the document's
// Find and Find Next look for: a message at or after a date and time, by
// exchange name, the next user-marked message or the next event message.
// The document reads the answer (m_nKind, m_strName, m_time) after OK.
#pragma once

#include <array>
#include <vector>

#include <QDialog>

#include "core/date_time.h"
#include "platform/cstring.h"
#include "platform/system_time.h"

class CKTCaptureStore;
class QComboBox;
class QDateTimeEdit;
class QRadioButton;

// The search kinds, as the radio buttons give them.
enum SearchKind : int { SEARCH_TIME = 0, SEARCH_NAME = 1, SEARCH_MARK = 2, SEARCH_EVENT = 3 };
inline constexpr std::array<int, 4> SearchKindTable{SEARCH_TIME, SEARCH_NAME, SEARCH_MARK, SEARCH_EVENT};

// Which inputs a search kind uses: the name box only for Name, the time
// picker only for Time.
struct SearchInputs {
    bool name = false;
    bool time = false;
};
SearchInputs InputsOfKind(int kind);

class CKTSearchDialog : public QDialog {
public:
    static constexpr UINT IDD = 153;
    enum : int { IDC_TIME = 1067, IDC_NAME = 1068, IDC_MARK = 1069, IDC_EVENT = 1070, IDC_NAME_BOX = 1071 };

    explicit CKTSearchDialog(QWidget* parent = nullptr);

    // Fills the controls from the members; the time picker shows m_time,
    // date included. Called when the dialog opens (exec, show).
    void OnInitDialog();
    // A radio button was chosen: the inputs of its kind are enabled.
    void OnSearchOnChanged();
    // Reads the controls into m_nKind, m_strName and m_time and closes with
    // Accepted.
    void OnOK();

    // The day the messages were taken on, with the time of day of `time`:
    // the picker's starting value, so that a search in an older capture
    // looks on that capture's day.
    void SetDefaultTime(const CQorDateTime& time);
    // The same from the store: the marked message's start, else the oldest
    // message's; nothing changes when the store holds no message.
    void SetDefaultTimeFrom(CKTCaptureStore& store);

    QRadioButton* RadioButton(int index) const { return m_radio[static_cast<size_t>(index)]; }
    QComboBox* NameBox() const { return m_nameBox; }
    QDateTimeEdit* TimePicker() const { return m_picker; }

    int m_nSearchOn = -1;
    CString m_strName;
    int m_nKind = 0;
    SYSTEMTIME m_time{};
    std::vector<CString> m_names;

protected:
    void showEvent(QShowEvent* event) override;
    void accept() override { OnOK(); }

private:
    void UpdateData(bool save);

    std::array<QRadioButton*, 4> m_radio{};
    QComboBox* m_nameBox;
    QDateTimeEdit* m_picker;
    bool m_initialised = false;
};
