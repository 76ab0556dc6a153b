/*
 * Tests how the app picks its receive folder and its support folder, and how command line options
 * and environment variables override both. The platform's answers are passed in as callables, so a
 * case can make a lookup answer, answer with nothing, throw or stall without touching the real
 * system. Cases run as tables, with a fresh temp folder per case where files are involved, and a
 * resolver must either yield a folder that exists or throw. The last test goes through the
 * process-wide overrides instead, which it saves and puts back.
 */
#include "infrastructure/storage/app_support_directory.h"
#include "infrastructure/storage/receive_directory.h"
#include "infrastructure/storage/storage_overrides.h"

#include "domain/errors.h"

#include "coro_test.h"
#include "log_capture.h"
#include "storage_test_support.h"
#include "temp_dirs.h"

#include <QCommandLineParser>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>

namespace tavvel {
namespace {

using namespace std::chrono_literals;
using test::runCoro;
using test::TempDir;

// The outcome a receive folder case expects. Timeout is kept apart from fileSystem because running
// out of time and having no usable folder surface as different exception types.
enum class Fails { no, timeout, fileSystem };

// Platform answers for the receive folder lookups; "hang" answers long after the limit.
int answersPending = 0;
// The path is taken by value so that it lives in the coroutine frame; a reference could dangle
// once the coroutine is suspended in the sleep. The counter goes up before the sleep and down
// after it, so it shows how many lookups are still running after the resolver stopped waiting for
// them.
QCoro::Task<QString> answerLater(QString path, std::chrono::milliseconds delay) {
    ++answersPending;
    co_await QCoro::sleepFor(delay);
    --answersPending;
    co_return path;
}
// The co_return after the throw is never reached, but it makes this function a coroutine. The
// exception is therefore held in the task and comes out where the task is awaited, not at the
// call.
QCoro::Task<QString> refuse() {
    throw FileSystemError(QStringLiteral("platform refused"), QString());
    co_return QString();
}
std::function<QCoro::Task<QString>()> answer(QString path) {
    return [path] { return answerLater(path, 0ms); };
}
// 1500ms is far beyond the 300ms limit the cases set, yet short enough for the test to wait for
// the late answer at its end.
std::function<QCoro::Task<QString>()> hang() {
    return [] { return answerLater(QStringLiteral("/late"), 1500ms); };
}
std::function<QCoro::Task<QString>()> refusal() {
    return [] { return refuse(); };
}

TEST(ReceiveDirectoryTest, ChoosesDownloadsElseDocumentsWithinTheLimit) {
    // The two lookups are stored as functions of the temp folder because the table is built before
    // any case has its folder; the loop calls them with the right one.
    struct Case {
        const char *name;
        std::function<std::function<QCoro::Task<QString>()>(const TempDir &)> downloads, documents;
        QString expected;  // relative to the temp folder
        Fails fails = Fails::no;
    };
    const auto in = [](const char *sub) {
        return [sub](const TempDir &d) { return answer(d.filePath(QLatin1String(sub))); };
    };
    // An empty path means the platform knows no such folder. That is an answer, not an error, so
    // the search moves on to the next source.
    const auto none = [](const TempDir &) { return answer(QString()); };
    const auto hangs = [](const TempDir &) { return hang(); };
    const auto refuses = [](const TempDir &) { return refusal(); };
    // A lookup that is empty or too slow passes the choice on to Documents. One that throws, or a
    // folder that can't be created, ends the search with FileSystemError even though Documents
    // would work. When both lookups stall, the result is TimeoutError.
    const Case cases[] = {
        {"downloads", in("Downloads"), in("Documents"), QStringLiteral("Downloads/Tavvel")},
        {"no downloads", none, in("Documents"), QStringLiteral("Documents/Tavvel")},
        {"downloads hangs", hangs, in("Documents"), QStringLiteral("Documents/Tavvel")},
        {"both hang", hangs, hangs, QString(), Fails::timeout},
        {"neither exists", none, none, QString(), Fails::fileSystem},
        {"downloads refuses", refuses, in("Documents"), QString(), Fails::fileSystem},
        {"folder blocked by a file", in("blocked"), in("Documents"), QString(), Fails::fileSystem},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // A file sits where the "folder blocked by a file" case needs a folder: with Downloads at
        // "blocked", the resolver would have to create "blocked/Tavvel" and can't.
        dir.write(QStringLiteral("blocked/Tavvel"), "not a folder");
        ReceiveDirectorySources sources{QString(), c.downloads(dir), c.documents(dir), 300ms};
        switch (c.fails) {
        case Fails::no: {
            const QString folder = runCoro(resolveReceiveDirectory(sources));
            EXPECT_EQ(folder, dir.filePath(c.expected));
            EXPECT_TRUE(QFileInfo(folder).isDir());
            break;
        }
        case Fails::timeout: EXPECT_THROW(runCoro(resolveReceiveDirectory(sources)), TimeoutError); break;
        case Fails::fileSystem: EXPECT_THROW(runCoro(resolveReceiveDirectory(sources)), FileSystemError); break;
        }
    }
    // Late answers still arrive and are ignored; let them finish before the test ends.
    EXPECT_TRUE(test::waitUntil([] { return answersPending == 0; }));
}

// Both lookups would throw if awaited, so getting a folder at all shows that neither answer was
// needed. No "Tavvel" is appended to an override, and its missing parent "my" is created along
// with it.
TEST(ReceiveDirectoryTest, OverrideIsUsedAsGivenWithoutAskingThePlatform) {
    TempDir dir;
    const QString chosen = dir.filePath(QStringLiteral("my/inbox"));
    const QString folder = runCoro(resolveReceiveDirectory({chosen, refusal(), refusal(), 300ms}));
    EXPECT_EQ(folder, chosen);
    EXPECT_TRUE(QFileInfo(chosen).isDir());
}

TEST(AppSupportDirectoryTest, UsesOverrideElsePlatformElseTemporaryFolder) {
    // An expected value of "-" stands for a FileSystemError instead of a folder.
    struct Case {
        const char *name;
        QString overrideDir, platform, temporary;  // relative to the temp folder; "-" means none
        QString expected;
        bool platformThrows = false;
    };
    const auto sub = [](const char *s) { return QString::fromLatin1(s); };
    // Override and platform paths are used as they are, while the temporary folder gets "tavvel"
    // appended: "tmp" becomes "tmp/tavvel". A platform folder that throws, is missing or can't be
    // created leads to the temporary one, but a blocked override is an error, so data never lands
    // somewhere the user didn't choose.
    const Case cases[] = {
        {"override", sub("data/one"), sub("support"), sub("tmp"), sub("data/one")},
        {"platform", sub("-"), sub("support/Tavvel"), sub("tmp"), sub("support/Tavvel")},
        {"no platform folder", sub("-"), sub("-"), sub("tmp"), sub("tmp/tavvel")},
        {"platform folder blocked", sub("-"), sub("file/x"), sub("tmp"), sub("tmp/tavvel")},
        {"platform throws", sub("-"), sub("support"), sub("tmp"), sub("tmp/tavvel"), true},
        {"everything blocked", sub("-"), sub("file/x"), sub("file"), sub("-")},
        {"override blocked: no fallback", sub("file/x"), sub("support"), sub("tmp"), sub("-")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Since "file" is a regular file, "file/x" can't be created as a folder, and neither can
        // "file/tavvel" when "file" is the temporary folder.
        dir.write(QStringLiteral("file"), "a file where a folder should be");
        // Turns "-" into a null string, which the sources take as no answer. Joining it to the
        // temp folder would give a real path ending in "-".
        const auto path = [&](const QString &s) { return s == QLatin1String("-") ? QString() : dir.filePath(s); };
        const QString platform = path(c.platform);
        const bool platformThrows = c.platformThrows;
        AppSupportSources sources{path(c.overrideDir),
                                  [platform, platformThrows] {
                                      if (platformThrows) {
                                          throw FileSystemError(QStringLiteral("no support folder"), QString());
                                      }
                                      return platform;
                                  },
                                  [t = path(c.temporary)] { return t; }};
        if (c.expected == QLatin1String("-")) {
            EXPECT_THROW(runCoro(resolveAppSupportDirectory(sources)), FileSystemError);
        } else {
            const QString folder = runCoro(resolveAppSupportDirectory(sources));
            EXPECT_EQ(folder, dir.filePath(c.expected));
            EXPECT_TRUE(QFileInfo(folder).isDir());
        }
    }
}

// The fallback is taken without a word to the user, so the storage log must say why.
TEST(AppSupportDirectoryTest, FallingBackToTheTemporaryFolderLogsWhatFailed) {
    // Each case has a working temporary folder and no override, so the resolver succeeds every
    // time and the log is what differs.
    struct Case {
        const char *name;
        QString platform;  // relative to the temp folder
        bool platformThrows;
        QString logged;  // part of the one warning expected; empty: none
    };
    // When the folder is blocked, the warning has to name the path that failed; when the lookup
    // throws there is no path to name, so a phrase is matched instead.
    const Case cases[] = {
        {"platform answers", QStringLiteral("support"), false, QString()},
        {"platform throws", QStringLiteral("support"), true, QStringLiteral("could not be looked up")},
        {"platform folder blocked", QStringLiteral("file/x"), false, QStringLiteral("file/x")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write(QStringLiteral("file"), "a file where a folder should be");
        const QString platform = dir.filePath(c.platform);
        const bool platformThrows = c.platformThrows;
        AppSupportSources sources{QString(),
                                  [platform, platformThrows] {
                                      if (platformThrows) {
                                          throw FileSystemError(QStringLiteral("no support folder"), QString());
                                      }
                                      return platform;
                                  },
                                  [t = dir.filePath(QStringLiteral("tmp"))] { return t; }};
        // The capture has to exist before the resolver runs, or the warning would be missed. A new
        // one per case keeps the warnings of earlier cases out of the count.
        const test::LogCapture log;
        runCoro(resolveAppSupportDirectory(sources));
        const QList<test::LoggedMessage> warnings = log.messages(QStringLiteral("tavvel.storage"), QtWarningMsg);
        if (c.logged.isEmpty()) {
            EXPECT_TRUE(warnings.isEmpty()) << warnings.value(0).text.toStdString();
        } else {
            // An ASSERT, since front() on an empty list is undefined; an EXPECT would carry on
            // into it.
            ASSERT_EQ(warnings.size(), 1);
            EXPECT_TRUE(warnings.front().text.contains(c.logged)) << warnings.front().text.toStdString();
        }
    }
}

// Sets environment variables for one scope and restores them afterwards.
class ScopedEnv {
public:
    // The old value is read in the initialisers, before the body changes the variable. A null
    // value unsets the variable, while an empty one that isn't null sets it to an empty string.
    ScopedEnv(const char *name, const QString &value)
        : m_name(name),
          m_old(qgetenv(name)),
          m_had(qEnvironmentVariableIsSet(name)) {
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value.toUtf8());
        }
    }
    ~ScopedEnv() {
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }

private:
    // Just the pointer is kept, so the name must outlive the object; string literals do.
    const char *m_name;
    QByteArray m_old;
    // Needed beside m_old because qgetenv gives an empty array both for an unset variable and for
    // one set to nothing.
    bool m_had;
};

TEST(StorageOverridesTest, OptionsWinOverEnvironmentAndPathsBecomeAbsolute) {
    struct Case {
        QStringList arguments;
        QString envData, envReceive;  // null: unset
        QString dataDir, receiveDir;  // expected; relative ones against the working directory
    };
    const QString cwd = QDir::currentPath();
    // The fourth case shows that the choice is made per folder: the receive option beats its
    // variable, while the data folder still comes from the environment.
    const Case cases[] = {
        {{}, QString(), QString(), QString(), QString()},
        {{QStringLiteral("--data-dir"), QStringLiteral("/srv/a")},
         QString(),
         QString(),
         QStringLiteral("/srv/a"),
         QString()},
        {{},
         QStringLiteral("/env/data"),
         QStringLiteral("/env/in"),
         QStringLiteral("/env/data"),
         QStringLiteral("/env/in")},
        {{QStringLiteral("--receive-dir=/opt/in")},
         QStringLiteral("/env/data"),
         QStringLiteral("/env/in"),
         QStringLiteral("/env/data"),
         QStringLiteral("/opt/in")},
        {{QStringLiteral("--data-dir"), QStringLiteral("rel/dir")},
         QString(),
         QString(),
         cwd + QStringLiteral("/rel/dir"),
         QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        // Both variables are set or unset in every case, so values from the developer's own shell
        // can't leak into the results.
        ScopedEnv data("TAVVEL_DATA_DIR", c.envData);
        ScopedEnv receive("TAVVEL_RECEIVE_DIR", c.envReceive);
        QCommandLineParser parser;
        // The options must be registered before parsing, since the parser rejects options it
        // doesn't know.
        addStorageOptions(parser);
        // The parser takes the first entry as the program name and skips it, so "tavvel" has to
        // come first.
        ASSERT_TRUE(parser.parse(QStringList{QStringLiteral("tavvel")} + c.arguments));
        const StorageOverrides overrides = storageOverridesFrom(parser);
        // QString treats null and empty as equal, so an expected QString() matches either.
        EXPECT_EQ(overrides.dataDir, c.dataDir);
        EXPECT_EQ(overrides.receiveDir, c.receiveDir);
    }
}

TEST(StorageOverridesTest, AppliedOverridesAreWhatTheResolversYield) {
    TempDir dir;
    // The applied overrides outlive this test, so the earlier ones are kept to be put back once
    // both folders are resolved.
    const StorageOverrides before = currentStorageOverrides();
    applyStorageOverrides({dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("received"))});
    const QString data = runCoro(resolveAppSupportDirectory());
    const QString received = runCoro(resolveReceiveDirectory());
    applyStorageOverrides(before);
    EXPECT_EQ(data, dir.filePath(QStringLiteral("data")));
    EXPECT_EQ(received, dir.filePath(QStringLiteral("received")));
    EXPECT_TRUE(QFileInfo(data).isDir());
    EXPECT_TRUE(QFileInfo(received).isDir());
}

}  // namespace
}  // namespace tavvel
