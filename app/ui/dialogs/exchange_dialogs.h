// The dialogs that edit a generic exchange: its properties (name, period,
// switches, parameter values) in CKTEditExchParam, its element list in
// CKTExchDefDialog with the element type and element property dialogs, and
// the choice of one exchange name in CKTExchSelectDialog (link targets and
// Create Exchange Template).
//
// InstallExchangeEditor makes CKTEditExchParam the editor behind
// CKTExchange::Edit. A protocol family with exchanges of its own installs
// its dialog the same way, through the same hook, for its exchange class.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include "core/component.h"
#include "core/dict.h"
#include "core/exchange.h"
#include "engine/protocol/protocol.h"
#include "platform/cstring.h"

class CParloVornDoc;

namespace exchange_strings {
enum Id : UINT {
    kExchangeName = 10000,
    kFlags = 10001,
    kFreq = 10002,
    kValue = 10005,
    kToRtu = 10008,
    kFromRtu = 10009,
    kAnalogPoints = 10010,
    kDigitalPoints = 10011,
    kPulsePoints = 10012,
    kData = 10013,
    kConstant = 10014,
    kAnalogException = 10015,
    kDigitalException = 10016,
    kPointData = 10017,
    kPointExceptionData = 10018,
    kOptional = 10020,
    kFile = 10021,
    kConstantId = 10022,
    kOptionalId = 10023,
    kNoSecurity = 10024,
    kRepeat = 10025,
    kUnknownQuantity = 10035,
    kDecimal = 10041,
    kOctal = 10042,
    kHex = 10043,
    kBinary = 10045,
    kUnsignedDec = 10046,
    kDigitalMcd = 10047,
    kAscii = 10048,
    kOneBitPerPoint = 10049,
    kTwoBitsPerPoint = 10050,
    kPercent = 10051,
    kVoltsMa = 10053,
    kRepeatCount = 10054,
    kInvalidDataValue = 10055,
    kDefault = 10057,
    kEntriesToRepeat = 10058,
    kFileName = 10059,
    kChange = 10119,
    kWordsValue = 10120,
    kFrequencyPositive = 10132,
    kPulseException = 10141,
    kIncrement = 10148,
    kDigitalControl = 10202,
    kAnalogControl = 10203,
    kPulseControl = 10204,
    kDateAndTime = 10205,
    kTimeDelay = 10206,
    kAnalogDeadband = 10207,
    kMustEnterName = 10212,
    kLinkedExchange = 10216,
    kMcdException = 10218,
    kSoeException = 10220,
    kToggleMask = 10222,
    kDeadbandWithPoint = 10239,
    kOtherProtocol = 10530,
};
}  // namespace exchange_strings

// How the exchange dialogs are run and how they warn. Tests replace both to
// act in place of the user; the defaults are exec() and a message box.
// The name, frequency and Display/Event/Transmit controls every exchange
// properties dialog opens with, added to `layout` of `dialog`.
struct ExchangeHeaderControls {
    QLineEdit* name;
    QLineEdit* frequency;
    QCheckBox* display;
    QCheckBox* event;
    QCheckBox* transmit;
};
class QVBoxLayout;
ExchangeHeaderControls AddExchangeHeader(QDialog& dialog, QVBoxLayout& layout, const CString& name, double frequency,
                                         bool display, bool event, bool transmit);

struct ExchangeDialogHooks {
    std::function<int(QDialog&)> run;
    std::function<void(QWidget* parent, const CString& text)> warn;
};
void SetExchangeDialogHooks(ExchangeDialogHooks hooks);
int RunExchangeDialog(QDialog& dialog);
void WarnInDialog(QWidget* parent, const CString& text);

// True when the text is exactly the one character.
bool IsSingleChar(const CString& text, char ch);

// Whether exchange parameter i is used by the exchange: an element carries
// it, or it is the data (value_spcl) or point (point_spcl) parameter of an
// element that needs one.
bool ExchangeUsesComponent(const CKTExchange& exchange, int i, int valueSpcl, int pointSpcl);
// The text of parameter value i of an exchange as the list and the property
// dialog show it (without the mark of a default).
CString FormatComponentValue(CProtocol* protocol, const CKTComponent& component, int i, LONG value, int pointSpcl);

// Makes the property dialog the editor of CKTExchange::Edit.
void InstallExchangeEditor();

// ---- Edit Exchange Properties
class CKTEditExchParam : public QDialog {
public:
    CKTEditExchParam(const ExchangeProperties& props, const CKTExchange& exchange, const CParloVornDoc& doc,
                     QWidget* parent = nullptr);

