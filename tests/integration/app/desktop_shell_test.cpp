// The app as part of the desktop: one instance per data folder that takes a later start's files,
// the chooser those files open, the close-to-tray and start-at-login settings, and the close
// button that follows them.
#include "app/desktop_shell.h"
#include "app/single_instance.h"
#include "app/tray_icon.h"
#include "dialogs_fixture.h"
#include "temp_dirs.h"
#include "transfer_app_controller_test_access.h"

#include <QFile>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QWindow>

#include <chrono>
#include <future>

namespace tavvel {
namespace {

using namespace std::chrono_literals;
using test::ControllerUnderTest;
using test::TempDir;
using test::waitUntil;

// The hand-over waits on its socket, so in the process that runs the app it runs on a thread.
bool handOverFromAThread(const QString &dataDirectory, const QStringList &files, QString *error) {
    // The lambda captures the arguments by reference, which holds because `get()` below joins the
    // thread's work before this function returns. The calling thread must stay free meanwhile: it
    // serves the running instance's end of the socket, so a direct call would wait for an answer
    // that this same thread has to give.
    auto handing =
        std::async(std::launch::async, [&] { return SingleInstance::handOver(dataDirectory, files, 5000, error); });
    // `wait_for(0s)` only polls. The 10 s limit is wider than the 5000 passed to the hand-over, so
    // a hand-over that gives up by itself is reported through its result and `error`. An `ASSERT_`
    // macro cannot stand here, as it needs a function that returns void.
    EXPECT_TRUE(waitUntil([&] { return handing.wait_for(0s) == std::future_status::ready; }, 10s));
    return handing.get();
}

// Whether an app listens for later starts on `dataDirectory`, without claiming it.
bool appListensOn(const QString &dataDirectory) {
    // The probe sends nothing and its destructor drops the connection on return, so repeated
    // polling leaves no open connections behind.
    QLocalSocket probe;
    probe.connectToServer(SingleInstance::socketPath(dataDirectory));
    return probe.waitForConnected(1000);
}

// A file that is missing or cannot be opened reads as an empty string, so a `contains` check on it
// fails as an ordinary expectation.
QString readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// --- One instance per data folder ----------------------------------------------------------

TEST(SingleInstance, OneClaimPerFolderUntilItsHolderEnds) {
    TempDir one;
    TempDir two;
    auto first = SingleInstance::claim(one.path());
    ASSERT_TRUE(first);
    // `first` still holds the folder here, so the second claim comes back empty even though it is
    // made in the same process.
    EXPECT_FALSE(SingleInstance::claim(one.path()));
    EXPECT_FALSE(SingleInstance::claim(one.path() + QStringLiteral("/."))) << "the same folder by another spelling";
    EXPECT_TRUE(SingleInstance::claim(two.path())) << "another folder runs its own app";
    // Destroying the holder is what releases the folder; no separate release call is needed before
    // the next claim.
    first.reset();
    EXPECT_TRUE(SingleInstance::claim(one.path())) << "the folder is free once its app ended";
}

TEST(SingleInstance, ASecondStartHandsItsFilesToTheRunningAppAndEnds) {
    TempDir data;
    TempDir work;
    auto running = SingleInstance::claim(data.path());
    ASSERT_TRUE(running);
    QSignalSpy requests(running.get(), &SingleInstance::activationRequested);

    // Just this file exists. "a.txt" is never written but is still expected in the request, so
    // handing over does not depend on a file being there. The space in the name checks that the
    // path survives the trip through a URL.
    const QString absolute = work.write(QStringLiteral("b c.txt"), "b");
    QProcess second;
    // A relative argument has to be resolved against the second process's folder before it is
    // sent, because the running app has another working directory. Hence "a.txt" is expected as
    // this folder plus "a.txt".
    second.setWorkingDirectory(work.path());
    second.start(QStringLiteral(TAVVEL_APP_PATH),
                 {QStringLiteral("--data-dir"), data.path(), QStringLiteral("a.txt"),
                  QUrl::fromLocalFile(absolute).toString(), QStringLiteral("https://example.org/x")});
    // Polling replaces `waitForFinished` because the second process ends only after the instance
    // in this process has answered it, which needs this thread's event loop.
    ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 20s));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return requests.size() == 1; }, 5s));
    // Three file arguments went in and two come out, in their order: the relative name made
    // absolute, the file URL turned into a path, and the https address left out.
    EXPECT_EQ(requests.first().first().toStringList(), (QStringList{work.filePath(QStringLiteral("a.txt")), absolute}));

    // Without files the running app only comes forward.
    QString error;
    ASSERT_TRUE(handOverFromAThread(data.path(), {}, &error)) << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return requests.size() == 2; }, 5s));
    EXPECT_TRUE(requests.at(1).first().toStringList().isEmpty());
}

