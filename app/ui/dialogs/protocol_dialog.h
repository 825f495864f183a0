// CKTNewProtocolDialog: "Select Protocol". The protocols' display names in
// alphabetical order; the one the document uses is selected when the dialog
// opens, and a double click chooses as OK does.
#pragma once

#include <vector>

#include <QDialog>

#include "platform/cstring.h"

class QListWidget;

class CKTNewProtocolDialog : public QDialog {
public:
    static constexpr UINT IDD = 150;

    // names: the display names to offer, in any order; selected: the name
    // whose entry is selected (the exact name, else the first entry that
    // begins with it).
    CKTNewProtocolDialog(const std::vector<CString>& names, const CString& selected, QWidget* parent = nullptr);

    // The chosen name after OK; empty when nothing is selected.
    CString SelectedName() const;
    QListWidget* List() const { return m_list; }

private:
    QListWidget* m_list;
};
