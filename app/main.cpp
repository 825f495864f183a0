#include <QApplication>
#include <QTimer>

#include "app/ui/main_frame.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    CMainFrame frame;
    frame.show();
    if (app.arguments().contains("--self-test-exit"))
        QTimer::singleShot(0, &frame, &QWidget::close);
    return app.exec();
}
