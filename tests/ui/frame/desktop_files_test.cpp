// The install step puts the menu entry, the document type and the icons
// where the desktop looks for them, and the desktop's own tools read them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace {

// The two output channels are merged, so a failing caller can print one text with the error lines
// in place. A crash comes back as -1, which a check against 0 treats like an ordinary failure.
QString RunProgram(const QString& program, const QStringList& arguments, int* exitCode) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(120000);
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAll());
}

// Installs the "desktop" component of the build tree into a temporary prefix and reads the result
// back from there, so the machine's own share folder is not touched.
TEST(DesktopFiles, InstallStepPutsTheMenuEntryDocumentTypeAndIcons) {
    QTemporaryDir prefix;
    int code = 0;
    const QString out =
        RunProgram(KX_CMAKE_COMMAND, {"--install", KX_BUILD_DIR, "--component", "desktop", "--prefix", prefix.path()},
                   &code);
    // This is fatal because the checks below read files that the install has to write first.
    ASSERT_EQ(code, 0) << out.toStdString();
    const QDir share(prefix.filePath("share"));

    // The menu entry starts the installed program on a document.
    const QString entry = share.filePath("applications/kestrix.desktop");
    // A desktop entry has the shape of an INI file, so QSettings can read it, with the bracketed
    // heading as its group.
    QSettings desktop(entry, QSettings::IniFormat);
    desktop.beginGroup("Desktop Entry");
    EXPECT_EQ(desktop.value("Type").toString(), "Application");
    EXPECT_EQ(desktop.value("Name").toString(), "Kestrix");
    EXPECT_EQ(desktop.value("Icon").toString(), "kestrix");
    // Just the start is compared, so a separator or more types may follow.
    EXPECT_TRUE(desktop.value("MimeType").toString().startsWith("application/x-kestrix-document"));
    const QString exec = desktop.value("Exec").toString();
    // The entry must name the program under this run's --prefix, not under a path fixed when the
    // build was configured.
    EXPECT_TRUE(exec.startsWith(prefix.path() + "/")) << exec.toStdString();
    EXPECT_TRUE(exec.endsWith("/kestrix/Kestrix %f")) << exec.toStdString();
    const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
    // The validator is optional: where it isn't on the PATH, the field checks above have to do.
    if (!validate.isEmpty()) {
        const QString said = RunProgram(validate, {entry}, &code);
        EXPECT_EQ(code, 0) << said.toStdString();
    }

    // ".mon" documents are of the program's type, with an icon of their own.
    QFile mime(share.filePath("mime/packages/kestrix.xml"));
    ASSERT_TRUE(mime.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&mime);
    QStringList globs;
    QString type;
    // A malformed file ends the loop as well, since the reader counts an error as the end;
    // hasError() below tells the two apart.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == u"mime-type")
            type = xml.attributes().value("type").toString();
        else if (xml.name() == u"glob")
            globs << xml.attributes().value("pattern").toString();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(type, "application/x-kestrix-document");
    EXPECT_TRUE(globs.contains("*.mon"));
    // The desktop's MIME database, made from it by the install step.
    if (!QStandardPaths::findExecutable("update-mime-database").isEmpty()) {
        // A line of globs2 reads weight:type:pattern, and the text looked for leaves out the
        // weight.
        QFile database(share.filePath("mime/globs2"));
        ASSERT_TRUE(database.open(QIODevice::ReadOnly));
        EXPECT_TRUE(database.readAll().contains("application/x-kestrix-document:*.mon"));
    }

    for (const char* icon : {"icons/hicolor/scalable/apps/kestrix.svg",
                             "icons/hicolor/scalable/mimetypes/application-x-kestrix-document.svg"}) {
        QFile svg(share.filePath(icon));
        ASSERT_TRUE(svg.open(QIODevice::ReadOnly)) << icon;
        QXmlStreamReader reader(&svg);
        // This steps over any XML declaration and comments to the root element; what lies inside
        // the root is not read.
        ASSERT_TRUE(reader.readNextStartElement()) << icon;
        EXPECT_EQ(reader.name(), u"svg") << icon;
    }
}

}  // namespace