TEST(SingleInstance, GarbageOnTheSocketIsDroppedAndTheNextStartIsServed) {
    TempDir data;
    auto running = SingleInstance::claim(data.path());
    ASSERT_TRUE(running);
    QSignalSpy requests(running.get(), &SingleInstance::activationRequested);
    // Three ways to be wrong: a line that is no JSON, a line that is valid JSON but an array, and
    // 5 * 1024 * 1024 = 5242880 bytes without a line end, which would make a reader that waits for
    // the newline buffer without bound.
    const QByteArray junk[] = {QByteArrayLiteral("not json\n"), QByteArrayLiteral("[1,2]\n"),
                               QByteArray(qsizetype(5) * 1024 * 1024, 'x')};
    for (const QByteArray &bytes : junk) {
        QLocalSocket socket;
        socket.connectToServer(SingleInstance::socketPath(data.path()));
        ASSERT_TRUE(socket.waitForConnected(3000));
        socket.write(bytes);
        // Nothing on this side disconnects, so reaching the unconnected state means the instance
        // closed the connection. Each piece of junk gets its own socket, so one refusal cannot
        // hide another.
        ASSERT_TRUE(waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 10s))
            << "the app keeps a connection that sent " << bytes.left(20).toStdString();
    }
    EXPECT_EQ(requests.size(), 0);
    QString error;
    ASSERT_TRUE(handOverFromAThread(data.path(), {QStringLiteral("/tmp/f")}, &error)) << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return requests.size() == 1; }, 5s));
}

