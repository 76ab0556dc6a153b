// tavvel-cli: the headless peer's commands and the room server.

#include "cli/cli.h"
#include "cli/room_server.h"

#include <QCoreApplication>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavvel-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVVEL_VERSION));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1 && arguments.at(1) == QLatin1String("room-server")) {
        return tavvel::runRoomServerCommand(arguments.mid(1));
    }
    return tavvel::cli::runCli(arguments);
}
