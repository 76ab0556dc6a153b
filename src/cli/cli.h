#pragma once
// The headless peer's commands: `tavvel-cli <command> [options]`.

#include <QStringList>

namespace tavvel::cli {

// Exit codes: success, a failed operation, a bad command line.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs the command named in `arguments` (the program's arguments, the program first) on
// the running QCoreApplication's event loop and yields its exit code.
int runCli(const QStringList &arguments);

}  // namespace tavvel::cli
