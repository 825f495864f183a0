/*
 * Saves the arrangement of the child windows to an INI file and rebuilds it for the current
 * document. SaveWorkspace writes one numbered record per frame, with a nested group for each
 * further view of a split frame; OpenWorkspace reads the records in the same order, reuses or
 * opens a frame for each and then restores its place, split and state. Views are stored as indexes
 * into DocTemplates, so both directions depend on the order of that table. The dialog below maps
 * plain names to files in the settings folder and keeps the main frame's current workspace path in
 * step with what it opens, saves or deletes.
 */
#include "app/ui/frame/workspace.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QListWidget>
#include <QMdiArea>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QVBoxLayout>

#include <set>

#include "app/ui/frame/child_frame.h"
#include "app/ui/frame/main_frame.h"
#include "app/ui/qt_text.h"
#include "platform/app_folders.h"

namespace {

constexpr const char* kFrameCount = "Workspace/FrameCount";
constexpr const char* kTabbed = "Workspace/Tabbed";

// The result goes into workspace files, so reordering the templates would make existing files open
// other kinds of view. A kind without a template gives -1, which OpenWorkspace skips when it reads
// it back.
int TemplateIndex(ViewKind kind) {
    const auto& templates = DocTemplates();
    for (size_t i = 0; i < templates.size(); ++i)
        if (templates[i].kind == kind) return static_cast<int>(i);
    return -1;
}

QString FrameRecord(int i) { return QString("Frame-%1").arg(i); }

}  // namespace

CString CKTWorkSpace::DefaultPath() { return GetSettingsPath(kFileName); }

// Only the last suffix is dropped, so "a.b.wsp" is listed as "a.b", and PathOf turns that back
// into the same file.
QStringList CKTWorkSpace::SavedNames() {
    QStringList names;
    const QDir folder(ToQString(SettingsFolder()));
    for (const QFileInfo& f : folder.entryInfoList({"*.wsp"}, QDir::Files, QDir::Name)) names << f.completeBaseName();
    return names;
}

// Gives an empty path for a name that is blank, holds a slash or starts with a dot, and callers
// test for that. "line" and "line.wsp" both lead to line.wsp in the settings folder.
CString CKTWorkSpace::PathOf(const QString& name) {
    const QString plain = name.trimmed();
    if (plain.isEmpty() || plain.contains('/') || plain.startsWith('.')) return CString();
    return GetSettingsPath(FromQString(plain.endsWith(".wsp") ? plain : plain + ".wsp"));
}

// The parent is the record's full group name, so no group may be open in the file when this is
// called. The number n counts the further views from 0.
bool CKTWorkSpace::SaveAdditionalView(QSettings& file, const QString& parent, IUiDocument* doc, CSplitChildFrame* frame,
                                      CParloViewBase* view, int n) {
    if (!doc || !frame || !view) return false;
    const int index = TemplateIndex(view->Kind());
    if (index < 0) return false;
    file.beginGroup(parent + "/" + QString("AdditionalViewPerFrame-%1").arg(n));
    file.setValue("DocumentString", kDocumentString);
    file.setValue("DocTemplateIndex", index);
    // This is the width of column 0, not of the view being saved; OpenAdditionalView gives it back
    // to column 0.
    file.setValue("SplitterPaneWidth", frame->GetColumnWidth(0));
    // The first further view, n = 0, belongs in column 1, since column 0 holds the frame's main
    // view.
    file.setValue("SplitterPaneColumn", n < 0 ? 1 : n + 1);
    file.endGroup();
    return true;
}

bool CKTWorkSpace::OpenAdditionalView(IUiDocument* doc, CSplitChildFrame* frame, QSettings* file,
                                      const QString& record) {
    if (!doc || !frame || !file) return false;
    const int column = file->value(record + "/SplitterPaneColumn", 0).toInt();
    const int width = file->value(record + "/SplitterPaneWidth", 0).toInt();
    // The one view that shares a frame is the interpreted line monitor.
    if (!frame->ReplacePaneView(column, width, ViewKind::LineMonitorInterpreted)) return false;
    // Column 0 exactly as wide as it was; the rest goes to the other.
    QSplitter* splitter = frame->Splitter();
    // The handles take part of the splitter's width. With a width of 1005, one handle of 5 and a
    // saved width of 300, the room is 1000 and the columns become 300 and 700. A saved width that
    // leaves nothing for the other column is not applied.
    const int room = splitter->width() - splitter->handleWidth() * (splitter->count() - 1);
    if (splitter->count() == 2 && width > 0 && room > width) splitter->setSizes({width, room - width});
    frame->show();
    return true;
}

