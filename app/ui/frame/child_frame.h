// The document windows inside the main window: CChildFrame holds one view
// and keeps its template's caption; CSplitChildFrame, the line monitor's
// frame, can show the raw view (column 0) and the interpreted view (column
// 1) side by side.
#pragma once

#include <vector>

#include <QMdiSubWindow>
#include <QSplitter>

#include "app/ui/frame/doc_templates.h"

class CChildFrame : public QMdiSubWindow {
public:
    // A frame of the template's kind with a new view of that kind.
    CChildFrame(const DocTemplate& tmpl, IUiDocument& doc, QWidget* parent = nullptr);

    const DocTemplate& Template() const { return m_template; }
    IUiDocument& GetDocument() const { return m_doc; }
    // The views, left to right.
    virtual std::vector<CParloViewBase*> Views() const;
    CParloViewBase* FindView(ViewKind kind) const;
    // Every view once it is placed.
    void InitialUpdate();

    // Where the frame last stood as a window of its own (not maximized, not
    // minimized, workbook off); invalid while it never did.
    QRect NormalGeometry() const { return m_normalGeometry; }
    void SetNormalGeometry(const QRect& geometry) { m_normalGeometry = geometry; }

protected:
    CChildFrame(const DocTemplate& tmpl, IUiDocument& doc, QWidget* parent, bool split);

    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    const DocTemplate& m_template;
    IUiDocument& m_doc;

private:
    void NoteGeometry();

    QRect m_normalGeometry;
};

class CSplitChildFrame : public CChildFrame {
public:
    CSplitChildFrame(const DocTemplate& tmpl, IUiDocument& doc, QWidget* parent = nullptr);

    std::vector<CParloViewBase*> Views() const override;

    // Two columns: new views of the left and the right kind, the left one
    // width pixels wide.
    bool ShowTwoViews(ViewKind left, ViewKind right, int width);
    // A new view of the kind in the column (0 or 1; 1 adds the column when
    // there is one only), with the split at width.
    bool ReplacePaneView(int column, int width, ViewKind kind);
    // Closes a column; the frame itself is destroyed when it shows only one.
    void ClosePane(int column);
    int GetColumnWidth(int column) const;
    int GetColumnCount() const;
    // Characters of a tenth of an inch that fit beside the vertical scroll bar.
    int ColumnWidthInChars(int column) const;

    QSplitter* Splitter() const { return m_pSplitter; }
    // Gives the columns these widths again (two columns only).
    void KeepSplit(const QList<int>& sizes);

private:
    void SetSplit(int width);

    QSplitter* m_pSplitter;
};
