// tavvel-cli: the headless peer's commands and the room server.

#include "cli/cli.h"
#include "cli/room_server.h"
#include "infrastructure/http/open_file_limit.h"

#include <QCoreApplication>

int main(int argc, char *argv[]) {
    // Each peer or room connection costs a descriptor; the usual soft limit would run out first.
    tavvel::raiseOpenFileLimit();
    // Qt's own event loop instead of GLib's: a headless peer needs nothing of GLib, and GLib's loop
    // makes a system call to wake itself for every event posted (several per file of a batch).
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavvel-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVVEL_VERSION));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1 && arguments.at(1) == QLatin1String("room-server")) {
        return tavvel::runRoomServerCommand(arguments.mid(1));
    }
    return tavvel::cli::runCli(arguments);
}
