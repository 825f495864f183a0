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
    CParloVornApp app(argc, argv);
    if (!app.InitInstance(app.arguments()))
        return app.ExitCode();
    CloseAfterFirstPaint closer(app.GetMainFrame());
    if (app.CommandLine().selfTestExit)
        app.installEventFilter(&closer);
    return app.exec();
}