TEST(SingleInstance, NobodyToHandOverToIsAnErrorAfterTheTimeLimit) {
    TempDir data;
    QString error;
    // This call can run on the test's own thread, since no instance in this process has to answer
    // it. The short limit of 300 keeps the wait small.
    EXPECT_FALSE(SingleInstance::handOver(data.path(), {}, 300, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(SingleInstance, TwoRealStartsOnOneFolderLeaveOneApp) {
    TempDir data;
    TempDir receive;
    QProcess first;
    first.start(QStringLiteral(TAVVEL_APP_PATH), {QStringLiteral("--no-discovery"), QStringLiteral("--data-dir"),
                                                  data.path(), QStringLiteral("--receive-dir"), receive.path()});
    ASSERT_TRUE(first.waitForStarted(10000));
    // `waitForStarted` only says that the process exists. Without waiting for the socket, the
    // second process could claim the folder first and the roles would be swapped.
    ASSERT_TRUE(waitUntil([&] { return appListensOn(data.path()); }, 30s));

    QProcess second;
    second.start(QStringLiteral(TAVVEL_APP_PATH), {QStringLiteral("--no-discovery"), QStringLiteral("--data-dir"),
                                                   data.path(), data.write(QStringLiteral("x.txt"), "x")});
    ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 20s));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    // The exit code of 0 shows the second start left without an error; this shows that the first
    // one was not replaced by it.
    EXPECT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    // The first app would run on, so the test ends it, and waits for that before the temporary
    // folders declared above it are removed.
    first.kill();
    first.waitForFinished(10000);
}

TEST(SingleInstance, CommandLineFilesBecomeAbsolutePaths) {
    // Six arguments give four paths. "../b/c.txt" against "/home/u/work" is cleaned to
    // "/home/u/b/c.txt", "%20" in the file URL becomes a space, and the https address and the
    // empty string are dropped.
    const QStringList files = absoluteFileArguments(
        {QStringLiteral("a.txt"), QStringLiteral("../b/c.txt"), QStringLiteral("/abs/d.txt"),
         QStringLiteral("file:///abs/e%20f.txt"), QStringLiteral("https://example.org/g"), QString()},
        QStringLiteral("/home/u/work"));
    EXPECT_EQ(files, (QStringList{QStringLiteral("/home/u/work/a.txt"), QStringLiteral("/home/u/b/c.txt"),
                                  QStringLiteral("/abs/d.txt"), QStringLiteral("/abs/e f.txt")}));
}

// --- Desktop settings --------------------------------------------------------------------------

DesktopShell::Options shellOptions(const TempDir &dir, bool trayAvailable) {
    // The paths depend on `dir` alone, so two shells built from the same folder share their files.
    // The tests use this to stand for a later start of the app.
    DesktopShell::Options options;
    options.preferencesFile = dir.filePath(QStringLiteral("data/desktop.json"));
    options.autostartFile = dir.filePath(QStringLiteral("config/autostart/org.tavvel.Tavvel.desktop"));
    options.executable = QStringLiteral("/opt/Tavvel Apps/tavvel");
    // Each special character here needs its own treatment in a desktop entry: space, percent,
    // double quote, dollar, backslash and backtick.
    options.startArguments = {QStringLiteral("--data-dir"), QStringLiteral("/home/u/100% \"$HOME\" \\ `x`")};
    options.trayAvailable = trayAvailable;
    return options;
}

TEST(DesktopShell, CloseToTrayDefaultsToTheTrayAndIsKeptAcrossStarts) {
    struct Case {
        bool tray;
        std::optional<bool> chosen;
        bool expected;
    };
    // With no stored choice the setting equals the tray's presence. A stored `false` wins over a
    // present tray, but in the last case a stored `true` does not count without one, since a
    // hidden window could not be brought back.
    const Case cases[] = {{true, std::nullopt, true},
                          {false, std::nullopt, false},
                          {true, false, false},
                          {true, true, true},
                          {false, true, false}};
    for (const Case &c : cases) {
        TempDir dir;
        // The choice is made with a tray present, whatever the case says, and this shell is gone
        // before the next is built. The value can therefore reach the second shell through the
        // preferences file alone.
        if (c.chosen) {
            DesktopShell chooser(shellOptions(dir, true));
            ASSERT_TRUE(chooser.setCloseToTray(*c.chosen));
        }
        const DesktopShell shell(shellOptions(dir, c.tray));
        EXPECT_EQ(shell.closeToTray(), c.expected) << "tray " << c.tray << ", chosen " << c.chosen.value_or(-1);
    }
}

TEST(DesktopShell, StartAtLoginWritesAValidEntryAndRemovesIt) {
    TempDir dir;
    DesktopShell shell(shellOptions(dir, true));
    const QString entry = shellOptions(dir, true).autostartFile;
    EXPECT_FALSE(shell.startAtLogin());
    ASSERT_TRUE(shell.setStartAtLogin(true));
    EXPECT_TRUE(shell.startAtLogin());
    const QString text = readText(entry);
    // Two layers of escaping meet here. Quoting for Exec puts a backslash before a quote, dollar,
    // backtick or backslash, then the entry's string format doubles every backslash: a quote ends
    // up with two backslashes before it, and one backslash becomes four. The percent sign is
    // doubled because a single one starts a field code. The line breaks at both ends pin the whole
    // line.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/Tavvel Apps/tavvel\" --hidden --data-dir \"/home/u/100%% "
                                             "\\\\\"\\\\$HOME\\\\\" \\\\\\\\ \\\\`x\\\\`\"\n")))
        << text.toStdString();

    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {entry});
    ASSERT_TRUE(validate.waitForFinished(30000)) << "desktop-file-validate is part of the setup";
    EXPECT_EQ(validate.exitCode(), 0);
    EXPECT_EQ(validate.readAll(), QByteArray()) << "no error or warning";

    // Another folder's entry is not this one's.
    DesktopShell::Options other = shellOptions(dir, true);
    // The entry file is the same and still exists, only the arguments differ. The answer must
    // therefore come from what the entry says and not from its mere existence.
    other.startArguments = {QStringLiteral("--data-dir"), QStringLiteral("/elsewhere")};
    EXPECT_FALSE(DesktopShell(other).startAtLogin());

    ASSERT_TRUE(shell.setStartAtLogin(false));
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(shell.startAtLogin());
    EXPECT_TRUE(shell.setStartAtLogin(false)) << "nothing to remove is no failure";
}

TEST(DesktopShell, TheCloseButtonHidesIntoTheTrayOnlyWhileThatIsOn) {
    // This setting belongs to the whole process, so it is switched off while the test closes its
    // windows, which could otherwise end the application under the remaining tests, and is put
    // back at the end.
    const bool quitOnClose = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    for (const bool tray : {true, false}) {
        TempDir dir;
        DesktopShell shell(shellOptions(dir, tray));
        QWindow window;
        window.resize(200, 200);
        window.show();
        shell.watchWindow(&window);
        // `QWindow::close` returns false when the close event is refused. With a tray the shell
        // refuses it and hides the window, without one the close goes through; the window is
        // invisible both ways, so only the return value tells them apart.
        EXPECT_EQ(window.close(), !tray) << "tray " << tray;
        EXPECT_FALSE(window.isVisible());
    }
    QGuiApplication::setQuitOnLastWindowClosed(quitOnClose);
}

// --- The window: files handed over and the desktop settings ---------------------------------------

