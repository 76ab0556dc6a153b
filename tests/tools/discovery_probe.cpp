// A single LAN discovery peer for tests and benchmarks. Run it only inside a network
// namespace made for the purpose (ip netns exec NS discovery_probe ...): it multicasts and
// broadcasts. It prints one JSON object per line on standard output:
//   {"event":"started","elapsedMs":N}                 once the sockets are open
//   {"event":"failed","message":TEXT}                 when they cannot be opened
//   {"event":"device","elapsedMs":N,"device":{...}}   for every device the service publishes
//   {"event":"address","address":A}                  when it re-chose its address (--follow-interfaces)
// and reads commands from standard input, one per line: "rename NAME", "refresh", "quit".
//
// Usage: discovery_probe --address A --port P [--name NAME] [--id ID] [--follow-interfaces]

#include "domain/json.h"
#include "domain/random_hex.h"
#include "infrastructure/discovery/mdns_discovery_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <iostream>

#include <unistd.h>

using namespace tavvel;

namespace {

void emitLine(const Json &object) { std::cout << toCompactJson(object).toStdString() << std::endl; }

Json deviceJson(const RemoteDevice &device) {
    Json json = Json::object();
    json["id"] = toStdString(device.id);
    json["name"] = toStdString(device.name);
    json["platform"] = toStdString(device.platform);
    json["host"] = toStdString(device.host);
    json["port"] = device.port;
    json["publicKey"] = toStdString(device.publicKey);
    json["avatarEmoji"] = toStdString(device.avatarEmoji);
    json["discovered"] = device.discovered;
    return json;
}

QCoro::Task<void> run(MdnsDiscoveryService *service, QString address, QElapsedTimer clock) {
    try {
        co_await service->start(address);
        emitLine(Json{{"event", "started"}, {"elapsedMs", clock.nsecsElapsed() / 1e6}});
    } catch (const std::exception &error) {
        emitLine(Json{{"event", "failed"}, {"message", error.what()}});
        QCoreApplication::exit(1);
    }
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("address"), QStringLiteral("IPv4 address to announce"), QStringLiteral("A")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("HTTP port to announce"), QStringLiteral("P")});
    parser.addOption(
        {QStringLiteral("name"), QStringLiteral("display name"), QStringLiteral("NAME"), QStringLiteral("Probe")});
    parser.addOption({QStringLiteral("id"), QStringLiteral("identity id"), QStringLiteral("ID")});
    parser.addOption(
        {QStringLiteral("follow-interfaces"), QStringLiteral("re-choose the address when interfaces change")});
    parser.process(app);
    if (!parser.isSet(QStringLiteral("address")) || !parser.isSet(QStringLiteral("port"))) {
        std::cerr << "usage: discovery_probe --address A --port P [--name NAME] [--id ID]\n";
        return 2;
    }

    DeviceIdentity identity;
    identity.id = parser.isSet(QStringLiteral("id")) ? parser.value(QStringLiteral("id")) : randomHex(16);
    identity.name = parser.value(QStringLiteral("name"));
    identity.platform = QStringLiteral("linux");
    identity.publicKey = randomHex(32);

    QElapsedTimer clock;
    clock.start();
    MdnsDiscoveryService service(identity, parser.value(QStringLiteral("port")).toInt());
    service.setFollowsInterfaces(parser.isSet(QStringLiteral("follow-interfaces")));
    QObject::connect(&service, &MdnsDiscoveryService::announcedAddressChanged, [](const QString &address) {
        emitLine(Json{{"event", "address"}, {"address", toStdString(address)}});
    });
    QObject::connect(service.devices(), &RemoteDeviceChannel::published, [&clock](const RemoteDevice &device) {
        emitLine(Json{{"event", "device"}, {"elapsedMs", clock.nsecsElapsed() / 1e6}, {"device", deviceJson(device)}});
    });

    // Commands are read straight from the descriptor: several lines may arrive in one read.
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);  // no more commands; keep running until killed
            return;
        }
        pending.append(buffer, qsizetype(count));
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString command = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            if (command == QLatin1String("quit")) {
                QCoreApplication::quit();
            } else if (command.startsWith(QLatin1String("rename "))) {
                service.updateIdentity(service.identity().copyWith(command.mid(7), service.identity().avatarEmoji));
            } else if (command == QLatin1String("refresh")) {
                service.refresh();
            }
        }
    });

    QTimer::singleShot(0, &app, [&] { run(&service, parser.value(QStringLiteral("address")), clock); });
    return app.exec();
}
