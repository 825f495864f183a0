#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QSocketNotifier>
#include <QTimer>

#include "app/automation/document_adaptor.h"
#include "app/ui/frame/app.h"
#include "app/ui/frame/child_frame.h"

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

// The end signals quit the event loop, so that the served document closes
// as it does at any other end.
int g_quitPipe[2] = {-1, -1};

void OnEndSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_quitPipe[1], &byte, 1);
}

// --automation: the document on the session bus, without a window, so
// without a display. Ends on SIGTERM, SIGINT or SIGHUP.
int ServeAutomation(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Veltrona");
    QCoreApplication::setApplicationName("Kestrix");
    QString error;
    std::unique_ptr<CAutomationServer> server = CAutomationServer::Start(QDBusConnection::sessionBus(), &error);
    if (!server) {
        fprintf(stderr, "Kestrix: automation: %s\n", qPrintable(error));
        return 1;
    }
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_quitPipe) != 0) {
        perror("Kestrix: automation");
        return 1;
    }
    QSocketNotifier quit(g_quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&quit, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
    fprintf(stderr, "Kestrix: serving %s at %s on the session bus\n", CAutomationServer::kService,
            CAutomationServer::kPath);
    const int code = app.exec();
    server.reset();
    return code;
}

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

    if (info.runAutomated) return ServeAutomation(argc, argv);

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