bool CKTWorkSpace::SaveWorkspace(const CString& path) {
    QSettings file(ToQString(path), QSettings::IniFormat);
    // Drops what the file held before, so records of an earlier, larger arrangement do not linger.
    file.clear();
    int count = 0;
    for (CChildFrame* frame : m_frame.ChildFrames()) {
        const std::vector<CParloViewBase*> views = frame->Views();
        if (views.empty() || !SaveFrameDocument(*frame)) continue;
        // The number advances only for frames that are saved, so the records run from 0 without
        // gaps and the count written below covers them all.
        const QString record = FrameRecord(count++);
        file.beginGroup(record);
        file.setValue("DocumentString", kDocumentString);
        file.setValue("DocTemplateIndex", TemplateIndex(views[0]->Kind()));
        // Where the frame stands as a window of its own, also while the
        // workbook shows it as a tab.
        const QRect normal = frame->NormalGeometry();
        file.setValue("Geometry", normal.isValid() ? normal : frame->geometry());
        file.setValue("Maximized", frame->isMaximized());
        file.setValue("Minimized", frame->isMinimized());
        // Closed before the further views are saved, as SaveAdditionalView opens its group by the
        // full name.
        file.endGroup();
        if (auto* split = dynamic_cast<CSplitChildFrame*>(frame))
            for (size_t n = 1; n < views.size(); ++n)
                SaveAdditionalView(file, record, &frame->GetDocument(), split, views[n], static_cast<int>(n) - 1);
    }
    file.setValue(kFrameCount, count);
    file.setValue(kTabbed, m_frame.MdiArea()->viewMode() == QMdiArea::TabbedView);
    // Writes the file now, so that the status on the next line also tells of a failed write.
    file.sync();
    return file.status() == QSettings::NoError;
}

// False means that there is no document or the file is missing or unreadable. Records that cannot
// be used are skipped and still give true.
bool CKTWorkSpace::OpenWorkspace(const CString& path) {
    IUiDocument* doc = m_frame.GetCurrentDoc();
    if (!doc || !QFileInfo(ToQString(path)).isFile()) return false;
    QSettings file(ToQString(path), QSettings::IniFormat);
    if (file.status() != QSettings::NoError) return false;
    const int count = file.value(kFrameCount, 0).toInt();
    // Set before any frame is placed, because the mode decides below whether frames get their own
    // geometry. A file without the key leaves the mode as it is.
    if (file.contains(kTabbed)) m_frame.SetWorkbookMode(file.value(kTabbed).toBool());
    const bool tabbed = m_frame.MdiArea()->viewMode() == QMdiArea::TabbedView;
    const auto& templates = DocTemplates();
    std::set<CChildFrame*> restored;
    for (int i = 0; i < count; ++i) {
        const QString record = FrameRecord(i);
        const int index = file.value(record + "/DocTemplateIndex", -1).toInt();
        if (index < 0 || index >= static_cast<int>(templates.size())) continue;
        const ViewKind kind = templates[static_cast<size_t>(index)].kind;
        // One window of a kind: one that is open already (the line monitor
        // of a new document) takes the record's place and split.
        CChildFrame* frame = nullptr;
        if (CParloViewBase* open = m_frame.FindView(kind)) {
            // The view sits somewhere inside its frame, so the parents are climbed until one is a
            // child frame.
            for (QWidget* w = open; w && !frame; w = w->parentWidget()) frame = dynamic_cast<CChildFrame*>(w);
            // A second record of the same kind finds the frame the first one restored; it is
            // skipped so that it cannot override it.
            if (!frame || restored.count(frame)) continue;
        } else {
            frame = m_frame.OpenView(kind);
        }
        if (!frame) continue;
        restored.insert(frame);
        const QRect geometry = file.value(record + "/Geometry").toRect();
        if (geometry.isValid()) {
            // Kept in tabbed mode too, so the frame knows its place as a separate window; only an
            // untabbed frame is moved there now.
            frame->SetNormalGeometry(geometry);
            if (!tabbed) {
                frame->showNormal();
                frame->setGeometry(geometry);
            }
        }
        if (auto* split = dynamic_cast<CSplitChildFrame*>(frame)) {
            // Gives the splitter its size before the layout has run, since OpenAdditionalView
            // works out the column widths from the splitter's current width.
            split->widget()->resize(split->contentsRect().size());
            for (const QString& child : [&] {
                     file.beginGroup(record);
                     const QStringList groups = file.childGroups();
                     // Closed again before the loop body runs, because OpenAdditionalView reads
                     // its keys by their full names.
                     file.endGroup();
                     return groups;
                 }())
                if (child.startsWith("AdditionalViewPerFrame-"))
                    OpenAdditionalView(doc, split, &file, record + "/" + child);
        }
        // Maximized wins over minimized, and in tabbed mode every restored frame is maximized
        // whatever its record says.
        if (tabbed || file.value(record + "/Maximized", false).toBool())
            frame->showMaximized();
        else if (file.value(record + "/Minimized", false).toBool())
            frame->showMinimized();
    }
    return true;
}

