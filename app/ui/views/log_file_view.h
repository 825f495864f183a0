// CParloViewLogFile: the event log file, read-only. It reloads whenever the
// document writes or resets the log (hint 17); a reader scrolled back keeps
// the place, one at the end follows the new lines.
#pragma once

#include <QPlainTextEdit>

#include "app/ui/frame/doc_templates.h"

class CParloViewLogFile : public CParloViewBase {
public:
    CParloViewLogFile(IUiDocument& doc, QWidget* parent);

    void OnInitialUpdate() override;
    void OnUpdate(IDocObserver* sender, int hint, const HintPayload& payload) override;

    // The file the view reads: the document's event log in its folder;
    // empty without a document of the program.
    CString LogPath() const;
    // Reads the whole file into the view; false (the text kept) when it
    // cannot be opened.
    bool LoadLog();
    // The context menu's two commands.
    void OnClearLogFile();
    void OnResetStatistics();

    QPlainTextEdit* Editor() const { return m_edit; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QPlainTextEdit* m_edit;
};
