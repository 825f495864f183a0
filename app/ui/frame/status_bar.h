// CKTStatusBar: the message pane and the nine line counters, request
// counters in the document's request colours and response counters in its
// response colours, each behind its label ("Total", " OK", " No Rsp",
// " Par", " Sec").
#pragma once

#include <array>
#include <functional>

#include <QLabel>
#include <QStatusBar>

#include "app/ui/frame/ui_document.h"

// A counter pane. Its text starts with 'r' (request colours) or 'R'
// (response colours); the rest is what it shows, after the direction's arrow
// ("→" requests, "←" responses, as the line monitor's arrows point).
class CKTStatusPane : public QLabel {
public:
    CKTStatusPane(const QString& indicator, std::function<IUiDocument*()> document, QWidget* parent);

    // What a pane text shows and in which colours: (shown text, text colour,
    // background colour).
    struct Look {
        QString text;
        COLORREF textColour;
        COLORREF backColour;
        QString arrow;
    };
    static Look LookOf(const QString& paneText, const DocColors& colours);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<IUiDocument*()> m_document;
};

class CKTStatusBar : public QStatusBar {
public:
    // The 15 panes: 0 the message pane, then labels and counters.
    static constexpr int kPanes = 15;
    // The pane of each line counter and the letter that gives its colours.
    static constexpr std::array<int, kLineCounters> kCounterPane = {2, 3, 5, 6, 8, 10, 11, 13, 14};
    static constexpr std::array<char, kLineCounters> kCounterLetter = {'r', 'R', 'r', 'R', 'r', 'r', 'R', 'r', 'R'};

    CKTStatusBar(std::function<IUiDocument*()> document, QWidget* parent);

    QString PaneText(int pane) const;
    // What a pane says it counts (its tool tip).
    QString PaneToolTip(int pane) const;
    // How often a pane's text was written.
    int PaneWrites(int pane) const { return m_writes[static_cast<size_t>(pane)]; }

    // Writes the counters that differ from those last written (all of them
    // the first time); panes of unchanged counters are not touched.
    void UpdateCounters(const LineCounters& counters);

    // What the messages come from, left of the counters: the capture file
    // the views show in place of the line (its name; the tip gives the
    // path), else the ports the run has open; nothing while neither is so.
    void UpdateSource(const CString& viewedCaptureFile, const CString& portsInUse);
    QString SourceText() const;
    // What the run waits for the user to set, in the message pane while the
    // run lasts (a menu's tip over it gives way and comes back).
    void UpdateAdvice(const CString& advice);
    static QString SourceTextOf(const CString& viewedCaptureFile, const CString& portsInUse);

private:
    void SetPaneText(int pane, const QString& text);

    std::array<QLabel*, kPanes> m_panes{};
    QLabel* m_source = nullptr;
    QString m_advice;
    std::array<int, kPanes> m_writes{};
    LineCounters m_lastCounters;
};
