/*
 * Writes the open child windows to an INI file and rebuilds them from it. Saving gives each
 * recorded frame a numbered group with its first view's template index, rectangle and state, and a
 * nested group for each further pane of a split frame. Opening walks the same numbers, creates the
 * frames, then restores rectangle, panes and state in that order. Both directions must agree on
 * group names and keys.
 */
#include "app/ui/workspace.h"

#include <QApplication>
#include <QFileInfo>
#include <QMdiArea>
#include <QSettings>
#include <QSplitter>

#include "app/ui/child_frame.h"
#include "app/ui/main_frame.h"
#include "app/ui/qt_text.h"
#include "platform/app_folders.h"

namespace {

constexpr const char* kFrameCount = "Workspace/FrameCount";
constexpr const char* kTabbed = "Workspace/Tabbed";

// The index goes into the file, so the order of DocTemplates() is part of the format: reordering
// it makes existing files open other kinds.
int TemplateIndex(ViewKind kind) {
    const auto& templates = DocTemplates();
    for (size_t i = 0; i < templates.size(); ++i)
        if (templates[i].kind == kind) return static_cast<int>(i);
    return -1;
}

QString FrameRecord(int i) { return QString("Frame-%1").arg(i); }

}  // namespace

CString CKTWorkSpace::DefaultPath() { return GetSettingsPath(kFileName); }

bool CKTWorkSpace::SaveAdditionalView(QSettings& file, const QString& parent, IUiDocument* doc, CSplitChildFrame* frame,
                                      CParloViewBase* view, int n) {
    if (!doc || !frame || !view) return false;
    const int index = TemplateIndex(view->Kind());
    if (index < 0) return false;
    file.beginGroup(parent + "/" + QString("AdditionalViewPerFrame-%1").arg(n));
    file.setValue("DocumentString", kDocumentString);
    file.setValue("DocTemplateIndex", index);
    file.setValue("SplitterPaneWidth", frame->GetColumnWidth(0));
    // Column 0 holds the frame's first view; SaveWorkspace passes n = 0 for views[1], which gives
    // column 1.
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
    // With a 1000-pixel splitter, a 4-pixel handle and a recorded width of 300, room is 996 and
    // the panes get 300 and 696.
    const int room = splitter->width() - splitter->handleWidth() * (splitter->count() - 1);
    if (splitter->count() == 2 && width > 0 && room > width) splitter->setSizes({width, room - width});
    frame->show();
    return true;
}

bool CKTWorkSpace::SaveWorkspace(const CString& path) {
    QSettings file(ToQString(path), QSettings::IniFormat);
    // Without this, records of a longer earlier layout would stay in the file behind the new ones.
    file.clear();
    int count = 0;
    for (CChildFrame* frame : m_frame.ChildFrames()) {
        const std::vector<CParloViewBase*> views = frame->Views();
        if (views.empty() || !SaveFrameDocument(*frame)) continue;
        // Counted up just for recorded frames, so the numbers run from 0 to count - 1 without
        // gaps, as OpenWorkspace expects.
        const QString record = FrameRecord(count++);
        file.beginGroup(record);
        file.setValue("DocumentString", kDocumentString);
        file.setValue("DocTemplateIndex", TemplateIndex(views[0]->Kind()));
        file.setValue("Geometry", frame->geometry());
        file.setValue("Maximized", frame->isMaximized());
        file.setValue("Minimized", frame->isMinimized());
        file.endGroup();
        if (auto* split = dynamic_cast<CSplitChildFrame*>(frame))
            for (size_t n = 1; n < views.size(); ++n)
                SaveAdditionalView(file, record, &frame->GetDocument(), split, views[n], static_cast<int>(n) - 1);
    }
    file.setValue(kFrameCount, count);
    file.setValue(kTabbed, m_frame.MdiArea()->viewMode() == QMdiArea::TabbedView);
    file.sync();
    return file.status() == QSettings::NoError;
}

bool CKTWorkSpace::OpenWorkspace(const CString& path) {
    IUiDocument* doc = m_frame.GetCurrentDoc();
    // QSettings treats an absent file as an empty one without an error, hence the separate test.
    if (!doc || !QFileInfo(ToQString(path)).isFile()) return false;
    QSettings file(ToQString(path), QSettings::IniFormat);
    if (file.status() != QSettings::NoError) return false;
    const int count = file.value(kFrameCount, 0).toInt();
    const auto& templates = DocTemplates();
    for (int i = 0; i < count; ++i) {
        const QString record = FrameRecord(i);
        const int index = file.value(record + "/DocTemplateIndex", -1).toInt();
        // An index of -1 or one past the current templates drops this frame and its panes; the
        // loop goes on with the next record.
        if (index < 0 || index >= static_cast<int>(templates.size())) continue;
        const ViewKind kind = templates[static_cast<size_t>(index)].kind;
        if (m_frame.FindView(kind)) continue;  // one window of a kind
        CChildFrame* frame = m_frame.OpenView(kind);
        if (!frame) continue;
        const QRect geometry = file.value(record + "/Geometry").toRect();
        if (geometry.isValid() && m_frame.MdiArea()->viewMode() != QMdiArea::TabbedView) frame->setGeometry(geometry);
        if (auto* split = dynamic_cast<CSplitChildFrame*>(frame)) {
            // OpenAdditionalView shares out the splitter's current width, so the content takes the
            // frame's size now instead of waiting for a layout pass.
            split->widget()->resize(split->contentsRect().size());
            // The group is closed again before the loop body runs: OpenAdditionalView reads full
            // paths from the root, which an open group would prefix a second time.
            for (const QString& child : [&] {
                     file.beginGroup(record);
                     const QStringList groups = file.childGroups();
                     file.endGroup();
                     return groups;
                 }())
                if (child.startsWith("AdditionalViewPerFrame-"))
                    OpenAdditionalView(doc, split, &file, record + "/" + child);
        }
        if (file.value(record + "/Maximized", false).toBool())
            frame->showMaximized();
        else if (file.value(record + "/Minimized", false).toBool())
            frame->showMinimized();
    }
    return true;
}
