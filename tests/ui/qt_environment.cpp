// One application object for the whole test program, on the offscreen
// platform that the test environment names, with its settings profile in a
// folder of its own, where the document's settings and run files go as well.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include "app/ui/frame/app.h"
#include "app/ui/qt_text.h"
#include "platform/app_folders.h"

namespace {

class QtEnvironment : public testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        m_profile = std::make_unique<QTemporaryDir>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_profile->path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_profile->path());
        // The program folder stays the executable's, where the build put the
        // installed protocol files; the options files go to the test's folder.
        OverrideSettingsFolder(FromQString(m_profile->path()));
        OverrideDataFolder(FromQString(m_profile->path() + "/data"));
        m_app = new CParloVornApp(argc, argv);
    }
    void TearDown() override {
        delete m_app;
        m_app = nullptr;
        OverrideSettingsFolder("");
        OverrideDataFolder("");
        m_profile.reset();
    }

private:
    CParloVornApp* m_app = nullptr;
    std::unique_ptr<QTemporaryDir> m_profile;
};

const auto* const s_environment = testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
