// The point dialogs of the Point Values view:
//
//   CKTPointAIDialog, CKTPointPIDialog, CKTPointDIDialog
//       one point's properties (analog, pulse, digital); the caller fills
//       the members from the point record and copies them back on OK
//   CKTPointAIConvSelect, CKTPointAILimitSelect, CKTPointPIConvSelect,
//   CKTPointDIStateSelect
//       pick a conversion, a limit pair or a set of state names from the
//       point list's own tables
//   CKTPointNewDialog
//       a run of new points: type, group, first point id and count
//   CKTPointDisplayOptionsDialog, CKTPointFilterOptionsDialog
//       the view's columns and highlight time, and the kinds of point shown;
//       both in one modal sheet, CKTPointOptionsSheet
//
// Every modal dialog of these files runs through PointDialogExec(), which
// tests replace to answer in the user's place.
#pragma once

#include <functional>
#include <vector>

#include <QDialog>
#include <QString>

#include "app/doc/point_db.h"
#include "platform/cstring.h"
#include "platform/types.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QTabWidget;
class CParloVornDoc;
class IUiDocument;

// Runs a modal dialog: exec() unless replaced. The result is the dialog's.
std::function<int(QDialog&)>& PointDialogExec();

// A dialog of these files: a document, the check of its fields on OK (a bad
// one is said, gets the focus and keeps the dialog open).
class CKTPointDialogBase : public QDialog {
public:
    CKTPointDialogBase(const QString& caption, QWidget* parent);

    CParloVornDoc* m_pDoc = nullptr;

    void accept() override;

protected:
    // Reads the controls into the members; false keeps the dialog open.
    virtual bool SaveFields() { return true; }
    // Shows the members in the controls.
    virtual void ShowFields() {}
    // The framework's message for a field that does not hold a number.
    void Warn(const QString& text);
    bool ReadDouble(QLineEdit* edit, double& value);
    bool ReadUnsigned(QLineEdit* edit, UINT& value);
    // OK and Cancel at the foot of the dialog.
    void AddButtons(class QBoxLayout* layout);
};

// A point's properties: the members hold the record's values; the caption
// gets "   ( suffix )" when the dialog is shown.
class CKTPointPropertyDialog : public CKTPointDialogBase {
public:
    CKTPointPropertyDialog(const QString& caption, QWidget* parent) : CKTPointDialogBase(caption, parent) {}
    CString m_strSuffix;
    // Fills the controls and the caption (what OnInitDialog does).
    void OnInitDialog();

protected:
    void showEvent(QShowEvent* event) override;
    // The grid at the top of the dialog, its first row "Name"; name gets the
    // row's edit.
    class QGridLayout* NameGrid(class QBoxLayout* layout, class QLineEdit*& name);
    // A "Select..." button's work: the fields saved (nothing more when one
    // is bad), a Select dialog run on the document, take(select) when it was
    // accepted, and the fields shown again.
    template <class Select, class Take>
    void RunSelect(Take take) {
        if (!SaveFields()) return;
        Select select(this);
        select.m_pDoc = m_pDoc;
        if (PointDialogExec()(select) == QDialog::Accepted) take(select);
        ShowFields();
    }

private:
    QString m_baseCaption;
    bool m_initialized = false;
};

class CKTPointAIDialog : public CKTPointPropertyDialog {
public:
    explicit CKTPointAIDialog(QWidget* parent = nullptr);
    BOOL m_bEvent = FALSE;
    double m_dHighLimit = 0.0;
    CString m_strName;
    double m_dOffset = 0.0;
    CString m_strUnits;
    double m_dLowLimit = 0.0;
    double m_dScale = 1.0;

    // "Select..." of Conversion Properties and of Alarm Properties.
    void OnSelectConversion();
    void OnSelectLimits();

protected:
    bool SaveFields() override;
    void ShowFields() override;

private:
    QCheckBox* m_event;
    QLineEdit *m_high, *m_name, *m_offset, *m_units, *m_low, *m_scale;
};

class CKTPointPIDialog : public CKTPointPropertyDialog {
public:
    explicit CKTPointPIDialog(QWidget* parent = nullptr);
    CString m_strName;
    double m_dScale = 1.0;
    CString m_strUnits;

    void OnSelectConversion();

protected:
    bool SaveFields() override;
    void ShowFields() override;

private:
    QLineEdit *m_name, *m_scale, *m_units;
};

class CKTPointDIDialog : public CKTPointPropertyDialog {
public:
    explicit CKTPointDIDialog(QWidget* parent = nullptr);
    BOOL m_bAlarm[4] = {};
    BOOL m_bEvent = FALSE;
    CString m_strName;
    CString m_strState[4];

    void OnSelectStates();

protected:
    bool SaveFields() override;
    void ShowFields() override;

private:
    QCheckBox* m_alarm[4];
    QCheckBox* m_event;
    QLineEdit* m_name;
    QLineEdit* m_state[4];
};

