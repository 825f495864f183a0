/*
 * Offers a sorted list of protocol names and hands back the one picked. All the set-up happens in
 * the constructor: it sorts the names, fills the list, lays out the buttons and preselects an
 * entry. After OK the caller reads the choice through SelectedName, which looks at the list widget
 * itself, so the dialog must still exist then.
 */
#include "app/ui/dialogs/protocol_dialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "app/ui/qt_text.h"

CKTNewProtocolDialog::CKTNewProtocolDialog(const std::vector<CString>& names, const CString& selected, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Select Protocol");
    m_list = new QListWidget(this);
    m_list->setObjectName("protocols");
    // Alphabetical, letter case aside, as a sorted list box keeps them.
    QStringList sorted;
    for (const CString& name : names) sorted << ToQString(name);
    // Names equal apart from case fall back to a case-sensitive compare, so the order does not
    // depend on the input order: "DNP" comes before "dnp" because capitals have the lower codes.
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        const int byLetters = QString::compare(a, b, Qt::CaseInsensitive);
        return byLetters != 0 ? byLetters < 0 : a < b;
    });
    m_list->addItems(sorted);
    auto* label = new QLabel("&Available Protocols", this);
    label->setBuddy(m_list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(m_list, 1, 0);
    grid->addWidget(buttons, 0, 1, 2, 1, Qt::AlignTop);
    // Tall enough for a good part of the list at once.
    m_list->setMinimumSize(260, 320);

    // The name itself; else the first entry, in the list's order, that
    // begins with it ("DNP 3.0" is not taken for "DNP 3.0 (LAN/WAN)").
    const QString wanted = ToQString(selected);
    QListWidgetItem* chosen = nullptr;
    // An empty name is skipped because every entry begins with an empty string, so the first one
    // would be selected.
    if (!wanted.isEmpty()) {
        const QList<QListWidgetItem*> exact = m_list->findItems(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // Without the case flag this match ignores letter case, unlike the exact one above.
        const QList<QListWidgetItem*> begins = m_list->findItems(wanted, Qt::MatchStartsWith);
        if (!exact.isEmpty())
            chosen = exact.front();
        else if (!begins.isEmpty())
            chosen = begins.front();
    }
    if (chosen) {
        m_list->setCurrentItem(chosen);
        m_list->scrollToItem(chosen, QAbstractItemView::PositionAtCenter);
    }
    m_list->setFocus();
}

CString CKTNewProtocolDialog::SelectedName() const {
    // Qt keeps the current item and the selection apart, so an entry can be current without being
    // selected; both are needed for a choice.
    const QListWidgetItem* item = m_list->currentItem();
    return item && item->isSelected() ? FromQString(item->text()) : CString();
}
