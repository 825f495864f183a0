/*
 * Builds the about box from texts that are already formatted and paints a picture below them.
 * FormatVersionText and FormatAdapterLines turn the version words and the adapter's data into
 * strings, and the dialog's constructor puts those strings into labels unchanged, so a caller
 * formats first and constructs second. The constructor also loads the bitmap, whose size sets the
 * room kept free in the layout; paintEvent then fills that room through BandRect and BitmapRect.
 */
#include "app/ui/dialogs/about_dlg.h"

#include <tuple>

#include <QDialogButtonBox>
#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/frame/program_art.h"
#include "app/ui/qt_text.h"
#include "app/ui/ui_strings.h"
#include "platform/string_table.h"

#ifndef KX_COMPANY_URL
#define KX_COMPANY_URL ""
#endif
#ifndef KX_SUPPORT_MAIL
#define KX_SUPPORT_MAIL ""
#endif

#ifndef KX_FILE_VERSION_MS
// The two words go as a pair: the test looks at the high one alone, so a build that sets it has to
// set KX_FILE_VERSION_LS as well, or ProgramFileVersion does not compile.
#define KX_FILE_VERSION_MS 0x00010000
#define KX_FILE_VERSION_LS 0x00000000
#endif

CString FormatVersionText(DWORD versionMs, DWORD versionLs) {
    // The two words read as one number each as long as they fit in 16 bits
    // (versions 0.x); a higher version would read "65536", so its words
    // give their major and minor halves.
    DWORD major = versionMs, minor = versionLs;
    // With words 0x00000001 and 0x00000038 the text ends in "1.56"; with 0x00010000 the high half
    // gives 1 and the low half 0, so it ends in "1.00" and versionLs is not shown.
    if (HIWORD(versionMs) != 0) {
        major = HIWORD(versionMs);
        minor = LOWORD(versionMs);
    }
    return CString::Formatted("%s %d.%02d", CStringTable::Load(ui_strings::kVersion).c_str(), static_cast<int>(major),
                              static_cast<int>(minor));
}

void ProgramFileVersion(DWORD& versionMs, DWORD& versionLs) {
    versionMs = KX_FILE_VERSION_MS;
    versionLs = KX_FILE_VERSION_LS;
}

void FormatAdapterLines(const CString& firmware, int serial, CString& firmwareLine, CString& serialLine) {
    // Cleared before the test, so that the early return leaves no old text behind. The firmware
    // text decides about both lines: with it present, a serial number of 0 still reads "00000".
    firmwareLine.Empty();
    serialLine.Empty();
    if (firmware.IsEmpty()) return;
    firmwareLine.Format("%s %s", CStringTable::Load(ui_strings::kUsbFirmwareVersion).c_str(), firmware.c_str());
    serialLine.Format("%s %05d", CStringTable::Load(ui_strings::kUsbSerialNumber).c_str(), serial);
}

CAboutDlg::CAboutDlg(const CString& version, const CString& firmwareLine, const CString& serialLine, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("About Kestrix");
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel("<b>Kestrix</b>", this);
    m_version = new QLabel(ToQString(version), this);
    m_firmware = new QLabel(ToQString(firmwareLine), this);
    m_serial = new QLabel(ToQString(serialLine), this);
    // The maker's web site and support address are build settings; a build
    // without them names the maker in plain text and links nowhere.
    auto* company = new QLabel(this);
    auto* support = new QLabel(this);
    company->setObjectName("company");
    support->setObjectName("support");
    const QString site = QString::fromUtf8(KX_COMPANY_URL);
    const QString mail = QString::fromUtf8(KX_SUPPORT_MAIL);
    for (auto [label, text, target] : {std::tuple{company, QString("Veltrona, Inc."), site},
                                       std::tuple{support, QString("Contact Support"), mail}}) {
        if (target.isEmpty()) {
            label->setTextFormat(Qt::PlainText);
            // Without a target the support label ends up empty and hidden, so it takes no row in
            // the layout.
            label->setText(text == "Veltrona, Inc." ? text : QString());
            label->setVisible(!label->text().isEmpty());
            continue;
        }
        // A target with a colon is taken to carry its own scheme; one without is treated as a mail
        // address. A web address therefore has to be set with its scheme.
        const QString href = target.contains(':') ? target : "mailto:" + target;
        label->setTextFormat(Qt::RichText);
        // Escaping keeps a quote or ampersand in the target from breaking the attribute. The
        // two-argument arg() fills both places in one pass, so a "%2" inside the target is not
        // replaced.
        label->setText(QString("<a href=\"%1\">%2</a>").arg(href.toHtmlEscaped(), text));
        label->setOpenExternalLinks(true);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    for (QWidget* w : std::initializer_list<QWidget*>{name, m_version, m_firmware, m_serial, company, support, buttons})
        layout->addWidget(w);
    // Room for the band below the texts.
    m_bitmap = AboutBitmap();
    // The 20 must match BandRect, whose height is the bitmap's plus 20; otherwise the band would
    // reach under the button row.
    layout->addSpacing(m_bitmap.height() + 20);
    setMinimumWidth(m_bitmap.width() + 40);
}

// For a client area of 300 x 200 and a bitmap of 100 x 40 this gives x = 100 and y = 150, while
// the band starts at 140 and is 60 high.
QRect CAboutDlg::BitmapRect(const QSize& client, const QSize& bitmap) {
    return QRect((client.width() - bitmap.width()) / 2, client.height() - 10 - bitmap.height(), bitmap.width(),
                 bitmap.height());
}

QRect CAboutDlg::BandRect(const QSize& client, const QSize& bitmap) {
    const int top = client.height() - bitmap.height() - 20;
    return QRect(0, top, client.width(), client.height() - top);
}

void CAboutDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter p(this);
    // The band is filled first because the bitmap lies inside it and would be painted over.
    p.fillRect(BandRect(size(), m_bitmap.size()), Qt::white);
    p.drawPixmap(BitmapRect(size(), m_bitmap.size()).topLeft(), m_bitmap);
}