// A list of the rows of one point list table; OK takes the chosen row.
class CKTPointSelectBase : public CKTPointDialogBase {
public:
    // Reads the table into the list (what OnInitDialog does); an unreadable
    // table is said and leaves the list empty.
    void OnInitDialog();
    QListWidget* List() const { return m_list; }
    // The chosen row; -1 until OK takes one.
    int m_nIndex = -1;

protected:
    struct Column {
        const char* name;
        const char* header;
        bool number;
    };
    CKTPointSelectBase(const QString& caption, const char* table, std::vector<Column> columns, QWidget* parent);
    bool SaveFields() override;
    void showEvent(QShowEvent* event) override;
    // The chosen row's values into the results.
    virtual void TakeRow(const SideRow& row) = 0;
    // One list line of a row.
    virtual QString RowText(const SideRow& row) const = 0;

    static QString Number(double value) { return QString::asprintf("%g", value); }

private:
    const char* m_table;
    std::vector<Column> m_columns;
    std::vector<SideRow> m_rows;
    QListWidget* m_list;
    bool m_initialized = false;
};

class CKTPointAIConvSelect : public CKTPointSelectBase {
public:
    explicit CKTPointAIConvSelect(QWidget* parent = nullptr);
    double m_dScale = 1.0;
    double m_dOffset = 0.0;
    CString m_strUnits;

protected:
    void TakeRow(const SideRow& row) override;
    QString RowText(const SideRow& row) const override;
};

class CKTPointAILimitSelect : public CKTPointSelectBase {
public:
    explicit CKTPointAILimitSelect(QWidget* parent = nullptr);
    double m_dHighLimit = 0.0;
    double m_dLowLimit = 0.0;

protected:
    void TakeRow(const SideRow& row) override;
    QString RowText(const SideRow& row) const override;
};

class CKTPointPIConvSelect : public CKTPointSelectBase {
public:
    explicit CKTPointPIConvSelect(QWidget* parent = nullptr);
    double m_dScale = 1.0;
    CString m_strUnits;

protected:
    void TakeRow(const SideRow& row) override;
    QString RowText(const SideRow& row) const override;
};

class CKTPointDIStateSelect : public CKTPointSelectBase {
public:
    explicit CKTPointDIStateSelect(QWidget* parent = nullptr);
    CString m_strState[4];

protected:
    void TakeRow(const SideRow& row) override;
    QString RowText(const SideRow& row) const override;
};

// Create New Points.
class CKTPointNewDialog : public CKTPointDialogBase {
public:
    explicit CKTPointNewDialog(QWidget* parent = nullptr);
    // Fills the lists and the group caption from the protocol, hides what
    // the protocol does not use (what OnInitDialog does).
    void OnInitDialog();

    // The fields.
    CString m_strPointId = "0";
    CString m_strGroupId = "0";
    UINT m_nCount = 1;
    // The results.
    LONG m_nPointType = 0;
    LONG m_nGroupType = NOT_SET;
    LONG m_nGroupNumber = NOT_SET;
    LONG m_nFirstPoint = NOT_SET;

    QComboBox* PointTypeList() const { return m_pointType; }
    QComboBox* GroupTypeList() const { return m_groupType; }
    QLineEdit* GroupIdEdit() const { return m_groupId; }
    QLabel* GroupIdLabel() const { return m_groupIdLabel; }

protected:
    bool SaveFields() override;
    void ShowFields() override;
    void showEvent(QShowEvent* event) override;

private:
    bool GroupIdHidden() const;

    QLineEdit* m_pointId;
    QComboBox* m_pointType;
    QLabel* m_groupIdLabel;
    QLineEdit* m_groupId;
    QLabel* m_groupTypeLabel;
    QComboBox* m_groupType;
    QLineEdit* m_count;
    bool m_initialized = false;
};

// The Point Values view's Options: its pages store on Apply and on OK.
class CKTPointOptionsPage : public QWidget {
public:
    CKTPointOptionsPage(IUiDocument* doc, QWidget* parent) : QWidget(parent), m_doc(doc) {}
    virtual void OnInitDialog() = 0;
    // False: a field does not pass, nothing was stored.
    virtual bool OnApply() = 0;

protected:
    CParloVornDoc* Doc() const;
    IUiDocument* m_doc;
};

class CKTPointDisplayOptionsDialog : public CKTPointOptionsPage {
public:
    CKTPointDisplayOptionsDialog(IUiDocument* doc, QWidget* parent);
    void OnInitDialog() override;
    bool OnApply() override;

    // Group, Point, Name, Raw, Value, Quality, Time, Limits: mask bits 1-8.
    QCheckBox* m_column[8];
    QLineEdit* m_duration;
};

class CKTPointFilterOptionsDialog : public CKTPointOptionsPage {
public:
    CKTPointFilterOptionsDialog(IUiDocument* doc, QWidget* parent);
    void OnInitDialog() override;
    bool OnApply() override;

    // Analogs, Digitals, Accumulators: filter bits 0-2.
    QCheckBox* m_kind[3];
};

class CKTPointOptionsSheet : public QDialog {
public:
    CKTPointOptionsSheet(IUiDocument* doc, QWidget* parent);
    CKTPointDisplayOptionsDialog* DisplayPage() const { return m_display; }
    CKTPointFilterOptionsDialog* FilterPage() const { return m_filter; }
    // Both pages' Apply; false when one refused.
    bool Apply();
    void accept() override;

private:
    QTabWidget* m_tabs;
    CKTPointDisplayOptionsDialog* m_display;
    CKTPointFilterOptionsDialog* m_filter;
};
