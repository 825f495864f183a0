// The dialogs that edit IEC 870-5 exchanges: the exchange properties of a
// 101 or 104 exchange (link control field, link address, ASDU header and the
// information objects in a grid), the information-object editors that
// "Object Properties" opens for the exchange's type id, and the 103
// disturbance-data order editor.
//
// The exchange classes know nothing of these windows: InstallExchangeEditor
// sends an IEC exchange's Edit here through the exchange edit hook
// (EditIecExchange). The dialogs work on IecExchangeFields, a copy of the
// exchange's fields; the exchange is written only after OK and only when
// something changed.
#pragma once

#include <functional>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include "core/dict.h"
#include "core/exchange.h"
#include "core/type_data.h"
#include "platform/cstring.h"

class CKTExchangeIEC;
class CKTExchangeIEC103;
class CParloVornDoc;
class CProtocol;

namespace iec_dialog_strings {
enum Id : UINT {
    kReserved = 1223,
    kAddress = 1397,
    kValue = 1398,
    kQualifier = 1399,
    kEachValueNeedsAddress = 10214,
    kCountMismatch = 10215,
};
}  // namespace iec_dialog_strings

// The questions the IEC dialogs ask (OK/Cancel); tests answer them. By
// default a message box.
void SetIecQuestionHook(std::function<bool(QWidget* parent, const CString& text)> ask);

// ---- the working fields of an IEC exchange
struct IecExchangeFields {
    ExchangeProperties props;  // name, period, flags, parameter values
    int interrogation = 0;
    LONG linkAddress = NOT_SET;
    int function = 0;  // link function code, 0-15
    int prm = 0;
    int fcv = 0;
    int dlHighBits = 0;  // bits 5 and 7 of the control field, kept
    int typeId = 0;
    int sq = 0;
    int count = 0;
    int test = 0;
    int pn = 0;
    int cause = 0;
    int originator = 0;
    LONG commonAddress = NOT_SET;
    int dataClass = -1;  // radio index: -1 none, 0 class 1, 1 class 2
    LongVector addresses;
    DataVector values;
    DataVector increments;
    // 103 only
    LONG functionType = NOT_SET;
    LONG infoNumber = NOT_SET;
    int cotHighBits = 0;  // bits 6 and 7 of the 103 cause octet, kept
    int fan = 0, too = 0, tov = 0, acc = 0;
    LongVector gin;  // group + entry x 256
    LongVector kod;
    LongVector gdd;  // type + size x 256 + number x 65536
    DataVector gid;

    static IecExchangeFields From(const CKTExchangeIEC& exchange);
    // Writes the fields into the exchange (the caller holds the lock).
    void WriteTo(CKTExchangeIEC& exchange) const;
    // True when writing the fields would change the exchange.
    bool Differ(const CKTExchangeIEC& exchange) const;
};

// The editor behind an IEC exchange's Edit: shows the dialog of its kind
// and, when OK changed something, writes it back under the exchange lock,
// sends hint 3 with the exchange and marks the document modified.
BOOL EditIecExchange(CKTExchangeIEC& exchange, CParloVornDoc* doc);

// ---- the information-object editors
// What an object editor shows: a value as a choice list or as a text, a
// second field, a qualifier list, quality boxes and the two time boxes. The
// opener fills it from the object, the dialog edits it, and after OK the
// opener builds the object back from it.
struct IecObjectForm {
    int editor = 0;                     // which editor of the family (1-14); 0: the type has none
    std::vector<CString> valueChoices;  // a non-editable list when not empty
    int valueIndex = -1;
    bool valueEdit = false;
    CString valueLabel = "Value";
    CString valueText;
    bool valueRange = false;  // a number from valueMin to valueMax
    LONGLONG valueMin = 0, valueMax = 0;
    bool valueUnsigned = false;
    bool valueChecked = true;  // the value text must be a number
    bool valueFloat = false;   // it may have a fraction
    bool secondFloat = false;
    CString secondLabel;  // empty: no second field
    CString secondText;
    bool secondNotNegative = false;  // refused when it begins with "-"
    CString sequenceText;            // counters: the sequence number, 0-31
    bool hasSequence = false;
    CString qualifierLabel;  // empty: no qualifier list
    std::vector<CString> qualifierChoices;
    int qualifierIndex = -1;
    CString qualifierText;  // typed: a number from 0 to qualifierMax
    int qualifierMax = 0;
    struct Box {
        CString caption;
        bool checked = false;
    };
    std::vector<Box> boxes;      // quality descriptor
    std::vector<Box> timeBoxes;  // time quality: Substituted, Invalid
};

