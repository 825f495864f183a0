// The analog and digital control views: the document's control exchanges in
// a check list, an RTU, a point range, a value range (analog) or a state
// range (digital) and a frequency. Send Once sends the current exchange
// once; Continuous sweeps through the checked exchanges, the points and the
// values (or states) through the control runner, one control per frequency
// period, until Stop or the end of the run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/ui/frame/doc_templates.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class CKTExchange;
class CParloVornDoc;

class CParloViewControl : public CParloViewBase {
public:
    // The messages of the field checks and of the validation.
    enum Message : UINT {
        kInvalidValue = 10055,
        kNoRtu = 10097,
        kNextOutside = 10099,
        kMissingValues = 10100,
        kStopBeforeStart = 10101,
        kNegativeRtu = 10103,
        kNegativeFrequency = 10132,
    };
    enum Field { kPointStart, kPointNext, kPointStop, kValueStart, kValueNext, kValueStop, kRtu, kFrequency };
    static constexpr LONG kDefaultFrequencyMs = 2000;

    ~CParloViewControl() override;

    void OnInitialUpdate() override;
    void OnUpdate(IDocObserver* sender, int hint, const HintPayload& payload) override;

    // Puts the text in the field and checks it as leaving the field does:
    // 0, or the message shown (the stored value then stays as it was).
    UINT EnterField(Field field, const QString& text);
    // The digital view's state boxes (indexes 0 and 1).
    void ChooseState(int box, int state);
    // The analog view's step, in percent.
    void ChooseStep(int percent);
    // Checks or unchecks a row of the list and makes it current.
    void SetRowChecked(int row, bool checked);
    void SelectRow(int row);

    // The first failing validation rule's message, else 0.
    UINT Validate() const;
    bool CanSendOnce() const;
    bool CanContinuous() const;
    bool CanStop() const;
    void OnSendOnce();
    void OnContinuous();
    void OnStopButton();
    // The selected exchange's property dialog with the fields applied; the
    // fields are read back from it afterwards.
    void OnEditExchange();

    // The warnings; tests answer in place of the user.
    std::function<void(const QString&)> warn;

    // What the view holds, for the tests.
    std::optional<LONG> PointNext() const { return m_pointNext; }
    std::optional<LONG> ValueNext() const { return m_valueNext; }
    int StateNext() const { return m_stateNext; }
    LONG FrequencyMs() const { return m_frequencyMs; }
    CString CurrentName() const { return m_current; }
    const std::vector<CString>& ActiveNames() const { return m_active; }
    bool Sweeping() const { return m_sweep; }
    bool Pending() const { return m_pending; }
    QListWidget* List() const { return m_list; }
    QLabel* StateLabel() const { return m_label; }
    QComboBox* StateBox(int i) const { return m_states[i]; }

protected:
    CParloViewControl(ViewKind kind, bool analog, IUiDocument& doc, QWidget* parent);

private:
    CParloVornDoc* Doc() const;
    void BuildList();
    void FillList(const CString& select);
    void OnRowChanged();
    void FillStates();
    void UpdateButtons();
    void SetFieldsReadOnly(bool readOnly);
    void contextMenuEvent(QContextMenuEvent* event) override;
    void ShowField(Field field);
    void Warn(UINT message) const;
    CKTExchange* Working(const CString& name) const;
    void Apply(CKTExchange& exchange) const;
    void Advance();
    void MoveList();
    void Step();
    void EndSweep();

    bool m_analog;
    QListWidget* m_list;
    QComboBox* m_step = nullptr;
    QComboBox* m_states[3] = {};
    QLabel* m_label = nullptr;
    QLineEdit* m_fields[8] = {};
    QPushButton* m_sendOnce;
    QPushButton* m_stopButton;
    QPushButton* m_continuous;
    bool m_filling = false;

    bool m_once = false, m_stopRequested = false, m_sweep = false, m_pending = false;
    std::optional<LONG> m_pointStart, m_pointNext, m_pointStop;
    std::optional<LONG> m_valueStart, m_valueNext, m_valueStop;
    int m_stateStart = 0, m_stateNext = 0, m_stateStop = 0;
    std::optional<LONG> m_rtu;
    LONG m_frequencyMs = kDefaultFrequencyMs;
    CString m_current;
    std::vector<CString> m_active, m_inactive;
    std::vector<std::unique_ptr<CKTExchange>> m_working;
};

class CParloViewAnalogControl : public CParloViewControl {
public:
    CParloViewAnalogControl(IUiDocument& doc, QWidget* parent)
        : CParloViewControl(ViewKind::AnalogControl, true, doc, parent) {}
};

class CParloViewDigitalControl : public CParloViewControl {
public:
    CParloViewDigitalControl(IUiDocument& doc, QWidget* parent)
        : CParloViewControl(ViewKind::DigitalControl, false, doc, parent) {}
};
