/*
 * Titles the main window and sizes it to the primary screen, keeping Qt's default size if there is
 * none.
 */
#include "app/ui/main_frame.h"

#include <QGuiApplication>
#include <QScreen>

// An 800 by 600 screen gives 760 by 537, the height being cut from 540.
QSize InitialFrameSize(const QSize& screen) {
    return QSize(std::min(screen.width() * 95 / 100, 768), std::min(screen.height() * 90 / 100, 537));
}

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle("Kestrix");
    if (QScreen* screen = QGuiApplication::primaryScreen())
        resize(InitialFrameSize(screen->size()));
}