    // The result after OK.
    const ExchangeProperties& Properties() const { return m_props; }
    QLineEdit* NameEdit() const { return m_name; }
    QLineEdit* FrequencyEdit() const { return m_frequency; }
    QCheckBox* DisplayCheck() const { return m_display; }
    QCheckBox* EventCheck() const { return m_event; }
    QCheckBox* TransmitCheck() const { return m_transmit; }
    QTableWidget* Grid() const { return m_grid; }
    // The component of each grid row.
    const std::vector<int>& RowComponents() const { return m_rowComponent; }
    // The text of a row's value cell, and setting it (a drop-down chooses
    // the entry of that text).
    CString CellText(int row) const;
    void SetCellText(int row, const CString& text);

    // Validates and closes with OK, or warns and stays open.
    void accept() override;

private:
    ExchangeProperties m_props;
    std::vector<CString> m_componentNames;
    std::vector<int> m_rowComponent;
    QLineEdit* m_name;
    QLineEdit* m_frequency;
    QCheckBox* m_display;
    QCheckBox* m_event;
    QCheckBox* m_transmit;
    QTableWidget* m_grid;
};

// ---- Create Exchange Template and link targets: one name from a list
class CKTExchSelectDialog : public QDialog {
public:
    CKTExchSelectDialog(const std::vector<CString>& names, const CString& preselected, QWidget* parent = nullptr);
    QListWidget* List() const { return m_list; }
    // The chosen name; empty when none is chosen.
    CString Selected() const;

private:
    QListWidget* m_list;
};
// The selection dialog as the document's template chooser.
std::optional<CString> ChooseExchangeName(QWidget* parent, const std::vector<CString>& names,
                                          const CString& preselected, const char* title);

// ---- Add Message Element: the type of a new element
struct ElementTypeChoice {
    int code;
    UINT textId;
};
const std::vector<ElementTypeChoice>& ElementTypeChoices();

class CKTExchangeElemType : public QDialog {
public:
    explicit CKTExchangeElemType(QWidget* parent = nullptr);
    QListWidget* List() const { return m_list; }
    int ChosenType() const;

private:
    QListWidget* m_list;
};

// ---- Message Element Properties: up to four edits with captions (an empty
// caption hides its edit), a display-format list and a component list.
struct FormatChoice {
    int code;
    UINT textId;
};
class CKTExchElemProp : public QDialog {
public:
    struct Field {
        CString caption;
        CQorTypeData value;
        int format = -1;             // -1: FormatDefaultValue; else this display format
        bool followsFormat = false;  // re-formatted in the chosen display format
    };
    CKTExchElemProp(std::vector<Field> fields, const std::vector<FormatChoice>* formats, int format,
                    const std::vector<CString>* components, DWORD componentMask, QWidget* parent = nullptr);

    QLineEdit* Edit(int i) const { return m_edits[static_cast<size_t>(i)]; }
    QComboBox* Formats() const { return m_formats; }
    QListWidget* Components() const { return m_components; }
    const std::vector<Field>& Fields() const { return m_fields; }
    int ChosenFormat() const { return m_format; }
    DWORD ComponentMask() const { return m_mask; }

    void accept() override;

private:
    void Reformat();
    std::vector<Field> m_fields;
    std::vector<QLineEdit*> m_edits;
    QComboBox* m_formats = nullptr;
    QListWidget* m_components = nullptr;
    int m_format;
    DWORD m_mask;
};

// ---- Edit Exchange Definition
class CKTExchDefDialog : public QDialog {
public:
    CKTExchDefDialog(CKTExchange& workingCopy, const CString& name, const ExchangeList* exchanges,
                     std::vector<CString> componentNames, QWidget* parent = nullptr);

    CString ExchangeName() const;
    QLineEdit* NameEdit() const { return m_name; }
    QTreeWidget* Tree() const { return m_tree; }

    // The one-line text of an element.
    static CString DescribeElement(const CKTExchangeElement& element, const std::vector<CString>& componentNames);

    // The buttons.
    void OnNewMessage();
    void OnAddElement();
    void OnDelete();
    void OnReplace();
    void OnProperties();

    void RebuildTree();
    void accept() override;
    // The element of the selected item; -1 when none.
    int SelectedElement() const;
    bool IsDirectionItemSelected() const;
    void SelectElement(int index);
    void SelectDirectionItem(int index);

private:
    // A new element of a chosen type at the position; false on Cancel.
    bool InsertNewElement(int position, int direction);

    CKTExchange& m_exchange;
    const ExchangeList* m_exchanges;
    std::vector<CString> m_componentNames;
    QLineEdit* m_name;
    QTreeWidget* m_tree;
};