class DesktopWindowTest : public test::DialogsWindowTest {
protected:
    // A null `shell` is allowed and opens the window without desktop settings.
    void openWith(ControllerUnderTest &app, std::shared_ptr<DesktopShell> shell, QSize size) {
        PlatformServices services{clipboard, launcher};
        services.desktopSettings = std::move(shell);
        openWindow(*app.controller, services, size);
        settle();
    }
    // A started app whose window has a desktop shell keeping its files in `dir`.
    std::pair<ControllerUnderTest *, std::shared_ptr<DesktopShell>> openWithShell(const TempDir &dir) {
        ControllerUnderTest &app = makeController();
        app.start();
        auto shell = std::make_shared<DesktopShell>(shellOptions(dir, true));
        openWith(app, shell, QSize(1280, 800));
        // The pointer stays valid because the fixture owns the controller. The shell is shared
        // with the window, so a test sees the very object that the switches change.
        return {&app, shell};
    }
};

TEST_F(DesktopWindowTest, HandedOverFilesAskWhomAndGoToTheChosenDevice) {
    ControllerUnderTest &app = makeController();
    app.start();
    ControllerUnderTest &peer = makeController();
    peer.start();
    openWith(app, nullptr, QSize(1280, 800));
    dashboard().chooseRecipientFor({});
    settle();
    EXPECT_TRUE(currentDialogName().isEmpty()) << "nothing to send asks nothing";

    const QString file = app.dataDir.write(QStringLiteral("outbox/notes.txt"), "notes");
    dashboard().chooseRecipientFor({file});
    settle();
    ASSERT_EQ(currentDialogName(), QStringLiteral("shareFilesDialog"));
    // The peer is running, but `app` has not been told of it yet, so the chooser opens with its
    // empty state.
    EXPECT_TRUE(shown("shareFilesEmpty"));
    // A device that appears while the chooser is open can be chosen at once.
    TransferAppControllerTestAccess::rememberDevice(*app.controller, peer.asDevice());
    settle();
    EXPECT_FALSE(shown("shareFilesEmpty"));
    EXPECT_EQ(text("shareFilesNames"), QStringLiteral("notes.txt"));
    ASSERT_TRUE(shown("shareDeviceRow0"));
    EXPECT_EQ(item("shareDeviceRow0")->property("title").toString(), peer.controller->identity()->name);
    screenshot(QStringLiteral("share-files-1280"));
    // The dialog stays open through the resize, so the click on the row below also tests the
    // narrow layout.
    window()->resize(400, 800);
    settle();
    screenshot(QStringLiteral("share-files-400"));

    click("shareDeviceRow0");
    EXPECT_TRUE(currentDialogName().isEmpty());
    ASSERT_TRUE(dashboard().selectedDevice().has_value());
    EXPECT_EQ(dashboard().selectedDevice()->id, peer.controller->identity()->id);
    // The check is made on the receiving side: a transfer listed there means the offer really
    // travelled to the chosen device.
    ASSERT_TRUE(waitUntil([&] { return !peer.controller->transfers().isEmpty(); }, 20s));
    EXPECT_EQ(peer.controller->transfers().first().fileName, QStringLiteral("notes.txt"));

    // Cancel sends nothing.
    dashboard().chooseRecipientFor({file, file});
    settle();
    ASSERT_EQ(currentDialogName(), QStringLiteral("shareFilesDialog"));
    // The same path given twice counts as two files; the list is not reduced to distinct names.
    EXPECT_EQ(currentDialog()->property("title").toString(), QStringLiteral("Send 2 files to…"));
    click("shareFilesCancelButton");
    EXPECT_TRUE(currentDialogName().isEmpty());
    settle();
    // The one transfer is the one from the first round.
    EXPECT_EQ(peer.controller->transfers().size(), 1);
}

