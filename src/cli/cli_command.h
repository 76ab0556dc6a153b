#pragma once
// What every command gets: its parsed command line and the console.

#include "cli/cli_console.h"

#include <QCommandLineParser>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tavvel::cli {

class CliPeer;

struct Invocation {
    QString command;
    QCommandLineParser &parser;
    Console &console;
    QString name;                // --name
    bool discovery;              // discovery wanted: the command's default unless --no-discovery
    bool tls = true;             // unless --no-tls
    bool encryptedOnly = false;  // --encrypted-only

    // Reports a bad command line; yields the usage exit code.
    int usageError(const QString &text) const;
    // Reports a failed operation on stderr; yields the failure exit code.
    int failure(const QString &text) const;
};

// Each command: adds its own options to the parser, and runs.
QCoro::Task<int> runServe(Invocation &invocation);
QCoro::Task<int> runSend(Invocation &invocation);
QCoro::Task<int> runMessage(Invocation &invocation);
QCoro::Task<int> runIdentity(Invocation &invocation);
QCoro::Task<int> runConnect(Invocation &invocation);
QCoro::Task<int> runDiscover(Invocation &invocation);
QCoro::Task<int> runCode(Invocation &invocation);
QCoro::Task<int> runGroups(Invocation &invocation);
QCoro::Task<int> runTrust(Invocation &invocation);

// The file, in the data folder, where a running `serve` leaves its address and code.
QString serveStateFile(const QString &dataDirectory);

}  // namespace tavvel::cli
