// The dialogs that edit a DNP 3.0 exchange: CKTEditExchParamDNP (its name,
// period and switches, link header, application header and object rows),
// CKTEditDNPObject (the value, increment, quality flags and control relay
// block of one object row, in the form the row's group calls for), and the
// qualifier editors CKTEditDNPQualifier and CKTEditDNPQualifierList.
//
// InstallDnpExchangeEditor puts the exchange dialog in front of the editor
// already installed behind CKTExchange::Edit: DNP exchanges get it, any
// other exchange goes on to the previous editor.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QTableWidget>

#include "engine/protocol/protocol.h"
#include "protocols/dnp3/exchange_dnp3.h"

class CParloVornDoc;

namespace dnp_dialog_strings {
enum Id : UINT {
    kMissingValues = 10100,
    kAddressPositive = 10133,
    kPositiveInteger = 10201,
    kPointHeader = 10243,
    kAddressRange = 26900,
    kListRangeFixed = 26901,
    kRangeNotUsed = 26902,
    kOctetRange = 26903,
};
}  // namespace dnp_dialog_strings

// Puts the DNP exchange dialog in front of the installed exchange editor.
void InstallDnpExchangeEditor();

// The object editor a row's group (and, for group 12, its variation) calls for.
enum class DnpObjectEditor { None, Input, Control, ValueOnly, AnalogStatic, AnalogOutput, Default };
DnpObjectEditor ObjectEditorFor(LONG group, LONG variation);

// The qualifier octets the qualifier editor derives from its choices.
namespace dnp_qualifier {
enum Choice { kAllPoints = 0, kRangeOfPoints = 1, kCountOfPoints = 2, kListOfPoints = 3, kOnePoint = 4 };
// The choice a qualifier (with its first range field) opens on.
int InitialChoice(LONG qualifier, LONG range1);
// Start and stop indexes: 0x00, 0x01 or 0x02 by the larger one's width.
LONG StartStop(LONG start, LONG stop);
// A count: 0x07, 0x08 or 0x09.
LONG Count(LONG count);
// A list of indexes: 0x17, 0x28 or 0x39 by the count and the largest index.
LONG IndexList(const LongVector& points);
// One point: 0x17, 0x28 or 0x39 by the index.
LONG OnePoint(LONG point);
}  // namespace dnp_qualifier

// The Object cells' choices ("%d:%s" of every named group) and the
// Variation cells' choices for a group (none for a group without a list).
QStringList DnpGroupChoices();
QStringList DnpVariationChoices(LONG group);

// ---- Application Object Properties
class CKTEditDNPObject : public QDialog {
public:
    struct Data {
        CQorTypeData value;
        CQorTypeData increment;
        LONG quality = 0;
        dnp3::ControlRelayBlock control;
    };
    // The control relay types' Value lists come from the protocol (none
    // when it is null).
    CKTEditDNPObject(DnpObjectEditor kind, const Data& data, CProtocol* protocol, QWidget* parent = nullptr);

    DnpObjectEditor Kind() const { return m_kind; }
    // The result after OK.
    const Data& Result() const { return m_data; }
    QLineEdit* ValueEdit() const { return m_value; }
    QLineEdit* IncrementEdit() const { return m_increment; }
    // The box of a quality bit; null when this editor does not show it.
    QCheckBox* FlagBox(int bit) const;
    QComboBox* TypeList() const { return m_type; }
    QComboBox* ValueList() const { return m_valueList; }
    QLineEdit* CountEdit() const { return m_count; }
    QLineEdit* OnTimeEdit() const { return m_onTime; }
    QLineEdit* OffTimeEdit() const { return m_offTime; }
    QLineEdit* StatusEdit() const { return m_status; }

    void accept() override;

private:
    void OnTypeChanged(int type);
    int FlagBits() const;

    DnpObjectEditor m_kind;
    Data m_data;
    CProtocol* m_protocol;
    QLineEdit* m_value = nullptr;
    QLineEdit* m_increment = nullptr;
    std::vector<QCheckBox*> m_flags;  // by bit, null where not shown
    QComboBox* m_type = nullptr;
    QComboBox* m_valueList = nullptr;
    QLineEdit* m_count = nullptr;
    QLineEdit* m_onTime = nullptr;
    QLineEdit* m_offTime = nullptr;
    QLineEdit* m_status = nullptr;
};

// ---- List of Points
class CKTEditDNPQualifierList : public QDialog {
public:
    explicit CKTEditDNPQualifierList(const LongVector& points, QWidget* parent = nullptr);
    const LongVector& Points() const { return m_points; }
    QTableWidget* Grid() const { return m_grid; }
    void OnAdd();
    void OnDelete();
    void OnDeleteAll();

private:
    void Fill();
    void OnCellChanged(QTableWidgetItem* item);
    LongVector m_points;
    QTableWidget* m_grid;
    bool m_filling = false;
};