TEST_F(DesktopWindowTest, TheDesktopSettingsWriteAndRemoveTheirFiles) {
    TempDir dir;
    const auto [opened, shell] = openWithShell(dir);
    ControllerUnderTest &app = *opened;
    dashboard().showSettingsDialog();
    settle();
    ASSERT_EQ(currentDialogName(), QStringLiteral("settingsDialog"));
    ASSERT_TRUE(shown("closeToTraySwitch"));
    EXPECT_TRUE(item("closeToTraySwitch")->property("checked").toBool()) << "on by default where a tray exists";
    EXPECT_FALSE(item("startAtLoginSwitch")->property("checked").toBool());
    screenshot(QStringLiteral("settings-desktop-1280"));

    click("startAtLoginSwitch");
    // A click on the switch writes the entry at once; the dialog has no separate saving step to
    // wait for.
    EXPECT_TRUE(QFile::exists(shellOptions(dir, true).autostartFile));
    EXPECT_TRUE(item("startAtLoginSwitch")->property("checked").toBool());
    click("closeToTraySwitch");
    EXPECT_FALSE(shell->closeToTray());
    EXPECT_TRUE(readText(shellOptions(dir, true).preferencesFile).contains(QStringLiteral("\"closeToTray\": false")));
    click("startAtLoginSwitch");
    EXPECT_FALSE(QFile::exists(shellOptions(dir, true).autostartFile));
    EXPECT_TRUE(item("notificationsSwitch")->property("checked").toBool());
    click("notificationsSwitch");
    EXPECT_FALSE(shell->notificationsEnabled());
    EXPECT_FALSE(shell->closeToTray()) << "one choice keeps the other";
    EXPECT_TRUE(readText(shellOptions(dir, true).preferencesFile).contains(QStringLiteral("\"notifications\": false")));
    closeCurrentDialog();

    // Without a tray there is no choice: closing quits.
    tavvel.reset();
    // The shell reads the same folder as before, now without a tray. The controller outlives the
    // closed window and can serve a second one.
    openWith(app, std::make_shared<DesktopShell>(shellOptions(dir, false)), QSize(400, 800));
    dashboard().showSettingsDialog();
    settle();
    ASSERT_EQ(currentDialogName(), QStringLiteral("settingsDialog"));
    EXPECT_FALSE(shown("closeToTraySwitch"));
    EXPECT_TRUE(shown("startAtLoginSwitch"));
}

TEST_F(DesktopWindowTest, TheTrayMenuBringsTheWindowBackAndShowsTheQrCodeInTheScreensLanguage) {
    TempDir dir;
    const auto [opened, shell] = openWithShell(dir);
    ControllerUnderTest &app = *opened;
    // Without this call the shell would not see the window's close event, and the close further
    // down would not be turned into hiding.
    shell->watchWindow(window());
    TrayIcon tray(dashboard(), *shell);
    // The texts are read anew at each call, so the same helper can check the menu after the
    // language changes. Separators are skipped here but still count in `actions().at(...)` below,
    // so one placed before "Show QR" would shift those positions.
    const auto actionTexts = [&] {
        QStringList texts;
        for (const QAction *action : tray.menu().actions()) {
            if (!action->isSeparator()) {
                texts << action->text();
            }
        }
        return texts;
    };
    EXPECT_EQ(actionTexts(),
              (QStringList{QStringLiteral("Open Tavvel"), QStringLiteral("Show QR"), QStringLiteral("Quit Tavvel")}));
    EXPECT_EQ(tray.systemTrayIcon().toolTip(), QStringLiteral("Tavvel · Online"));

    // A message in a conversation that is not open counts on the tray too.
    ControllerUnderTest &peer = makeController();
    peer.start();
    TransferAppControllerTestAccess::rememberDevice(*app.controller, peer.asDevice());
    test::runCoro(peer.controller->sendMessage(QStringLiteral("psst"), app.asDevice()), 20s);
    // The count rises only once the message has been received and recorded by the dashboard, so
    // the tooltip is read after this wait.
    ASSERT_TRUE(waitUntil([&] { return dashboard().unreadCount() == 1; }, 10s));
    settle();
    EXPECT_EQ(tray.systemTrayIcon().toolTip(), QStringLiteral("Tavvel · Online · 1 unread"));
    // The picture is written only when a screenshot path is set; otherwise this step is skipped.
    if (const auto path = test::screenshotPath(QStringLiteral("tray-icon-unread"))) {
        EXPECT_TRUE(tray.systemTrayIcon().icon().pixmap(64).save(*path));
    }

    window()->close();
    EXPECT_FALSE(window()->isVisible()) << "the close button hid the window into the tray";
    tray.menu().actions().at(0)->trigger();
    EXPECT_TRUE(window()->isVisible());
    tray.menu().actions().at(1)->trigger();
    ASSERT_TRUE(waitUntil([&] { return currentDialogName() == QStringLiteral("connectionQrDialog"); }, 10s));
    closeCurrentDialog();

    dashboard().setLanguage(TransferLanguage::chinese);
    // The menu and the tooltip must follow the language on the living tray icon, which is not
    // rebuilt. The unread count stays 1, since the conversation has not been opened in between.
    EXPECT_EQ(actionTexts(), (QStringList{QStringLiteral("打开 Tavvel"), QStringLiteral("显示二维码"),
                                          QStringLiteral("退出 Tavvel")}));
    EXPECT_EQ(tray.systemTrayIcon().toolTip(), QStringLiteral("Tavvel · 在线 · 1 条未读"));
}

}  // namespace
}  // namespace tavvel