// The form of a 101/104 object of the type id; editor 0 when the type has
// none.
IecObjectForm IecObjectFormFor(int typeId, const CQorTypeData& value, const CQorTypeData& second);
// The object after OK of the form's editor.
void ApplyIecObjectForm(int typeId, const IecObjectForm& form, CQorTypeData& value, CQorTypeData& second);
// The 103 forms (type ids 1-5, 9).
IecObjectForm Iec103ObjectFormFor(int typeId, const CQorTypeData& value, const CQorTypeData& second);
void ApplyIec103ObjectForm(int typeId, const IecObjectForm& form, CQorTypeData& value, CQorTypeData& second);

class CKTEditIECQual : public QDialog {
public:
    explicit CKTEditIECQual(IecObjectForm form, QWidget* parent = nullptr);
    const IecObjectForm& Form() const { return m_form; }
    QComboBox* ValueList() const { return m_valueList; }
    QLineEdit* ValueEdit() const { return m_valueEdit; }
    QLineEdit* SecondEdit() const { return m_secondEdit; }
    QLineEdit* SequenceEdit() const { return m_sequenceEdit; }
    QComboBox* QualifierList() const { return m_qualifierList; }
    QCheckBox* Box(int i) const { return m_boxes[static_cast<size_t>(i)]; }
    QCheckBox* TimeBox(int i) const { return m_timeBoxes[static_cast<size_t>(i)]; }
    // Checks the fields: warns and stays open, or closes with OK.
    void accept() override;

private:
    IecObjectForm m_form;
    QComboBox* m_valueList = nullptr;
    QLineEdit* m_valueEdit = nullptr;
    QLineEdit* m_secondEdit = nullptr;
    QLineEdit* m_sequenceEdit = nullptr;
    QComboBox* m_qualifierList = nullptr;
    std::vector<QCheckBox*> m_boxes;
    std::vector<QCheckBox*> m_timeBoxes;
};

// ---- the 103 disturbance-data order
struct IecOrderFields {
    int typeOfOrder = 1;
    int typeOfValues = 1;
    int faultNumber = 0;  // 0-65535
    int channel = 0;      // 0-255
};
class CKTEditIECQual15 : public QDialog {
public:
    explicit CKTEditIECQual15(IecOrderFields fields, QWidget* parent = nullptr);
    const IecOrderFields& Fields() const { return m_fields; }
    QComboBox* OrderList() const { return m_order; }
    QComboBox* ValuesList() const { return m_values; }
    QLineEdit* FaultEdit() const { return m_fault; }
    QLineEdit* ChannelEdit() const { return m_channel; }
    void accept() override;

private:
    bool TakeCode(QComboBox* combo, int& code);
    IecOrderFields m_fields;
    QComboBox* m_order;
    QComboBox* m_values;
    QLineEdit* m_fault;
    QLineEdit* m_channel;
};

// ---- Edit Exchange Properties of a 101, 104 or 103 exchange
class CKTEditExchParamIEC101 : public QDialog {
public:
    enum class Kind { Iec101, Iec104, Iec103 };
    // The protocol formats the addresses; rtuFormat and commonFormat are the
    // display formats of parameter values 0 and 1.
    CKTEditExchParamIEC101(Kind kind, IecExchangeFields fields, CProtocol* protocol, int rtuFormat, int commonFormat,
                           QWidget* parent = nullptr);

    const IecExchangeFields& Fields() const { return m_fields; }
    Kind GetKind() const { return m_kind; }
    bool LinkOnly() const { return m_linkOnly; }

    QLineEdit* NameEdit() const { return m_name; }
    QLineEdit* FrequencyEdit() const { return m_frequency; }
    QCheckBox* DisplayCheck() const { return m_display; }
    QCheckBox* EventCheck() const { return m_event; }
    QCheckBox* TransmitCheck() const { return m_transmit; }
    QCheckBox* InterrogationCheck() const { return m_interrogation; }
    QComboBox* FunctionList() const { return m_functionList; }
    QCheckBox* PrmCheck() const { return m_prm; }
    QCheckBox* FcvCheck() const { return m_fcv; }
    QLineEdit* AddressEdit() const { return m_address; }
    QComboBox* TypeIdList() const { return m_typeId; }
    QComboBox* CauseList() const { return m_cause; }
    QCheckBox* TestCheck() const { return m_test; }
    QCheckBox* PnCheck() const { return m_pn; }
    QLineEdit* OriginatorEdit() const { return m_originator; }
    QLineEdit* CommonAddressEdit() const { return m_common; }
    QRadioButton* Class1() const { return m_class1; }
    QRadioButton* Class2() const { return m_class2; }
    QLineEdit* CountEdit() const { return m_count; }
    QCheckBox* SqCheck() const { return m_sq; }
    QComboBox* FunctionTypeList() const { return m_functionType; }
    QLineEdit* InfoNumberEdit() const { return m_infoNumber; }
    QTableWidget* Grid() const { return m_grid; }
    QPushButton* ObjectPropertiesButton() const { return m_objectProps; }

