#include "app/ui/dialogs/point_table_editors.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "app/doc/parlo_vorn_doc.h"
#include "app/doc/point_db.h"
#include "app/ui/qt_text.h"
#include "app/ui/ui_strings.h"
#include "platform/string_table.h"

namespace {

constexpr int kRowIdColumn = 0;  // the row id, first in every row, never shown
constexpr int kVisibleRows = 7;

bool IsNumberType(int type) {
    return type == QMetaType::Double || type == QMetaType::Float || type == QMetaType::Int ||
           type == QMetaType::LongLong || type == QMetaType::UInt || type == QMetaType::ULongLong;
}
bool IsIntegerType(int type) { return IsNumberType(type) && type != QMetaType::Double && type != QMetaType::Float; }

}  // namespace

// The table with its row ids: updates and deletes name the row by its id, so
// rows with equal values are told apart.
class CKTPointTableModel : public QSqlTableModel {
public:
    CKTPointTableModel(QObject* parent, const QSqlDatabase& db) : QSqlTableModel(parent, db) {}

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = QSqlTableModel::flags(index);
        if (index.column() == kRowIdColumn) f &= ~Qt::ItemIsEditable;
        return f;
    }

    // Rows are named by their row id.
    void KeyByRowId() {
        QSqlIndex key(tableName(), QStringLiteral("rowid"));
        key.append(QSqlField(QStringLiteral("rowid"), QMetaType(QMetaType::LongLong), tableName()));
        setPrimaryKey(key);
    }

    // The declared kind of a column: the type of its field.
    int ColumnType(int column) const { return record().field(column).metaType().id(); }

protected:
    QString selectStatement() const override {
        const QString table = database().driver()->escapeIdentifier(tableName(), QSqlDriver::TableName);
        return QStringLiteral("SELECT rowid, * FROM ") + table + QStringLiteral(" ORDER BY rowid");
    }
};

namespace {

// Cells are typed in as text. A number column takes a number or nothing (an
// empty cell); anything else is refused and the cell keeps its value, since
// the file itself would keep a text in a number column.
class CellDelegate : public QStyledItemDelegate {
public:
    CellDelegate(CKTPointTableModel& model, std::function<void()> refused, QObject* parent)
        : QStyledItemDelegate(parent), m_model(model), m_refused(std::move(refused)) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
        auto* edit = new QLineEdit(parent);
        edit->setFrame(false);
        return edit;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        const QVariant v = index.data(Qt::EditRole);
        static_cast<QLineEdit*>(editor)->setText(v.isNull() ? QString() : v.toString());
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        const QString text = static_cast<QLineEdit*>(editor)->text();
        QVariant value;
        if (!Parse(index.column(), text, value)) {
            m_refused();
            return;
        }
        const QVariant old = index.data(Qt::EditRole);
        if (old.isNull() == value.isNull() && (value.isNull() || old.toString() == value.toString())) return;
        model->setData(index, value, Qt::EditRole);
    }

    // The value a typed text stands for in a column; false when it does not
    // suit the column.
    bool Parse(int column, const QString& typed, QVariant& value) const {
        const int type = m_model.ColumnType(column);
        const QString text = typed.trimmed();
        if (!IsNumberType(type)) {
            value = typed;
            return true;
        }
        if (text.isEmpty()) {
            value = QVariant(QMetaType(type));  // NULL
            return true;
        }
        bool ok = false;
        if (IsIntegerType(type)) {
            const qlonglong n = text.toLongLong(&ok);
            if (ok) value = n;
        } else {
            const double d = text.toDouble(&ok);
            if (ok) value = d;
        }
        return ok;
    }

private:
    CKTPointTableModel& m_model;
    std::function<void()> m_refused;
};

int s_connections = 0;

}  // namespace

CKTPointBase::CKTPointBase(const QString& caption, const char* table, QWidget* parent)
    : QDialog(parent), m_strTableName(table) {
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    m_grid = new QTableView(this);
    m_grid->setObjectName("grid");
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    layout->addWidget(m_grid);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName("ok");
    m_ok->setDefault(true);
    m_delete = new QPushButton(QStringLiteral("Delete"), this);
    m_delete->setObjectName("delete");
    m_delete->setAutoDefault(false);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_delete);
    layout->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, &CKTPointBase::OnOK);
    connect(m_delete, &QPushButton::clicked, this, &CKTPointBase::OnDelete);
    m_connection = QStringLiteral("kx-point-table-%1").arg(++s_connections);
    resize(480, 260);
}