// ---- the workspace manager

CKTWorkspaceManagerDialog::CKTWorkspaceManagerDialog(CMainFrame& frame, QWidget* parent)
    : QDialog(parent), m_frame(frame), m_list(new QListWidget(this)) {
    setWindowTitle("Workspace Manager");
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_list);
    auto* buttons = new QDialogButtonBox(Qt::Vertical, this);
    QPushButton* open = buttons->addButton("&Open", QDialogButtonBox::ActionRole);
    QPushButton* saveAs = buttons->addButton("&Save As...", QDialogButtonBox::ActionRole);
    QPushButton* remove = buttons->addButton("&Delete", QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The dialog closes only when the workspace did open; after a failure it stays so that another
    // can be picked.
    connect(open, &QPushButton::clicked, this, [this] {
        if (!Selected().isEmpty() && Open(Selected())) accept();
    });
    // Goes through the button, so a double click follows the same path as Open.
    connect(m_list, &QListWidget::itemDoubleClicked, open, &QPushButton::click);
    connect(saveAs, &QPushButton::clicked, this, [this] {
        bool ok = false;
        const QString name =
            QInputDialog::getText(this, "Save Workspace As", "Workspace name:", QLineEdit::Normal, Selected(), &ok);
        // Cancel leaves ok false. An empty name that was confirmed still goes to SaveAs, which
        // refuses it with a message.
        if (ok) SaveAs(name);
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        if (!Selected().isEmpty()) Remove(Selected());
    });
    Fill();
}

QStringList CKTWorkspaceManagerDialog::Names() const {
    QStringList names;
    for (int i = 0; i < m_list->count(); ++i) names << m_list->item(i)->text();
    return names;
}

QString CKTWorkspaceManagerDialog::Selected() const {
    const QListWidgetItem* item = m_list->currentItem();
    return item ? item->text() : QString();
}

void CKTWorkspaceManagerDialog::Fill() {
    m_list->clear();
    const QString current = QFileInfo(ToQString(m_frame.CurrentWorkspace())).completeBaseName();
    for (const QString& name : CKTWorkSpace::SavedNames()) {
        m_list->addItem(name);
        // The item was just appended, so its row is the count less one. If the current workspace
        // has no file in the list, no row is selected here.
        if (name == current) m_list->setCurrentRow(m_list->count() - 1);
    }
}

void CKTWorkspaceManagerDialog::Fail(const QString& text) {
    DocPrompt prompt;
    prompt.text = FromQString(text);
    prompt.icon = MsgIcon::Warning;
    m_frame.Ask(prompt);
}

// The name and the document are checked before any window is closed, so a refusal at that point
// leaves the screen as it was.
bool CKTWorkspaceManagerDialog::Open(const QString& name) {
    const CString path = CKTWorkSpace::PathOf(name);
    if (path.IsEmpty() || !QFileInfo(ToQString(path)).isFile()) {
        Fail(QString("There is no workspace named \"%1\".").arg(name));
        return false;
    }
    if (!m_frame.GetCurrentDoc()) {
        Fail("A workspace opens its windows for a document: open or start one first.");
        return false;
    }
    // The workspace's windows take the place of those shown.
    for (CChildFrame* f : m_frame.ChildFrames()) delete f;
    if (!CKTWorkSpace(m_frame).OpenWorkspace(path)) {
        Fail(QString("The workspace \"%1\" cannot be read.").arg(name));
        return false;
    }
    m_frame.SetCurrentWorkspace(path);
    return true;
}

bool CKTWorkspaceManagerDialog::SaveAs(const QString& name) {
    const CString path = CKTWorkSpace::PathOf(name);
    if (path.IsEmpty()) {
        Fail(QString("\"%1\" cannot be a workspace name.").arg(name));
        return false;
    }
    if (!CKTWorkSpace(m_frame).SaveWorkspace(path)) {
        Fail(QString("The workspace cannot be written to %1.").arg(ToQString(path)));
        return false;
    }
    m_frame.SetCurrentWorkspace(path);
    // Filled after the current workspace is set, since Fill selects the row by that path: the new
    // name is then listed and selected.
    Fill();
    return true;
}

bool CKTWorkspaceManagerDialog::Remove(const QString& name) {
    const CString path = CKTWorkSpace::PathOf(name);
    if (path.IsEmpty() || !QFile::remove(ToQString(path))) {
        Fail(QString("The workspace \"%1\" cannot be deleted.").arg(name));
        return false;
    }
    // The frame must not go on naming a deleted file as its current workspace, so it falls back to
    // the default one. This comes before Fill, which reads that path.
    if (m_frame.CurrentWorkspace() == path) m_frame.SetCurrentWorkspace(CKTWorkSpace::DefaultPath());
    Fill();
    return true;
}
