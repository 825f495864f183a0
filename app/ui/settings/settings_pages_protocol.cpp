// The first three pages of the Protocol-specific sheet: the default value and
// display format of each exchange parameter, the clock of the simulated RTU,
// and the errors the simulators force into their frames.

#include <map>

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/doc/parlo_vorn_doc.h"
#include "app/ui/qt_text.h"
#include "app/ui/settings/settings_pages.h"
#include "core/point_key.h"
#include "core/value_text.h"

namespace {

using namespace settings_text;

const QColor kValueColor = ToQColor(0xF0FFFF);  // the interior of the editable cells
constexpr LONG kAny = NOT_SET;                  // "*": any value
const char* const kStar = "*";

// The names of the display formats a parameter may take, in code order.
const std::map<int, const char*> kFormatNames = {{1, "Decimal"}, {2, "Octal"}, {3, "Hex"}, {14, "Unsigned Dec."}};

QStringList NameParts(const CString& name) { return ToQString(name).split('/'); }

// A value cell's text as a number; "*" is not one, and neither is a quoted
// text, which the value syntax reads as a string.
bool ParseCellNumber(const QString& text, int& value) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t.startsWith('"')) return false;
    return ParseIntText(FromQString(t), value) != FALSE;
}

bool AcceptedCellText(const QString& text) {
    int value = 0;
    return text.trimmed() == kStar || ParseCellNumber(text, value);
}

class CKTGridPage;

// The editor of a value cell hands its text to the cell only when the page
// takes it: a refused text never reaches the cell, let alone the document.
class CKTValueCellDelegate : public QStyledItemDelegate {
public:
    CKTValueCellDelegate(CKTGridPage* page, QObject* parent) : QStyledItemDelegate(parent), m_page(page) {}
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    CKTGridPage* m_page;
};

// A grid page: a table on the page and the check of its value column.
class CKTGridPage : public CKTSettingsPage {
protected:
    CKTGridPage(SettingsPageId id, int valueColumn) : CKTSettingsPage(id), m_valueColumn(valueColumn) {
        auto* layout = new QVBoxLayout(this);
        m_grid = new QTableWidget(this);
        m_grid->setObjectName("grid");
        m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
        m_grid->horizontalHeader()->setStretchLastSection(true);
        m_grid->setEditTriggers(QAbstractItemView::AllEditTriggers);
        layout->addWidget(m_grid);
        m_layout = layout;
        m_grid->setItemDelegateForColumn(valueColumn, new CKTValueCellDelegate(this, m_grid));
        connect(m_grid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
            if (!Loading()) CellChanged(item);
        });
    }

public:
    // A text typed into a value cell: true when the cell may take it; else
    // it is refused with the message, the cell shows what is stored and
    // stays current.
    bool TakeCellText(int row, const QString& text) {
        if (AcceptedCellText(text)) return true;
        RefuseCell(row);
        return false;
    }

protected:
    virtual void CellChanged(QTableWidgetItem* item) {
        if (item->column() == m_valueColumn) Change();
    }

    // Every typed value cell holds "*" or a number; else the message, the
    // cell current, and false.
    bool ValidateControls() override {
        for (int row = 0; row < m_grid->rowCount(); ++row) {
            if (m_grid->cellWidget(row, m_valueColumn)) continue;  // a list of choices
            QTableWidgetItem* item = m_grid->item(row, m_valueColumn);
            const QString text = item ? item->text().trimmed() : QString();
            if (item && !(item->flags() & Qt::ItemIsEditable) && text.isEmpty()) continue;
            if (!AcceptedCellText(text)) {
                RefuseCell(row);
                return false;
            }
        }
        return true;
    }

    void RefuseCell(int row) {
        Refuse(m_grid, kInvalidDataValue);
        m_grid->setCurrentCell(row, m_valueColumn);
    }

    // The value cells show the document's values again; the items stay (a
    // refusal may come while the grid reports a change of one of them).
    void ShowStored() override {
        for (int row = 0; row < m_grid->rowCount(); ++row) {
            QTableWidgetItem* item = m_grid->item(row, m_valueColumn);
            if (item && (item->flags() & Qt::ItemIsEditable)) item->setText(StoredText(row));
        }
    }
    // The text of a value cell for what the document holds.
    virtual QString StoredText(int row) = 0;

    QTableWidgetItem* Cell(const QString& text, bool editable) {
        auto* item = new QTableWidgetItem(text);
        if (!editable) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        return item;
    }

    QTableWidget* m_grid;
    QVBoxLayout* m_layout;
    int m_valueColumn;
};

void CKTValueCellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    if (auto* edit = qobject_cast<QLineEdit*>(editor))
        if (!m_page->TakeCellText(index.row(), edit->text())) return;
    QStyledItemDelegate::setModelData(editor, model, index);
}

// ---- Exchange Defaults -------------------------------------------------------------

class CKTPageSystemDefaults3 : public CKTGridPage {
public:
    CKTPageSystemDefaults3() : CKTGridPage(SettingsPageId::SystemDefaults, 1) {
        m_grid->setColumnCount(3);
        m_grid->setHorizontalHeaderLabels({QString(), "Value", "Display Format"});
        m_grid->verticalHeader()->hide();
        m_layout->addWidget(new QLabel("Enter an asterisk (*) for Value to mean \"any\".", this));
    }

    bool LoadSettings() override {
        CParloVornDoc* doc = Doc();
        if (!doc) return false;
        LoadGuard guard(*this);
        const int pointSpcl = doc->GetProtocolDefaults().GetOrDefault<int>("point_spcl", 3);
        const LongVector values = doc->GetSettings().GetLongVector("spcl_def");
        const ComponentList& components = doc->GetSpecialComponents();
        m_grid->setRowCount(0);
        m_rows.clear();
        for (size_t i = 0; i + 1 < components.size(); ++i) {
            const CKTComponent& c = components[i];
            if (c.m_name.IsEmpty()) continue;
            const int row = m_grid->rowCount();
            m_grid->insertRow(row);
            m_rows.push_back(i);
            m_grid->setItem(row, 0, Cell(ToQString(c.m_name), false));
            const LONG value = i < values.size() ? static_cast<LONG>(values[i]) : kAny;
            if (ToQString(c.m_name).contains('/')) {
                auto* choices = new QComboBox(m_grid);
                choices->addItems(NameParts(c.m_name));
                choices->addItem(kStar);
                choices->setCurrentIndex(value == kAny || value < 0 || value >= choices->count() - 1
                                             ? choices->count() - 1
                                             : static_cast<int>(value));
                connect(choices, qOverload<int>(&QComboBox::activated), this, [this] {
                    if (!Loading()) Change();
                });
                m_grid->setCellWidget(row, 1, choices);
            } else {
                auto* item = Cell(ValueText(doc, c, static_cast<int>(i), pointSpcl, value), true);
                item->setBackground(kValueColor);
                m_grid->setItem(row, 1, item);
            }
            auto* format = new QComboBox(m_grid);
            for (const auto& [code, name] : kFormatNames) format->addItem(name, code);
            int index = format->findData(c.m_base);
            if (index < 0) {
                format->addItem(QString::number(c.m_base), c.m_base);
                index = format->count() - 1;
            }
            format->setCurrentIndex(index);
            connect(format, qOverload<int>(&QComboBox::activated), this, [this] {
                if (!Loading()) Change();
            });
            m_grid->setCellWidget(row, 2, format);
        }
        m_grid->resizeColumnToContents(0);
        if (m_grid->rowCount() > 0) m_grid->setCurrentCell(0, 1);
        return true;
    }