CKTPointBase::~CKTPointBase() {
    m_grid->setModel(nullptr);
    delete m_model;
    m_model = nullptr;
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

QSqlTableModel* CKTPointBase::Model() const { return m_model; }

void CKTPointBase::Report(const QSqlError& error, const char* task) {
    PointDbError e;
    e.code = error.nativeErrorCode().toInt();
    e.message = FromQString(error.driverText());
    e.source = m_strDatabasePath;
    e.description = task;
    if (!error.databaseText().isEmpty()) e.description += ": " + FromQString(error.databaseText());
    const CString text = FormatPointDbError(e);
    if (m_pDoc) {
        DocPrompt prompt;
        prompt.text = text;
        prompt.icon = MsgIcon::Error;
        prompt.always = true;
        m_pDoc->GetHost().Ask(prompt);
    } else {
        QMessageBox::critical(this, QStringLiteral("Kestrix"), ToQString(text));
    }
}

BOOL CKTPointBase::OnInitDialog() {
    if (m_model) return TRUE;
    std::error_code ec;
    if (!std::filesystem::exists(m_strDatabasePath.str(), ec)) {
        // Opening would create an empty file in its place.
        Report(QSqlError(QStringLiteral("no such file"), QString(), QSqlError::ConnectionError),
               "opening the point list");
        return FALSE;
    }
    if (!QSqlDatabase::isDriverAvailable(ToQString(m_strProvider))) {
        Report(QSqlError(QStringLiteral("Qt's SQLite driver (package libqt6sql6-sqlite) is not installed"), QString(),
                         QSqlError::ConnectionError),
               "opening the point list");
        return FALSE;
    }
    m_db = QSqlDatabase::addDatabase(ToQString(m_strProvider), m_connection);
    m_db.setDatabaseName(ToQString(m_strDatabasePath));
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_nBusyTimeoutMs));
    if (!m_db.open()) {
        Report(m_db.lastError(), "opening the point list");
        return FALSE;
    }
    auto* model = new CKTPointTableModel(this, m_db);
    model->setEditStrategy(QSqlTableModel::OnManualSubmit);
    model->setTable(ToQString(m_strTableName));
    model->KeyByRowId();
    if (model->record().isEmpty() || !model->select()) {
        Report(model->lastError(), "opening a table of the point list");
        delete model;
        return FALSE;
    }
    m_model = model;
    while (m_model->canFetchMore()) m_model->fetchMore();  // no read is left open on the file
    m_grid->setModel(m_model);
    m_grid->setItemDelegate(new CellDelegate(
        *m_model,
        [this] {
            DocPrompt prompt;
            prompt.id = ui_strings::kInvalidDataValue;
            prompt.always = true;
            if (m_pDoc)
                m_pDoc->GetHost().Ask(prompt);
            else
                QMessageBox::warning(this, QStringLiteral("Kestrix"), ToQString(prompt.Text()));
        },
        m_grid));
    m_grid->setColumnHidden(kRowIdColumn, true);
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                OnCurrentRowChanged(current.row(), previous.row());
            });
    // A value given to the row for appending makes it a new row to write,
    // and a fresh empty row follows it, so the grid can move on.
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& first, const QModelIndex& last) {
        if (m_committing || m_appendRow < 0 || m_appendRow < first.row() || m_appendRow > last.row()) return;
        m_appendRow = -1;  // the typed row is an ordinary pending row from now on
        // Not while the model is still busy with the value.
        QTimer::singleShot(0, this, [this] {
            if (m_model && !m_committing && m_appendRow < 0) AddAppendRow();
        });
    });
    AddAppendRow();
    // The header row, seven rows and a little room.
    const int rowHeight = m_grid->verticalHeader()->defaultSectionSize();
    m_grid->setMinimumHeight(m_grid->horizontalHeader()->sizeHint().height() + kVisibleRows * rowHeight + 5);
    SizeColumns();
    return TRUE;
}

void CKTPointBase::SizeColumns() {
    for (int c = 1; c < (m_model ? m_model->columnCount() : 0); ++c)
        m_grid->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Stretch);
}

void CKTPointBase::AddAppendRow() {
    m_appendRow = m_model->rowCount();
    m_model->insertRow(m_appendRow);
}

void CKTPointBase::Reselect() {
    m_committing = true;
    m_model->revertAll();
    if (!m_model->select()) Report(m_model->lastError(), "reading a table of the point list");
    while (m_model->canFetchMore()) m_model->fetchMore();
    AddAppendRow();
    m_committing = false;
}

bool CKTPointBase::Pending() const {
    // The empty row for appending is never one of them.
    for (int r = 0; r < m_model->rowCount(); ++r)
        for (int c = 1; c < m_model->columnCount() && r != m_appendRow; ++c)
            if (m_model->isDirty(m_model->index(r, c))) return true;
    return false;
}

