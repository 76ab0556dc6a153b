#include <QCommandLineParser>
#include <QCoreApplication>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavvel-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVVEL_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tavvel headless peer"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);
    return 0;
}
