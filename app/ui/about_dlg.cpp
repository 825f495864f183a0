/*
 * Builds the About box and the texts it shows: free functions turn the version words, firmware
 * text and serial number into finished lines, and the dialog only displays the strings it is
 * given.
 */
#include "app/ui/about_dlg.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

#include "app/ui/qt_text.h"
#include "platform/string_table.h"

#ifndef KX_FILE_VERSION_MS
// Both words hang on this one test, so a build that defines the first must define the second too.
#define KX_FILE_VERSION_MS 0x00010000
#define KX_FILE_VERSION_LS 0x00000000
#endif

CString FormatVersionText(DWORD versionMs, DWORD versionLs) {
    // The two words read as one number each as long as they fit in 16 bits
    // (versions 0.x); a higher version would read "65536", so its words
    // give their major and minor halves.
    DWORD major = versionMs, minor = versionLs;
    if (HIWORD(versionMs) != 0) {
        // With the default words, 0x00010000 and 0, this gives 1 and 0, shown as "1.00"; versionLs
        // then no longer appears.
        major = HIWORD(versionMs);
        minor = LOWORD(versionMs);
    }
    return CString::Formatted("%s %d.%02d", CStringTable::Load(10137).c_str(), static_cast<int>(major),
                              static_cast<int>(minor));
}

void ProgramFileVersion(DWORD& versionMs, DWORD& versionLs) {
    versionMs = KX_FILE_VERSION_MS;
    versionLs = KX_FILE_VERSION_LS;
}

// Without a firmware text both lines stay empty, whatever the serial; otherwise serial 42 is
// padded to "00042". The outputs are cleared first, so neither may be the same object as firmware.
void FormatAdapterLines(const CString& firmware, int serial, CString& firmwareLine, CString& serialLine) {
    firmwareLine.Empty();
    serialLine.Empty();
    if (firmware.IsEmpty()) return;
    firmwareLine.Format("%s %s", CStringTable::Load(10196).c_str(), firmware.c_str());
    serialLine.Format("%s %05d", CStringTable::Load(10195).c_str(), serial);
}

CAboutDlg::CAboutDlg(const CString& version, const CString& firmwareLine, const CString& serialLine, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("About Kestrix");
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel("<b>Kestrix</b>", this);
    m_version = new QLabel(ToQString(version), this);
    m_firmware = new QLabel(ToQString(firmwareLine), this);
    m_serial = new QLabel(ToQString(serialLine), this);
    auto* company = new QLabel("<a href=\"https://veltrona.example/\">Veltrona, Inc.</a>", this);
    auto* support = new QLabel("<a href=\"mailto:support@veltrona.example\">Contact Support</a>", this);
    for (QLabel* link : {company, support}) {
        // Without setOpenExternalLinks a click would only emit linkActivated.
        link->setTextFormat(Qt::RichText);
        link->setOpenExternalLinks(true);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // The list order is the order from top to bottom.
    for (QWidget* w : std::initializer_list<QWidget*>{name, m_version, m_firmware, m_serial, company, support, buttons})
        layout->addWidget(w);
}