bool CKTPointBase::Commit() {
    if (!m_model) return false;
    if (!Pending()) return true;
    m_committing = true;
    if (m_appendRow >= 0) {
        m_model->revertRow(m_appendRow);
        m_appendRow = -1;
    }
    bool ok = m_db.transaction();
    if (!ok) {
        Report(m_db.lastError(), "writing a table of the point list");
    } else if (!m_model->submitAll()) {
        const QSqlError error = m_model->lastError();
        m_db.rollback();
        Report(error, "writing a table of the point list");
        ok = false;
    } else if (!m_db.commit()) {
        const QSqlError error = m_db.lastError();
        m_db.rollback();
        Report(error, "writing a table of the point list");
        ok = false;
    }
    m_committed = m_committed || ok;
    // Read back either way: after a refusal the grid shows what the file
    // holds, not what it refused.
    Reselect();
    return ok;
}

void CKTPointBase::OnCurrentRowChanged(int current, int previous) {
    if (m_committing || !m_model || previous < 0 || current == previous || m_leaveQueued) return;
    // The row is written once the grid has finished moving (an editor that
    // Tab closed, the next cell it opens), not in the middle of it.
    m_leaveQueued = true;
    QTimer::singleShot(0, this, [this, previous] {
        m_leaveQueued = false;
        OnRowLeft(previous);
    });
}

void CKTPointBase::OnRowLeft(int left) {
    if (!m_model) return;
    const QModelIndex now = m_grid->currentIndex();
    if (now.isValid() && now.row() == left) return;  // back in the row before it was written
    if (!Pending()) return;
    const int row = now.row();
    const int column = std::max(1, now.column());
    Commit();
    // The cell moved to stays current; rows before the row for appending
    // keep their places.
    const int target = std::min(row, m_model->rowCount() - 1);
    if (target >= 0) {
        m_committing = true;
        m_grid->setCurrentIndex(m_model->index(target, column));
        m_committing = false;
    }
}

void CKTPointBase::OnOK() {
    if (m_model) {
        // A cell still being edited is taken first.
        QWidget* editor = QApplication::focusWidget();
        if (editor && m_grid->viewport()->isAncestorOf(editor))
            QMetaObject::invokeMethod(m_grid, "commitData", Qt::DirectConnection, Q_ARG(QWidget*, editor));
        if (!Commit()) return;
    }
    QDialog::accept();
}

void CKTPointBase::reject() {
    if (m_model) m_model->revertAll();
    QDialog::reject();
}

void CKTPointBase::OnDelete() {
    if (!m_model || m_model->rowCount() == 0) return;
    const QModelIndex current = m_grid->currentIndex();
    if (!current.isValid()) return;
    const int row = current.row();
    const int column = current.column();
    if (row == m_appendRow) {
        // Nothing of it is in the table: it is emptied.
        m_committing = true;
        m_model->revertRow(row);
        AddAppendRow();
        m_committing = false;
    } else {
        m_model->removeRow(row);
        Commit();
    }
    const int last = m_model->rowCount() - 1;
    if (last >= 0) m_grid->setCurrentIndex(m_model->index(std::min(row, last), column));
}

// ---- the five tables

CKTPointRTUName::CKTPointRTUName(QWidget* parent) : CKTPointBase(QStringLiteral("RTU Names"), "RTUNames", parent) {}

CKTPointAnalogLimit::CKTPointAnalogLimit(QWidget* parent)
    : CKTPointBase(QStringLiteral("Analog Limits"), "AnalogLimit", parent) {}

CKTPointPulseConv::CKTPointPulseConv(QWidget* parent)
    : CKTPointBase(QStringLiteral("Pulse Conversions"), "PulseConv", parent) {}

CKTPointDigitalState::CKTPointDigitalState(QWidget* parent)
    : CKTPointBase(QStringLiteral("Digital States"), "DigitalState", parent) {}

void CKTPointDigitalState::SizeColumns() {
    // The state names share the width; the alarm mask takes what its
    // header needs.
    QHeaderView* header = Grid()->horizontalHeader();
    const int columns = Model() ? Model()->columnCount() : 0;
    for (int c = 1; c + 1 < columns; ++c) header->setSectionResizeMode(c, QHeaderView::Stretch);
    if (columns > 1) header->setSectionResizeMode(columns - 1, QHeaderView::ResizeToContents);
}

CKTPointAnalogConv::CKTPointAnalogConv(QWidget* parent)
    : CKTPointBase(QStringLiteral("Analog Conversions"), "AnalogConv", parent) {}
