#include <cstdio>

#include <QTimer>

#include "app/ui/app.h"

namespace {

// Closes the main window once it has been painted (--self-test-exit).
class CloseAfterFirstPaint : public QObject {
public:
    explicit CloseAfterFirstPaint(QWidget* window) : m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_done && event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->window() == m_window) {
                m_done = true;
                QTimer::singleShot(0, m_window, &QWidget::close);
            }
        }
        return false;
    }

private:
    QWidget* m_window;
    bool m_done = false;
};

} // namespace

int main(int argc, char** argv) {
    // Help and a wrong command line are answered without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CCommandLineInfo info = ParseCommandLine(arguments);
    if (info.shellCommand == CCommandLineInfo::AppHelp || info.shellCommand == CCommandLineInfo::AppError) {
        fprintf(info.shellCommand == CCommandLineInfo::AppHelp ? stdout : stderr, "%s\n", qPrintable(info.message));
        return info.shellCommand == CCommandLineInfo::AppHelp ? 0 : 2;
    }

    CParloVornApp app(argc, argv);
    if (!app.InitInstance(app.arguments()))
        return app.ExitCode();
    CloseAfterFirstPaint closer(app.GetMainFrame());
    if (app.CommandLine().selfTestExit)
        app.installEventFilter(&closer);
    return app.exec();
}