// ---- Qualifier Setup
class CKTEditDNPQualifier : public QDialog {
public:
    CKTEditDNPQualifier(LONG qualifier, LONG range1, LONG range2, const LongVector& points, QWidget* parent = nullptr);

    LONG Qualifier() const { return m_qualifier; }
    LONG Range1() const { return m_range1; }
    LONG Range2() const { return m_range2; }
    const LongVector& Points() const { return m_points; }
    int Choice() const { return m_choice; }

    QRadioButton* ChoiceButton(int choice) const { return m_choices[static_cast<size_t>(choice)]; }
    QLineEdit* Range1Edit() const { return m_range1Edit; }
    QLineEdit* Range2Edit() const { return m_range2Edit; }
    QLabel* Range1Label() const { return m_range1Label; }
    QLabel* Range2Label() const { return m_range2Label; }
    QPushButton* ListButton() const { return m_listButton; }

    void SetChoice(int choice);
    void OnEditList();
    void accept() override;

private:
    void OnRangeEdited(int which, const QString& text);
    bool CheckRange(QLineEdit* edit, LONG& value);

    LONG m_qualifier;
    LONG m_range1;
    LONG m_range2;
    LongVector m_points;
    int m_choice = -1;
    std::vector<QRadioButton*> m_choices;
    QLineEdit* m_range1Edit;
    QLineEdit* m_range2Edit;
    QLabel* m_range1Label;
    QLabel* m_range2Label;
    QPushButton* m_listButton;
};

// ---- Edit Exchange Properties of a DNP exchange
class CKTEditExchParamDNP : public QDialog {
public:
    enum Column { kObjectColumn = 0, kVariationColumn, kQualifierColumn, kRange1Column, kRange2Column };

    // Components give the addresses' display formats (the first the
    // destination's, the second the source's).
    CKTEditExchParamDNP(const dnp3::DnpExchangeProperties& props, const ComponentList& components, CProtocol* protocol,
                        QWidget* parent = nullptr);

    // The result after OK.
    const dnp3::DnpExchangeProperties& Properties() const { return m_props; }

    QLineEdit* NameEdit() const { return m_name; }
    QLineEdit* FrequencyEdit() const { return m_frequency; }
    QCheckBox* DisplayCheck() const { return m_display; }
    QCheckBox* EventCheck() const { return m_event; }
    QCheckBox* TransmitCheck() const { return m_transmit; }
    QComboBox* LinkFunction() const { return m_linkFunction; }
    QCheckBox* PrmCheck() const { return m_prm; }
    QCheckBox* FcvCheck() const { return m_fcv; }
    QLineEdit* SourceEdit() const { return m_source; }
    QLineEdit* DestinationEdit() const { return m_destination; }
    QComboBox* ApplicationFunction() const { return m_appFunction; }
    QCheckBox* ConfirmCheck() const { return m_confirm; }
    QTableWidget* Grid() const { return m_grid; }

    // The link function chosen from the list (its code), typed into the
    // combo (a caption of the list or a number 0-15; false and a warning
    // otherwise), and toggling PRM.
    void OnLinkFunctionChosen(LONG code);
    bool OnLinkFunctionTyped();
    void OnPrmToggled();
    // The application function typed into its combo: a caption of the list
    // or a number 0-255.
    bool OnApplicationFunctionTyped();
    // Editing a grid cell as the user does: the text is stored or refused
    // with a warning (the cell then shows the row as it was).
    bool SetCellText(int row, int column, const CString& text);
    // The row's object editor and its qualifier editor (through
    // RunExchangeDialog); false when nothing was opened or it was cancelled.
    bool OnObjectProperties();
    bool OnQualifierSetup();
    void OnAddRow();
    void OnDeleteRow();
    int CurrentRow() const;
    void SelectRow(int row);

    void accept() override;

private:
    void FillLinkFunctions();
    void ShowLinkFunction();
    void FillApplicationFunctions();
    void ShowApplicationFunction();
    void ClearApplicationLayer();
    void FillRow(int row);
    void FillGrid();
    void ExtendRowLists(int row);
    void OnItemChanged(QTableWidgetItem* item);
    CString AddressText(LONG address, int component) const;
    bool ReadAddress(QLineEdit* edit, LONG& address);

    dnp3::DnpExchangeProperties m_props;
    ComponentList m_components;
    CProtocol* m_protocol;
    bool m_filling = false;
    QLineEdit* m_name;
    QLineEdit* m_frequency;
    QCheckBox* m_display;
    QCheckBox* m_event;
    QCheckBox* m_transmit;
    QComboBox* m_linkFunction;
    QCheckBox* m_prm;
    QCheckBox* m_fcv;
    QLineEdit* m_source;
    QLineEdit* m_destination;
    QComboBox* m_appFunction;
    QCheckBox* m_confirm;
    QTableWidget* m_grid;
};
