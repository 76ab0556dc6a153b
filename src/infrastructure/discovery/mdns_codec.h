#pragma once
// Builds and reads the few multicast DNS messages with which copies find each other:
// a question for our service type and an answer describing one instance of it.
// Names are written uncompressed and read with compression; only PTR, SRV, TXT and A
// records are understood. Pure functions on bytes: no state, no I/O.

#include "domain/date_time.h"
#include "domain/device_identity.h"
#include "domain/remote_device.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tavvel {

struct MdnsServiceAnnouncement {
    DeviceIdentity identity;
    int port = 0;
    QHostAddress address;
    QString serviceType = QStringLiteral("_tavvel._tcp.local");
    // The announced server speaks TLS: adds the TXT entry "tls=1" after "version".
    bool tls = false;
};

class MdnsCodec {
public:
    static constexpr const char *serviceType = "_tavvel._tcp.local";
    static constexpr quint16 typePtr = 12;
    static constexpr quint16 typeSrv = 33;
    static constexpr quint16 typeTxt = 16;
    static constexpr quint16 typeA = 1;
    static constexpr quint16 classIn = 1;
    static constexpr quint32 timeToLive = 120;
    static constexpr int maxLabelBytes = 63;
    static constexpr int maxTxtEntryBytes = 255;

    static QByteArray buildPtrQuery();
    // Throws FormatError only for a label longer than 63 bytes.
    static QByteArray buildServiceResponse(const MdnsServiceAnnouncement &announcement);

    // Both never throw: any malformed packet answers false / nothing. A device whose TXT entries
    // hold "tls=1" is reached over https; any other "tls" value is ignored.
    static bool isPtrQueryForService(const QByteArray &packet);
    static std::optional<RemoteDevice> decodeDeviceAnnouncement(const QByteArray &packet, const QString &sourceAddress,
                                                                const DateTime &seenAt);

private:
    friend struct MdnsCodecProbe;  // lets the tests reach the reader's error texts

    struct Header {
        quint16 questionCount = 0;
        quint16 answerCount = 0;
        quint16 authorityCount = 0;
        quint16 additionalCount = 0;
        static Header read(const QByteArray &packet);
    };
    struct DnsRecord {
        QString name;
        quint16 type = 0;
        int dataOffset = 0;
        int dataLength = 0;
    };
    struct SrvRecord {
        int port = 0;
        QString target;
    };
    struct NameRead {
        QString name;
        int nextOffset = 0;
    };

    static QString _instanceName(const DeviceIdentity &identity, const QString &serviceType);
    static QString _hostName(const DeviceIdentity &identity);
    static QByteArray _encodedName(const QString &name);
    static void _writeName(QByteArray &out, const QString &name);
    static void _writeRecord(QByteArray &out, const QString &name, quint16 type, const QByteArray &data);
    static QByteArray _encodeTxt(const DeviceIdentity &identity, bool tls);

    static NameRead _readName(const QByteArray &packet, int offset);
    static std::vector<DnsRecord> _readRecords(const QByteArray &packet);
    static QHash<QString, QString> _readTxtRecord(const QByteArray &packet, const DnsRecord &record);
};

}  // namespace tavvel