    bool StoreSettings() override {
        CParloVornDoc* doc = Doc();
        LongVector values = doc->GetSettings().GetLongVector("spcl_def");
        ComponentList& components = doc->GetSpecialComponents();
        bool changed = false;
        for (int row = 0; row < m_grid->rowCount(); ++row) {
            const size_t i = m_rows[static_cast<size_t>(row)];
            if (values.size() <= i) values.resize(i + 1, kAny);
            LONG value = kAny;
            if (auto* choices = qobject_cast<QComboBox*>(m_grid->cellWidget(row, 1))) {
                const int chosen = choices->currentIndex();
                value = chosen == choices->count() - 1 ? kAny : chosen;
            } else {
                // Checked before: a text that is no number never gets here,
                // and would leave the default as it was.
                const QString text = m_grid->item(row, 1)->text().trimmed();
                int parsed = 0;
                if (text == kStar)
                    value = kAny;
                else if (ParseCellNumber(text, parsed))
                    value = parsed;
                else
                    value = static_cast<LONG>(values[i]);
            }
            if (static_cast<LONG>(values[i]) != value) changed = true;
            values[i] = value;
            auto* format = qobject_cast<QComboBox*>(m_grid->cellWidget(row, 2));
            const int code = format ? format->currentData().toInt() : -1;
            if (components[i].m_base != code) changed = true;
            components[i].m_base = code;
        }
        doc->GetSettings().SetLongVector("spcl_def", values);
        if (changed) doc->MarkExchangesChanged();
        return changed;
    }

protected:
    QString StoredText(int row) override {
        CParloVornDoc* doc = Doc();
        const size_t i = m_rows[static_cast<size_t>(row)];
        const LongVector values = doc->GetSettings().GetLongVector("spcl_def");
        const int pointSpcl = doc->GetProtocolDefaults().GetOrDefault<int>("point_spcl", 3);
        const LONG value = i < values.size() ? static_cast<LONG>(values[i]) : kAny;
        return ValueText(doc, doc->GetSpecialComponents()[i], static_cast<int>(i), pointSpcl, value);
    }

private:
    static QString ValueText(CParloVornDoc* doc, const CKTComponent& c, int number, int pointSpcl, LONG value) {
        if (value == kAny) return kStar;
        CProtocol* protocol = doc->GetProtocol();
        if ((c.m_attr & CKTComponent::kAttrPointId) && protocol) {
            // The part of the point identity the parameter gives.
            const int part = number == 0               ? PointKey::Rtu
                             : number + 1 == pointSpcl ? PointKey::PointNumber
                                                       : PointKey::GroupNumber;
            PointKey key;
            key.Set(part, value);
            return ToQString(protocol->FormatPointIdPart(key, part, c.m_base));
        }
        return ToQString(FormatDisplayInt(value, c.m_base));
    }

    std::vector<size_t> m_rows;  // the component of each row
};

// ---- Message Time --------------------------------------------------------------------

class CKTPageMsgTime : public CKTGridPage {
public:
    CKTPageMsgTime() : CKTGridPage(SettingsPageId::MessageTime, 1) {
        m_grid->setColumnCount(2);
        m_grid->setRowCount(7);
        m_grid->setHorizontalHeaderLabels({"System Time", "Value"});
        QStringList names;
        for (const Row& r : kRows) names << r.name;
        m_grid->setVerticalHeaderLabels(names);
    }

    bool LoadSettings() override {
        CParloVornDoc* doc = Doc();
        if (!doc) return false;
        LoadGuard guard(*this);
        for (int row = 0; row < 7; ++row) {
            const int v = doc->GetSettings().GetInt(kRows[row].key);
            auto* box = Cell(QString(), false);
            box->setFlags(box->flags() | Qt::ItemIsUserCheckable);
            box->setCheckState(v < 0 ? Qt::Checked : Qt::Unchecked);
            box->setBackground(kValueColor);
            m_grid->setItem(row, 0, box);
            auto* value = Cell(v < 0 ? QString(kStar) : QString::number(v), v >= 0);
            value->setBackground(kValueColor);
            m_grid->setItem(row, 1, value);
        }
        m_grid->setCurrentCell(0, 0);
        return true;
    }

