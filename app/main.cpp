#include <cstdio>

#include <QTimer>

#include "app/ui/app.h"
#include "app/ui/child_frame.h"

namespace {

// Closes the main window once it has been painted (--self-test-exit), and
// notes what it showed then: the title and the document windows.
class CloseAfterFirstPaint : public QObject {
public:
    explicit CloseAfterFirstPaint(CMainFrame* window) : m_window(window) {}

    // The title and the captions of the document windows, "" before the paint.
    const QString& Shown() const { return m_shown; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_done && event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->window() == m_window) {
                m_done = true;
                m_shown = m_window->windowTitle();
                for (CChildFrame* f : m_window->ChildFrames())
                    m_shown += " | " + f->windowTitle() + QString(" (%1 views)").arg(f->Views().size());
                QTimer::singleShot(0, m_window, &QWidget::close);
            }
        }
        return false;
    }

private:
    CMainFrame* m_window;
    bool m_done = false;
    QString m_shown;
};

}  // namespace

int main(int argc, char** argv) {
    // Help and a wrong command line are answered without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const CCommandLineInfo info = ParseCommandLine(arguments);
    if (info.shellCommand == CCommandLineInfo::AppHelp || info.shellCommand == CCommandLineInfo::AppError) {
        fprintf(info.shellCommand == CCommandLineInfo::AppHelp ? stdout : stderr, "%s\n", qPrintable(info.message));
        return info.shellCommand == CCommandLineInfo::AppHelp ? 0 : 2;
    }

    CParloVornApp app(argc, argv);
    if (!app.InitInstance(app.arguments())) return app.ExitCode();
    CloseAfterFirstPaint closer(app.GetMainFrame());
    if (!app.CommandLine().selfTestExit) return app.exec();
    app.installEventFilter(&closer);
    const int code = app.exec();
    // The self test passes when a new document was shown on its protocol
    // with the line monitor's two views.
    printf("%s\n", qPrintable(closer.Shown()));
    const bool shown = closer.Shown().contains(" - Kestrix  <") && closer.Shown().contains("Line Monitor (2 views)");
    return code != 0 ? code : shown ? 0 : 3;
}
