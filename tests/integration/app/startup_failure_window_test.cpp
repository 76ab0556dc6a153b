// A start that fails, in the real window: the reason as a plain sentence in the screen's
// language, wrapped rather than cut, with the technical text under Details.
#include "dialogs_fixture.h"

#include "domain/errors.h"

#include <QFontMetricsF>

namespace tavvel {
namespace {

using test::ControllerUnderTest;

using StartupFailureWindowTest = test::DialogsWindowTest;

// Makes the start of a controller fail on purpose and checks how the window explains it, in two
// languages and at two widths. The injected network step throws, the controller turns that into
// its status text, and the window shows a plain sentence with that very status behind a toggle.
// Each case has its own controller and window, and start() has to come before the window opens so
// that the failure is already there to show.
TEST_F(StartupFailureWindowTest, TheReasonWrapsInTheScreensLanguageWithTheTechnicalTextAsDetails) {
    const QString path = QStringLiteral("/srv/shared/tavvel/users/a-rather-long-account-name/received-files/");
    // The co_return is never reached, but it makes the lambda a coroutine; the exception then
    // travels in the task and surfaces where the task is awaited.
    const auto failingNetwork = [path]() -> QCoro::Task<PlatformNetworkReadiness> {
        throw FileSystemError(QStringLiteral("The receive folder could not be created: permission denied"), path);
        co_return PlatformNetworkReadiness{};
    };
    const struct {
        TransferLanguage language;
        QSize size;
        const char *plain;
        const char *shot;
    } cases[] = {
        {TransferLanguage::english, QSize(1280, 800),
         "Tavvel could not start. A file or folder could not be read or written.", "startup-failure-1280-en"},
        {TransferLanguage::chinese, QSize(1280, 800), "Tavvel 无法启动。无法读取或写入文件或文件夹。",
         "startup-failure-1280-zh"},
        {TransferLanguage::english, QSize(400, 800),
         "Tavvel could not start. A file or folder could not be read or written.", "startup-failure-400-en"},
        {TransferLanguage::chinese, QSize(400, 800), "Tavvel 无法启动。无法读取或写入文件或文件夹。",
         "startup-failure-400-zh"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shot);
        ControllerUnderTest &app = controllers.emplace_back(test::History{}, failingNetwork);
        app.start();
        // Taken from the controller and compared in full further down, so the details must show
        // the status unshortened.
        const QString technical = app.controller->status().value_or(QString());
        ASSERT_TRUE(technical.startsWith(QStringLiteral("Startup failed: FileSystemException: ")))
            << technical.toStdString();
        open(app, c.size, c.language);

        QQuickItem *plain = item("localSummaryFailurePlain");
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(plain->property("text").toString(), QString::fromUtf8(c.plain));
        EXPECT_FALSE(shown("localSummaryAddress"));
        EXPECT_FALSE(plain->property("truncated").toBool());

        // Hidden until the toggle is clicked; without this check, details that were open from the
        // start would pass too.
        EXPECT_FALSE(shown("localSummaryFailureDetails"));
        click("localSummaryFailureDetailsToggle");
        ASSERT_TRUE(shown("localSummaryFailureDetails"));
        EXPECT_EQ(text("localSummaryFailureDetails"), technical);
        // The long reason wraps over several lines instead of being cut to one.
        QQuickItem *details = item("localSummaryFailureDetails");
        // One line of text is about 1 line spacing high and two are about 2, so a height above 1.5
        // means at least two lines.
        const QFontMetricsF metrics(details->property("font").value<QFont>());
        EXPECT_GT(details->height(), 1.5 * metrics.lineSpacing());
        EXPECT_FALSE(details->property("truncated").toBool());
        screenshot(QString::fromLatin1(c.shot));
        tavvel.reset();
    }
}

}  // namespace
}  // namespace tavvel
