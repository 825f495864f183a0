/*
 * Shows the event log as plain text by rereading the whole file on each load instead of appending.
 * The initial update and the log-changed hint both end in LoadLog, which asks the document for the
 * path each time and puts the scroll position back around the new text. The menu's commands go to
 * the document and leave the editor alone, so a cleared log shows here once the hint comes back.
 */
#include "app/ui/views/log_file_view.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/doc/parlo_vorn_doc.h"
#include "app/ui/frame/command_ids.h"
#include "app/ui/qt_text.h"
#include "platform/app_folders.h"
#include "platform/file.h"

namespace {

// Constructed during static initialisation; the lambda runs later, once per view wanted.
const ViewRegistration s_logFile(ViewKind::EventLogFile,
                                 [](IUiDocument& doc, QWidget* parent) { return new CParloViewLogFile(doc, parent); });

}  // namespace

CParloViewLogFile::CParloViewLogFile(IUiDocument& doc, QWidget* parent)
    : CParloViewBase(ViewKind::EventLogFile, doc, parent), m_edit(new QPlainTextEdit(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_edit);
    m_edit->setReadOnly(true);
    m_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_edit->setContextMenuPolicy(Qt::NoContextMenu);  // the view's own menu
    QFont font = m_edit->font();
    font.setPointSize(8);
    font.setBold(false);
    m_edit->setFont(font);
}

void CParloViewLogFile::OnInitialUpdate() { LoadLog(); }

CString CParloViewLogFile::LogPath() const {
    CParloVornDoc* doc = GetDocument().GetParloVornDoc();
    if (!doc) return {};
    return ResolveDataPath(doc->GetEventLogFileName(), false);
}

// An early return leaves text and scroll position as they were.
bool CParloViewLogFile::LoadLog() {
    const CString path = LogPath();
    if (path.IsEmpty()) return false;
    // The document keeps appending while the view reads: a shared read.
    if (IsNonRegularFile(path)) return false;  // a pipe would hold the read
    QFile file(ToQString(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    const QString text = QString::fromLocal8Bit(file.readAll());
    QScrollBar* bar = m_edit->verticalScrollBar();
    // Must be read before the text is replaced, which moves the bars. With a maximum of 200, a
    // value of 200 follows the end and 199 stays at 199. An empty editor has 0 of 0 and counts as
    // at the end, so the first load opens on the newest lines.
    const bool atEnd = bar->value() >= bar->maximum();
    const int place = bar->value();
    const int column = m_edit->horizontalScrollBar()->value();
    m_edit->setUpdatesEnabled(false);
    m_edit->setPlainText(text);
    if (atEnd) {
        m_edit->moveCursor(QTextCursor::End);
        bar->setValue(bar->maximum());
    } else {
        // The bar clamps to its new range: place 120 in a log now reaching only 40 lands on 40.
        bar->setValue(place);
    }
    // Comes after moveCursor, which may scroll sideways to show the cursor.
    m_edit->horizontalScrollBar()->setValue(column);
    m_edit->setUpdatesEnabled(true);
    m_edit->viewport()->update();
    return true;
}

void CParloViewLogFile::OnUpdate(IDocObserver*, int hint, const HintPayload&) {
    if (hint == HINT_EVENTLOG_CHANGED) LoadLog();
}

void CParloViewLogFile::OnClearLogFile() {
    if (CParloVornDoc* doc = GetDocument().GetParloVornDoc()) doc->ResetEventLog();
}

void CParloViewLogFile::OnResetStatistics() { GetDocument().OnCommand(ID_RESET_STATISTICS); }

void CParloViewLogFile::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("&Clear Log File"), this, [this] { OnClearLogFile(); });
    QAction* reset = menu.addAction(QStringLiteral("Reset &Statistics"), this, [this] { OnResetStatistics(); });
    // Asked afresh for each menu, as the menu is built anew on every request.
    reset->setEnabled(GetDocument().IsCommandEnabled(ID_RESET_STATISTICS));
    menu.exec(event->globalPos());
}
