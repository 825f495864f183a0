// The program started with --automation, as a client on the session bus
// meets it: with no display at all, one owner of the name at a time, and an
// orderly end on SIGTERM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <functional>

#include "app/automation/document_adaptor.h"
#include "doc/doc_fixtures.h"

namespace {

bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return done();
}

#ifdef KX_PROGRAM
// No display server and a platform that needs one: a program that made a
// GUI application here would end at its start.
QProcessEnvironment WithoutDisplay(const kxtest::DocFolders& folders) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(folders.Settings().string()));
    return env;
}

TEST(AutomationProgram, ServesWithoutADisplayAndASecondInstanceSaysWhyNot) {
    kxtest::DocFolders folders;  // the program's settings stay in the test's own folder
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    QDBusConnectionInterface* names = bus.interface();
    ASSERT_FALSE(names->isServiceRegistered(CAutomationServer::kService).value());

    QProcess first;
    first.setProcessEnvironment(WithoutDisplay(folders));
    first.start(KX_PROGRAM, {"--automation"});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(WaitFor([&] {
        return first.state() != QProcess::Running || names->isServiceRegistered(CAutomationServer::kService).value();
    })) << first.readAllStandardError().toStdString();
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();

    // It answers: the document is there, on its protocol.
    QDBusMessage call = QDBusMessage::createMethodCall(CAutomationServer::kService, CAutomationServer::kPath,
                                                       CAutomationServer::kService, "GetProtocolName");
    const QDBusMessage reply = bus.call(call, QDBus::Block, 20000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(reply.arguments().value(0).toBool());
    EXPECT_FALSE(reply.arguments().value(1).toString().isEmpty());

    // A second one cannot have the name: it says so, names the owner, and
    // ends with a failure, leaving the first serving.
    QProcess second;
    second.setProcessEnvironment(WithoutDisplay(folders));
    second.start(KX_PROGRAM, {"--automation"});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    const std::string said = second.readAllStandardError().toStdString();
    EXPECT_THAT(said, testing::HasSubstr("QORVorn.Document is already owned by process " +
                                         std::to_string(first.processId())));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(names->servicePid(CAutomationServer::kService).value(), uint(first.processId()));

    // SIGTERM ends it in order: exit code 0, the name given back.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_TRUE(WaitFor([&] { return !names->isServiceRegistered(CAutomationServer::kService).value(); }));
}
#endif

}  // namespace
