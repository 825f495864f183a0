// CAboutDlg: the about box, with the program's version and, when a USB line
// adapter is attached, its firmware version and serial number.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPixmap>

#include "platform/cstring.h"
#include "platform/types.h"

// "Version 1.56" from the file version words (most and least significant)
// of the version 0.1.0.56; a version of 1.0 or higher (a most-significant
// word of 0x10000 or more) reads "Version 1.00" and so on.
CString FormatVersionText(DWORD versionMs, DWORD versionLs);
// The program's own file version words.
void ProgramFileVersion(DWORD& versionMs, DWORD& versionLs);

// The adapter's two lines; both empty without firmware text.
void FormatAdapterLines(const CString& firmware, int serial, CString& firmwareLine, CString& serialLine);

class CAboutDlg : public QDialog {
public:
    CAboutDlg(const CString& version, const CString& firmwareLine, const CString& serialLine,
              QWidget* parent = nullptr);

    QString VersionText() const { return m_version->text(); }
    QString FirmwareText() const { return m_firmware->text(); }
    QString SerialText() const { return m_serial->text(); }

    // Where the bitmap and its white band lie, for a client area of the size.
    static QRect BitmapRect(const QSize& client, const QSize& bitmap);
    static QRect BandRect(const QSize& client, const QSize& bitmap);

protected:
    // The bitmap, centred 10 pixels above the bottom, on a white band that
    // starts 10 pixels above it and runs across the whole width.
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_bitmap;
    QLabel* m_version;
    QLabel* m_firmware;
    QLabel* m_serial;
};
