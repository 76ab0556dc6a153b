/*
 * Writes and reads DNS messages as bytes, high byte first. The writers append to a growing buffer,
 * so the order of calls is the order of the fields in the message. The readers carry an offset
 * into the whole packet, because a compressed name can point to bytes elsewhere in it, and throw
 * when a field does not fit; the two public readers catch that and answer false or nothing. An
 * announcement is read in two passes: the records are located first, then their data is gathered
 * by name and joined into one device.
 */
#include "infrastructure/discovery/mdns_codec.h"

#include "domain/errors.h"

#include <QStringDecoder>
#include <QStringList>

namespace tavvel {

namespace {

const QString kServiceType = QString::fromLatin1(MdnsCodec::serviceType);

// 0x8400 is appended as the bytes 84 00.
void appendU16(QByteArray &out, quint16 value) {
    out.append(char(value >> 8));
    out.append(char(value & 0xff));
}

void appendU32(QByteArray &out, quint32 value) {
    appendU16(out, quint16(value >> 16));
    appendU16(out, quint16(value & 0xffff));
}

// QByteArray::at() checks its index only by assertion, so callers must have checked the offset.
// The cast keeps bytes above 127 from becoming negative lengths.
quint8 byteAt(const QByteArray &packet, int offset) { return quint8(packet.at(offset)); }

// A fixed-size field must lie wholly inside the packet.
quint16 readU16(const QByteArray &packet, int offset) {
    if (offset < 0 || offset + 2 > packet.size()) {
        throw FormatError(QStringLiteral("DNS field exceeds packet length."));
    }
    return quint16((byteAt(packet, offset) << 8) | byteAt(packet, offset + 1));
}

void requireInside(const QByteArray &packet, int offset, int length) {
    // Added in 64 bits, so a large offset plus a length cannot wrap round and pass the test.
    if (offset < 0 || length < 0 || qint64(offset) + length > packet.size()) {
        throw FormatError(QStringLiteral("DNS field exceeds packet length."));
    }
}

// Peer bytes must be valid UTF-8; a lenient decoder would turn garbage into names.
QString decodeUtf8Strict(const char *data, int length) {
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call; ConvertInitialBom keeps a leading byte order mark as a character instead of dropping
    // it.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // The decoding happens in this conversion to QString, so hasError() has to be asked after it.
    QString text = decoder(QByteArrayView(data, length));
    if (decoder.hasError()) {
        throw FormatError(QStringLiteral("DNS text is not valid UTF-8."));
    }
    return text;
}

}  // namespace

// ---- writing ----

QString MdnsCodec::_instanceName(const DeviceIdentity &identity, const QString &serviceType) {
    // Only eight characters of the id go into the name; the full id travels in the TXT entries,
    // where the reader takes it from.
    return QStringLiteral("Tavvel-") + identity.id.left(8) + QLatin1Char('.') + serviceType;
}

QString MdnsCodec::_hostName(const DeviceIdentity &identity) {
    return QStringLiteral("tavvel-") + identity.id.left(12) + QStringLiteral(".local");
}

QByteArray MdnsCodec::_encodedName(const QString &name) {
    QByteArray out;
    _writeName(out, name);
    return out;
}

// Each label becomes a length byte and its UTF-8 bytes, with a zero at the end: "a.local" is
// written as 1, "a", 5, "local", 0.
void MdnsCodec::_writeName(QByteArray &out, const QString &name) {
    QString trimmed = name;
    // A final dot would split off an empty label, whose zero length would end the name one byte
    // early and shift the fields behind it.
    if (trimmed.endsWith(QLatin1Char('.'))) {
        trimmed.chop(1);
    }
    const QStringList labels = trimmed.split(QLatin1Char('.'));
    for (const QString &label : labels) {
        const QByteArray bytes = label.toUtf8();
        // Counts bytes, not characters. A length must fit six bits, since the top two bits of that
        // byte mark a compression pointer.
        if (bytes.size() > maxLabelBytes) {
            throw FormatError(QStringLiteral("DNS label is too long: ") + label);
        }
        out.append(char(bytes.size()));
        out.append(bytes);
    }
    out.append('\0');
}

void MdnsCodec::_writeRecord(QByteArray &out, const QString &name, quint16 type, const QByteArray &data) {
    _writeName(out, name);
    appendU16(out, type);
    appendU16(out, classIn);
    appendU32(out, timeToLive);
    // The length stands before the data, which is why callers build the data in a buffer of its
    // own first.
    appendU16(out, quint16(data.size()));
    out.append(data);
}

QByteArray MdnsCodec::_encodeTxt(const DeviceIdentity &identity, bool tls) {
    std::vector<std::pair<const char *, QString>> entries = {
        {"id", identity.id},
        {"name", identity.name},
        {"platform", identity.platform},
        {"avatarEmoji", identity.avatarEmoji},
        {"publicKey", identity.publicKey},
        {"version", QStringLiteral("1")},
    };
    if (tls) {
        entries.emplace_back("tls", QStringLiteral("1"));
    }
    QByteArray out;
    for (const auto &[key, value] : entries) {
        const QByteArray entry = QByteArray(key) + '=' + value.toUtf8();
        // The length prefix is a single byte, and the limit includes the key and "=": "name="
        // leaves 250 bytes for the value. If id, name or platform is left out here,
        // decodeDeviceAnnouncement() rejects the message; the other entries are optional to it.
        if (entry.size() > maxTxtEntryBytes) {
            continue;  // one oversized value must not cost the peer the other entries
        }
        out.append(char(entry.size()));
        out.append(entry);
    }
    return out;
}

QByteArray MdnsCodec::buildPtrQuery() {
    QByteArray out;
    appendU16(out, 0);  // id
    appendU16(out, 0);  // flags
    appendU16(out, 1);  // questions
    appendU16(out, 0);  // answers
    appendU16(out, 0);  // authority
    appendU16(out, 0);  // additional
    _writeName(out, kServiceType);
    appendU16(out, typePtr);
    appendU16(out, classIn);  // unicast-response bit clear
    return out;
}

QByteArray MdnsCodec::buildServiceResponse(const MdnsServiceAnnouncement &announcement) {
    const QString instance = _instanceName(announcement.identity, announcement.serviceType);
    const QString host = _hostName(announcement.identity);

    QByteArray out;
    appendU16(out, 0);       // id
    appendU16(out, 0x8400);  // response, authoritative answer
    appendU16(out, 0);
    // Must equal the number of _writeRecord() calls below, because a reader walks the records by
    // this count.
    appendU16(out, 4);
    appendU16(out, 0);
    appendU16(out, 0);

    // The records form a chain: PTR leads from the service type to the instance, SRV and TXT are
    // filed under the instance, and SRV names the host that owns the address record. Our own
    // readers accept only kServiceType here.
    _writeRecord(out, announcement.serviceType, typePtr, _encodedName(instance));

    QByteArray srv;
    appendU16(srv, 0);  // priority
    appendU16(srv, 0);  // weight
    appendU16(srv, quint16(announcement.port));
    _writeName(srv, host);
    _writeRecord(out, instance, typeSrv, srv);

    _writeRecord(out, instance, typeTxt, _encodeTxt(announcement.identity, announcement.tls));

    QByteArray address;
    if (announcement.address.protocol() == QAbstractSocket::IPv4Protocol) {
        appendU32(address, announcement.address.toIPv4Address());
    } else if (announcement.address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR raw = announcement.address.toIPv6Address();
        address = QByteArray(reinterpret_cast<const char *>(raw.c), 16);
    }
    _writeRecord(out, host, typeA, address);
    return out;
}

// ---- reading ----

MdnsCodec::Header MdnsCodec::Header::read(const QByteArray &packet) {
    // Six 16-bit fields make up the header. The id and flags in the first four bytes are not read;
    // questions and answers are told apart by their content.
    if (packet.size() < 12) {
        throw FormatError(QStringLiteral("DNS packet is too short."));
    }
    return Header{readU16(packet, 4), readU16(packet, 6), readU16(packet, 8), readU16(packet, 10)};
}

// Follows pointers iteratively (a hostile chain must not exhaust the stack); the visited
// set spans every pointer one name follows, so any loop is caught.
MdnsCodec::NameRead MdnsCodec::_readName(const QByteArray &packet, int offset) {
    const int size = int(packet.size());
    std::vector<bool> visited(size_t(size), false);
    QStringList labels;
    int position = offset;
    // Where the caller goes on: two bytes past the first pointer followed, since later jumps lie
    // elsewhere in the packet, or just past the closing zero when there was no pointer.
    std::optional<int> nextOffset;
    while (position >= 0 && position < size) {
        if (visited[size_t(position)]) {
            throw FormatError(QStringLiteral("DNS compression pointer loop."));
        }
        visited[size_t(position)] = true;
        const quint8 b = byteAt(packet, position);
        if (b == 0) {
            return NameRead{labels.join(QLatin1Char('.')), nextOffset.value_or(position + 1)};
        }
        if (b >= 192) {
            if (position + 1 >= size) {
                throw FormatError(QStringLiteral("Invalid DNS compression pointer."));
            }
            // Six low bits and the next byte give an offset from the packet's start: c0 0c means
            // 12, the first byte after the header. A target beyond the packet ends the loop and
            // throws below.
            const int target = ((b & 63) << 8) | byteAt(packet, position + 1);
            if (!nextOffset) {
                nextOffset = position + 2;
            }
            position = target;
            continue;
        }
        const int length = b;
        if (position + 1 + length > size) {
            throw FormatError(QStringLiteral("DNS label exceeds packet length."));
        }
        const QString label = decodeUtf8Strict(packet.constData() + position + 1, length);
        if (!label.isEmpty()) {
            labels.append(label);
        }
        position += 1 + length;
    }
    throw FormatError(QStringLiteral("DNS name exceeds packet length."));
}

std::vector<MdnsCodec::DnsRecord> MdnsCodec::_readRecords(const QByteArray &packet) {
    const Header header = Header::read(packet);
    int offset = 12;
    for (int i = 0; i < header.questionCount; ++i) {
        offset = _readName(packet, offset).nextOffset;
        // Type and class of the question, two bytes each, are passed over.
        requireInside(packet, offset, 4);
        offset += 4;
    }
    // The three sections are read as one list, so it does not matter which of them holds a record.
    // The 16-bit counts are added as int and cannot overflow.
    const int recordCount = header.answerCount + header.authorityCount + header.additionalCount;
    std::vector<DnsRecord> records;
    // A record takes at least 11 bytes, so an inflated count soon runs into the packet's end and
    // throws.
    for (int i = 0; i < recordCount; ++i) {
        const NameRead owner = _readName(packet, offset);
        offset = owner.nextOffset;
        DnsRecord record;
        record.name = owner.name;
        // Counted from the end of the name: type at 0, class at 2, time to live at 4, data length
        // at 8, data at 10. Class and time to live only have to be present; their values are not
        // used.
        record.type = readU16(packet, offset);
        readU16(packet, offset + 2);           // class
        requireInside(packet, offset + 4, 4);  // time to live
        record.dataLength = readU16(packet, offset + 8);
        record.dataOffset = offset + 10;
        // Record data that runs past the packet is a truncated packet, not a record.
        requireInside(packet, record.dataOffset, record.dataLength);
        offset = record.dataOffset + record.dataLength;
        records.push_back(std::move(record));
    }
    return records;
}

// Relies on _readRecords() having checked that the record lies inside the packet.
QHash<QString, QString> MdnsCodec::_readTxtRecord(const QByteArray &packet, const DnsRecord &record) {
    QHash<QString, QString> entries;
    const int end = record.dataOffset + record.dataLength;
    int position = record.dataOffset;
    while (position < end) {
        const int length = byteAt(packet, position);
        // An entry that overruns the record ends the reading and keeps the entries before it,
        // whereas invalid UTF-8 throws and costs the whole message.
        if (position + 1 + length > end) {
            break;
        }
        const QString entry = decodeUtf8Strict(packet.constData() + position + 1, length);
        position += 1 + length;
        const qsizetype separator = entry.indexOf(QLatin1Char('='));
        // Skips entries without "=" (-1) and with an empty key (0). Only the first "=" separates:
        // "name=a=b" gives the value "a=b".
        if (separator <= 0) {
            continue;
        }
        // A repeated key replaces the earlier value.
        entries.insert(entry.left(separator), entry.mid(separator + 1));
    }
    return entries;
}

bool MdnsCodec::isPtrQueryForService(const QByteArray &packet) {
    try {
        const Header header = Header::read(packet);
        int offset = 12;
        for (int i = 0; i < header.questionCount; ++i) {
            const NameRead name = _readName(packet, offset);
            const quint16 type = readU16(packet, name.nextOffset);
            if (type == typePtr && name.name == kServiceType) {
                return true;
            }
            // Steps over type and class; if that leaves the packet, the next _readName() throws
            // and the answer is false.
            offset = name.nextOffset + 4;
        }
    } catch (const std::exception &) {
    }
    return false;
}

// Joins records by name: PTR gives the instance, its TXT the identity, its SRV the port and
// target, and the target's A record the host. All are gathered before the join, so their order in
// the packet is free.
std::optional<RemoteDevice> MdnsCodec::decodeDeviceAnnouncement(const QByteArray &packet, const QString &sourceAddress,
                                                                const DateTime &seenAt) {
    try {
        const std::vector<DnsRecord> records = _readRecords(packet);
        std::optional<QString> instanceName;
        std::optional<QString> firstTxtOwner;
        QHash<QString, SrvRecord> services;
        QHash<QString, QHash<QString, QString>> texts;
        QHash<QString, QString> addresses;
        for (const DnsRecord &record : records) {
            switch (record.type) {
            case typePtr:
                if (record.name == kServiceType) {
                    // Reads from the whole packet, not a copy of the record's data, because the
                    // name may be compressed and point outside the record.
                    instanceName = _readName(packet, record.dataOffset).name;
                }
                break;
            case typeSrv: {
                // Priority, weight and port belong to this record, not to whatever follows it.
                if (record.dataLength < 6) {
                    throw FormatError(QStringLiteral("DNS field exceeds packet length."));
                }
                const int port = readU16(packet, record.dataOffset + 4);
                services.insert(record.name, SrvRecord{port, _readName(packet, record.dataOffset + 6).name});
                break;
            }
            case typeTxt:
                if (!firstTxtOwner) {
                    firstTxtOwner = record.name;
                }
                texts.insert(record.name, _readTxtRecord(packet, record));
                break;
            case typeA:
                // An address of another length is ignored, which leaves the host to the fallback
                // below.
                if (record.dataLength == 4) {
                    const int o = record.dataOffset;
                    addresses.insert(record.name, QStringLiteral("%1.%2.%3.%4")
                                                      .arg(byteAt(packet, o))
                                                      .arg(byteAt(packet, o + 1))
                                                      .arg(byteAt(packet, o + 2))
                                                      .arg(byteAt(packet, o + 3)));
                }
                break;
            default: break;
            }
        }
        // Without a PTR for our service, the owner of the first TXT record is taken as the
        // instance.
        if (!instanceName) {
            instanceName = firstTxtOwner;
        }
        if (!instanceName || !texts.contains(*instanceName) || !services.contains(*instanceName)) {
            return std::nullopt;
        }
        const QHash<QString, QString> &txt = texts[*instanceName];
        // Only presence is tested; empty values pass.
        if (!txt.contains(QStringLiteral("id")) || !txt.contains(QStringLiteral("name")) ||
            !txt.contains(QStringLiteral("platform"))) {
            return std::nullopt;
        }
        const SrvRecord &srv = services[*instanceName];
        // The sender's address stands in when no A record matches the target. MdnsDiscoveryService
        // replaces the host by the sender's address anyway whenever it has one.
        const QString host = addresses.value(srv.target, sourceAddress);
        // Values follow the field order of RemoteDevice, so a field added or moved there must be
        // matched here. The final true is `discovered`; `verified` keeps its default false.
        return RemoteDevice{
            txt.value(QStringLiteral("id")),
            txt.value(QStringLiteral("name")),
            txt.value(QStringLiteral("platform")),
            host,
            srv.port,
            txt.value(QStringLiteral("publicKey"), QString()),
            seenAt,
            txt.value(QStringLiteral("avatarEmoji"), QStringLiteral("👤")),
            txt.value(QStringLiteral("tls")) == QLatin1String("1") ? QStringLiteral("https") : QStringLiteral("http"),
            true,
        };
    } catch (const std::exception &) {
        // One malformed record, even one of no use to the device, drops the whole announcement.
        return std::nullopt;
    }
}

}  // namespace tavvel