    // The handlers, as the controls call them.
    void OnFunctionChosen(int index);
    bool OnFunctionTyped();
    void OnPrmClicked();
    void OnTypeIdChosen(int index);
    bool OnTypeIdTyped();
    void OnCauseChosen(int index);
    bool OnCauseTyped();
    bool OnFunctionTypeTyped();
    void OnSqClicked();
    void OnAddRow();
    void OnDeleteRow();
    void OnObjectProperties();
    // The generic-service table of type ids 10, 11 and 21 (103).
    void OnGenericServices();
    // Sets a grid cell's text as the user would; false when refused (the
    // cell keeps its text and the warning is shown).
    bool SetCellText(int row, int column, const CString& text);

    void accept() override;

    // The choice lists: code and caption.
    struct Caption {
        int code;
        const char* text;
    };
    static const std::vector<Caption>& TypeIdCaptions(Kind kind);

private:
    void FillFunctionList();
    void UpdateClassButtons();
    void ClearAsdu();
    void FillRow(int row);
    void FillGrid();
    int CurrentRow() const;
    void SelectRow(int row, int column);
    void OnCellChanged(QTableWidgetItem* item);
    bool ObjectColumnsValid(int row, int column, const CString& text) const;
    void SetChoiceText(QComboBox* combo, const std::vector<Caption>& captions, int code);
    void Refresh();
    void Warn(QWidget* focus, UINT id);
    bool Is103() const { return m_kind == Kind::Iec103; }
    int ValueColumn() const { return Is103() ? 0 : 1; }

    Kind m_kind;
    IecExchangeFields m_fields;
    CProtocol* m_protocol;
    int m_rtuFormat;
    int m_commonFormat;
    bool m_linkOnly = false;
    bool m_filling = false;

    QLineEdit* m_name;
    QLineEdit* m_frequency;
    QCheckBox* m_display;
    QCheckBox* m_event;
    QCheckBox* m_transmit;
    QCheckBox* m_interrogation;
    QComboBox* m_functionList;
    QCheckBox* m_prm;
    QCheckBox* m_fcv;
    QLineEdit* m_address;
    QComboBox* m_typeId;
    QComboBox* m_cause;
    QCheckBox* m_test = nullptr;
    QCheckBox* m_pn = nullptr;
    QLineEdit* m_originator = nullptr;
    QLineEdit* m_common;
    QRadioButton* m_class1;
    QRadioButton* m_class2;
    QLineEdit* m_count;
    QCheckBox* m_sq;
    QComboBox* m_functionType = nullptr;
    QLineEdit* m_infoNumber = nullptr;
    QTableWidget* m_grid;
    QPushButton* m_objectProps;
    QPushButton* m_addRow;
    QPushButton* m_deleteRow;
};

// ---- the 103 generic services: a table of entries whose columns, choice
// lists and value types the opener gives
class CKTEditIECQual16 : public QDialog {
public:
    struct Column {
        CString heading;
        const std::vector<CKTEditExchParamIEC101::Caption>* captions = nullptr;  // a choice column
        CQorTypeData templ;  // its type and width decide what a cell takes
    };
    using Row = std::vector<CQorTypeData>;
    CKTEditIECQual16(std::vector<Column> columns, std::vector<Row> rows, QWidget* parent = nullptr);

    const std::vector<Row>& Rows() const { return m_rows; }
    QTableWidget* Grid() const { return m_grid; }
    // A cell's text as the user enters it (a choice as "code:caption");
    // false when the column refuses it (warned, the cell keeps its value).
    bool SetCellText(int row, int column, const CString& text);
    // Whether the column takes the text.
    bool Accepts(int column, const CString& text) const;
    void OnAddRow();
    void OnDeleteRow();

private:
    void FillRow(int row);
    void FillGrid();
    std::vector<Column> m_columns;
    std::vector<Row> m_rows;
    QTableWidget* m_grid;
    bool m_filling = false;
};

// The generic-service captions the 103 dialog's columns use.
const std::vector<CKTEditExchParamIEC101::Caption>& IecKindOfDescriptionCaptions();
const std::vector<CKTEditExchParamIEC101::Caption>& IecDataTypeCaptions();
