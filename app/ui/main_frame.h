// CMainFrame: the program's main window.
#pragma once

#include <QMainWindow>
#include <QSize>

// The size the main window is created with on a screen of the given size:
// 95 % of its width, at most 768, and 90 % of its height, at most 537.
QSize InitialFrameSize(const QSize& screen);

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(QWidget* parent = nullptr);
};