    bool StoreSettings() override {
        CKTDict& s = Doc()->GetSettings();
        int values[7];
        for (int row = 0; row < 7; ++row) {
            const bool system = m_grid->item(row, 0)->checkState() == Qt::Checked;
            const QString text = m_grid->item(row, 1)->text().trimmed();
            if (!system && (text == kStar || text.isEmpty())) return false;  // a value still to be typed
            values[row] = -1;
            if (!system && !ParseCellNumber(text, values[row])) return false;
        }
        bool changed = false;
        for (int row = 0; row < 7; ++row) changed |= StoreInt(s, kRows[row].key, values[row]);
        return changed;
    }

protected:
    // A field taken from the clock shows "*"; one whose box was just
    // cleared is still to be typed.
    QString StoredText(int row) override {
        const int v = Doc()->GetSettings().GetInt(kRows[row].key);
        return v < 0 ? QString() : QString::number(v);
    }

    void CellChanged(QTableWidgetItem* item) override {
        if (item->column() != 0) {
            Change();
            return;
        }
        // The system clock's box: checked, the value is "*" and fixed (and
        // stored); cleared, the value is to be typed in.
        QTableWidgetItem* value = m_grid->item(item->row(), 1);
        const bool system = item->checkState() == Qt::Checked;
        {
            LoadGuard guard(*this);
            value->setText(system ? QString(kStar) : QString());
            value->setFlags(system ? value->flags() & ~Qt::ItemIsEditable : value->flags() | Qt::ItemIsEditable);
        }
        if (system) {
            Change();
            return;
        }
        m_grid->setCurrentItem(value);
        if (m_grid->isVisible()) m_grid->editItem(value);
    }

private:
    struct Row {
        const char* key;
        const char* name;
    };
    static constexpr Row kRows[7] = {{"rtu_year", "Year"},  {"rtu_month", "Month"},   {"rtu_day", "Day"},
                                     {"rtu_hour", "Hour"},  {"rtu_minute", "Minute"}, {"rtu_second", "Seconds"},
                                     {"rtu_msec", "Msecs."}};
};

// ---- Force Errors --------------------------------------------------------------------

class CKTPageForceErrors : public CKTSettingsPage {
public:
    CKTPageForceErrors() : CKTSettingsPage(SettingsPageId::ForceErrors) {
        auto* layout = new QVBoxLayout(this);
        m_list = new QListWidget(this);
        m_list->setObjectName("force_error");
        layout->addWidget(m_list);
        connect(m_list, &QListWidget::itemChanged, this, [this] {
            if (!Loading()) Change();
        });
    }

    bool LoadSettings() override {
        CParloVornDoc* doc = Doc();
        if (!doc) return false;
        LoadGuard guard(*this);
        const DWORD mask = static_cast<DWORD>(doc->GetSettings().GetInt("force_error"));
        m_list->clear();
        m_masks.clear();
        for (const CKTForceError& e : doc->GetForcedErrors()) {
            if (!e.IsOffered()) continue;
            auto* item = new QListWidgetItem(ToQString(e.m_name), m_list);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(mask & e.GetBitMask() ? Qt::Checked : Qt::Unchecked);
            m_masks.push_back(e.GetBitMask());
        }
        if (m_list->count() > 0) m_list->setCurrentRow(0);
        return true;
    }

    bool StoreSettings() override {
        CKTDict& s = Doc()->GetSettings();
        DWORD mask = static_cast<DWORD>(s.GetInt("force_error"));
        for (int i = 0; i < m_list->count(); ++i) {
            if (m_list->item(i)->checkState() == Qt::Checked)
                mask |= m_masks[static_cast<size_t>(i)];
            else
                mask &= ~m_masks[static_cast<size_t>(i)];
        }
        return StoreInt(s, "force_error", static_cast<int>(mask));
    }

private:
    QListWidget* m_list;
    std::vector<DWORD> m_masks;  // the bit of each listed error
};

const PageRegistration kRegistrations[] = {
    {SettingsPageId::SystemDefaults, [] { return new CKTPageSystemDefaults3; }},
    {SettingsPageId::MessageTime, [] { return new CKTPageMsgTime; }},
    {SettingsPageId::ForceErrors, [] { return new CKTPageForceErrors; }},
};

}  // namespace
