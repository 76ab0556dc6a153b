#pragma once
// Runs tavvel-cli as a real process: a long-running `serve` whose JSON lines are collected
// as they come, and one-shot commands run to their end.

#include "coro_test.h"
#include "domain/json.h"
#include "temp_dirs.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <csignal>

namespace tavvel::test {

struct CliResult {
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

// One command run to completion; `input` is written to its standard input.
inline CliResult runCli(const QStringList &arguments, const QByteArray &input = QByteArray(),
                        std::chrono::milliseconds limit = std::chrono::seconds(60),
                        const QString &workingDirectory = QString()) {
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(QStringLiteral(TAVVEL_CLI_PATH), arguments);
    EXPECT_TRUE(process.waitForStarted(10000)) << "tavvel-cli did not start";
    process.write(input);
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(int(limit.count()));
    EXPECT_TRUE(finished) << "tavvel-cli " << arguments.join(' ').toStdString() << " did not end";
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    CliResult result;
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The same, with this thread's event loop running meanwhile, for a command that talks to a
// server living in the test itself.
inline CliResult runCliWhileServing(const QStringList &arguments,
                                    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    QProcess process;
    process.start(QStringLiteral(TAVVEL_CLI_PATH), arguments);
    EXPECT_TRUE(process.waitForStarted(10000)) << "tavvel-cli did not start";
    process.closeWriteChannel();
    CliResult result;
    const bool finished = waitUntil(
        [&] {
            result.out += QString::fromUtf8(process.readAllStandardOutput());
            result.err += QString::fromUtf8(process.readAllStandardError());
            return process.state() == QProcess::NotRunning;
        },
        limit);
    EXPECT_TRUE(finished) << "tavvel-cli " << arguments.join(' ').toStdString() << " did not end";
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    result.out += QString::fromUtf8(process.readAllStandardOutput());
    result.err += QString::fromUtf8(process.readAllStandardError());
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    return result;
}

// Folders of one peer: its data folder and its receive folder.
struct PeerFolders {
    TempDir data;
    TempDir received;
    QStringList arguments() const {
        return {QStringLiteral("--data-dir"), data.path(), QStringLiteral("--receive-dir"), received.path()};
    }
};

// `tavvel-cli serve --json` with its own folders, its events parsed line by line.
class ServeProcess {
public:
    // `prepare` sees the folders before the process starts.
    ServeProcess(const QString &name, const QString &accept, QStringList extra = {},
                 const std::function<void(PeerFolders &)> &prepare = {}) {
        if (prepare) {
            prepare(folders);
        }
        QStringList arguments{QStringLiteral("serve"),
                              QStringLiteral("--json"),
                              QStringLiteral("--no-discovery"),
                              QStringLiteral("--accept"),
                              accept,
                              QStringLiteral("--name"),
                              name};
        arguments += folders.arguments();
        arguments += extra;
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        process.start(QStringLiteral(TAVVEL_CLI_PATH), arguments);
        process.closeWriteChannel();
    }

    ~ServeProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    // Waits for the first status line; false when the peer did not come online.
    bool waitOnline() {
        const auto status = waitFor([](const Json &e) { return e.value("event", "") == "status"; });
        if (!status || !status->value("online", false)) {
            return false;
        }
        port = status->at("port").get<int>();
        identity = status->at("identity");
        connectionCode = toQString(status->at("connectionCode").get<std::string>());
        return port > 0;
    }

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port); }

    // The first event (from `from` on) that `matches`; nothing when none came in time.
    std::optional<Json> waitFor(const std::function<bool(const Json &)> &matches, size_t from = 0,
                                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::optional<Json> found;
        waitUntil(
            [&] {
                for (size_t i = from; i < events.size(); ++i) {
                    if (matches(events[i])) {
                        found = events[i];
                        return true;
                    }
                }
                return process.state() == QProcess::NotRunning;
            },
            limit);
        return found;
    }

    std::vector<Json> all(const char *event) const {
        std::vector<Json> matching;
        for (const Json &e : events) {
            if (e.value("event", "") == event) {
                matching.push_back(e);
            }
        }
        return matching;
    }

    // Ends the peer as a service manager would (or with `signal`); yields its exit code (-1 when it had
    // to be killed or died of the signal).
    int terminate(int signal = SIGTERM) {
        ::kill(pid_t(process.processId()), signal);
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(10000);
            return -1;
        }
        readLines();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    PeerFolders folders;
    QProcess process;
    std::vector<Json> events;
    QStringList badLines;  // output that was not one JSON object per line
    int port = 0;
    Json identity;
    QString connectionCode;

private:
    void readLines() {
        m_buffer += process.readAllStandardOutput();
        for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            try {
                events.push_back(parseJsonObject(line));
            } catch (const std::exception &) {
                badLines << QString::fromUtf8(line);
            }
        }
    }

    QByteArray m_buffer;
};

}  // namespace tavvel::test
