// The mDNS question and answer bytes, and the reader against well-formed, foreign and
// hostile packets.

#include "domain/errors.h"
#include "infrastructure/discovery/mdns_codec.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace tavvel {

// Reaches the reader's internals so that each error text can be checked.
struct MdnsCodecProbe {
    // Turns the outcome into a text: the error's message, or an empty string when the name was
    // read. Only TavvelError is caught, so an exception of another kind still fails the test.
    static QString readNameError(const QByteArray &packet, int offset) {
        try {
            MdnsCodec::_readName(packet, offset);
        } catch (const TavvelError &error) {
            return error.message();
        }
        return QString();
    }
    // Lets errors through, so call it only for names that should be readable. The second value is
    // the offset where reading goes on after the name.
    static std::pair<QString, int> readName(const QByteArray &packet, int offset) {
        const auto read = MdnsCodec::_readName(packet, offset);
        return {read.name, read.nextOffset};
    }
    // Same convention as `readNameError`: an empty string means that the records were read to the
    // end. The records themselves are dropped.
    static QString recordsError(const QByteArray &packet) {
        try {
            MdnsCodec::_readRecords(packet);
        } catch (const TavvelError &error) {
            return error.message();
        }
        return QString();
    }
    // Uses the first TXT record in packet order, whoever owns it. A packet without one gives an
    // empty hash, the same as a TXT record without usable entries.
    static QHash<QString, QString> txtOf(const QByteArray &packet) {
        for (const auto &record : MdnsCodec::_readRecords(packet)) {
            if (record.type == MdnsCodec::typeTxt) {
                return MdnsCodec::_readTxtRecord(packet, record);
            }
        }
        return {};
    }
    static QByteArray encodedName(const QString &name) { return MdnsCodec::_encodedName(name); }
};

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
// Keeps the low eight bits of each value, which lets `u16` and `pointer` pass unmasked numbers:
// 45123 is 0xb043, so {value >> 8, value} becomes b0 43.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int value : values) {
        out.append(char(value & 0xff));
    }
    return out;
}
QByteArray u16(int value) { return bytes({value >> 8, value}); }
// The high half goes first, as DNS numbers are big-endian: 120 becomes 00 00 00 78.
QByteArray u32(quint32 value) { return u16(int(value >> 16)) + u16(int(value & 0xffff)); }
// Twelve bytes: the ID, the flags, then the counts of questions, answers, authority and additional
// records. The counts are not tied to what follows, so a test can promise more than the packet
// holds. The codec itself writes ID 0, so packets accepted with 0x1234 also show that the ID does
// not matter.
QByteArray header(int flags, int qd, int an, int ns = 0, int ar = 0) {
    return u16(0x1234) + u16(flags) + u16(qd) + u16(an) + u16(ns) + u16(ar);
}
// Uncompressed name from labels, written independently of the codec.
QByteArray labels(std::initializer_list<QByteArray> parts) {
    // Each label is a length byte and its bytes, and a zero byte ends the name. Nothing is
    // checked, so an empty label can stand in the middle: {"a", "", "b"} gives 01 61 00 01 62 00.
    QByteArray out;
    for (const QByteArray &part : parts) {
        out += char(part.size()) + part;
    }
    return out + '\0';
}
// The two top bits mark a compression pointer and the other fourteen hold an offset from the start
// of the packet: 500 is 0x1f4 and becomes c1 f4. Offsets must stay below 16384, or they would run
// into the marker bits.
QByteArray pointer(int offset) { return bytes({0xc0 | (offset >> 8), offset}); }
// The data length is taken from `data`, so a record is consistent unless a test cuts it
// afterwards. The class defaults to 1 (IN), and the lifetime is a fixed 120 seconds, which the
// exact-bytes tests also expect from the codec.
QByteArray record(const QByteArray &owner, int type, const QByteArray &data, int klass = 1) {
    return owner + u16(type) + u16(klass) + u32(120) + u16(int(data.size())) + data;
}
// Looks like `labels` but has no closing zero byte, because the record's data length ends the
// list. An entry can have at most 255 bytes, the most its length byte can hold.
QByteArray txt(std::initializer_list<QByteArray> entries) {
    QByteArray out;
    for (const QByteArray &entry : entries) {
        out += char(entry.size()) + entry;
    }
    return out;
}
// Priority and weight are both zero and come before the port. The target therefore starts six
// bytes into the data, which the hand-built responder packet relies on.
QByteArray srv(int port, const QByteArray &target) { return u16(0) + u16(0) + u16(port) + target; }

const QByteArray kService = labels({"_tavvel", "_tcp", "local"});
// The instance label ends in the first eight digits of the id in `identity`, and the host name
// below in the first twelve. Changing that id means changing both constants.
const QByteArray kInstance = labels({"Tavvel-0a1b2c3d", "_tavvel", "_tcp", "local"});
const QByteArray kHost = labels({"tavvel-0a1b2c3d4e5f", "local"});
const QByteArray kTxt = txt({"id=peer-1", "name=Desk", "platform=linux"});
// The time has a microsecond part, so a decoder that rounded it to milliseconds would fail the
// comparisons with `lastSeenAt`.
const DateTime kSeen = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'123'456);

DeviceIdentity identity(QString name = QStringLiteral("Desk")) {
    DeviceIdentity id;
    id.id = QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f9");
    id.name = name;
    id.platform = QStringLiteral("linux");
    id.publicKey = QStringLiteral("k1");
    id.avatarEmoji = QStringLiteral("🦊");
    return id;
}

MdnsServiceAnnouncement announcement(QString name = QStringLiteral("Desk")) {
    return MdnsServiceAnnouncement{identity(name), 45123, QHostAddress(QStringLiteral("10.77.0.1"))};
}

TEST(MdnsCodecWrite, PtrQueryIsExactBytes) {
    // Both sides are turned into spaced hex so that a failure prints readable bytes. The query is
    // one question, type 12 (PTR) and class 1, for the uncompressed service name.
    EXPECT_EQ(MdnsCodec::buildPtrQuery().toHex(' '), hex("0000 0000 0001 0000 0000 0000"
                                                         "07 5f74617676656c 04 5f746370 05 6c6f63616c 00"
                                                         "000c 0001")
                                                         .toHex(' '));
}

TEST(MdnsCodecWrite, ServiceResponseIsExactBytes) {
    const QByteArray expectedTxt = txt({"id=0a1b2c3d4e5f60718293a4b5c6d7e8f9", "name=Desk", "platform=linux",
                                        "avatarEmoji=\xf0\x9f\xa6\x8a", "publicKey=k1", "version=1"});
    const QByteArray expected = hex("0000 8400 0000 0004 0000 0000") + record(kService, 12, kInstance) +
                                record(kInstance, 33, srv(45123, kHost)) + record(kInstance, 16, expectedTxt) +
                                record(kHost, 1, hex("0a4d0001"));
    EXPECT_EQ(MdnsCodec::buildServiceResponse(announcement()).toHex(' '), expected.toHex(' '));
}

TEST(MdnsCodecWrite, OverlongTxtEntryIsLeftOutAlone) {
    // "name=" and 300 letters make 305 bytes, more than the 255 that one TXT length byte can
    // express.
    const QByteArray packet = MdnsCodec::buildServiceResponse(announcement(QString(300, QLatin1Char('n'))));
    const auto entries = MdnsCodecProbe::txtOf(packet);
    EXPECT_FALSE(entries.contains(QStringLiteral("name")));
    // Six entries are normally written, so five remain once the name is dropped.
    EXPECT_EQ(QStringList(entries.keyBegin(), entries.keyEnd()).size(), 5);
    EXPECT_EQ(entries.value(QStringLiteral("platform")), QStringLiteral("linux"));
    EXPECT_EQ(entries.value(QStringLiteral("version")), QStringLiteral("1"));
    // Without a name the peer is not a device, so the other four entries matter only to
    // standard browsers; the packet must still be complete and well-formed.
    EXPECT_EQ(MdnsCodecProbe::recordsError(packet), QString());
}

TEST(MdnsCodecWrite, NameEncodingRules) {
    // One trailing dot adds no label, while an empty part between two dots is kept as a
    // zero-length label. The third check pins 63 bytes as the longest label allowed.
    EXPECT_EQ(MdnsCodecProbe::encodedName(QStringLiteral("a.b.")), labels({"a", "b"}));
    EXPECT_EQ(MdnsCodecProbe::encodedName(QStringLiteral("a..b")), labels({"a", "", "b"}));
    EXPECT_EQ(MdnsCodecProbe::encodedName(QString(63, QLatin1Char('x'))), labels({QByteArray(63, 'x')}));
    const QString tooLong = QString(64, QLatin1Char('x'));
    try {
        MdnsCodecProbe::encodedName(tooLong + QStringLiteral(".local"));
        FAIL() << "a 64-byte label was written";
    } catch (const FormatError &error) {
        // The message quotes the offending label alone, without the ".local" that followed it.
        EXPECT_EQ(error.message(), QStringLiteral("DNS label is too long: ") + tooLong);
    }
    // 32 two-byte characters are 64 bytes: the limit counts UTF-8 bytes, not characters.
    EXPECT_THROW(MdnsCodecProbe::encodedName(QString(32, QChar(0xe9))), FormatError);
}

TEST(MdnsCodecRead, NameErrorsAndCompression) {
    struct Case {
        const char *what;
        QByteArray packet;
        int offset;
        QString error;  // empty: reads `name`, ending at `next`
        QString name;
        int next;
    };
    // "abc" starts at 0, "local" at 4, and the closing zero is at 10. "www" therefore starts at
    // 11, its pointer fills 15 and 16, and reading goes on at 17. The case that appends another
    // pointer starts at 17 and goes on at 19, not where the jumps led.
    const QByteArray twoNames = labels({"abc", "local"}) + QByteArray("\x03www") + pointer(0);
    // The next offset counts up to the first pointer or the first zero byte, so {"a", "", "b"}
    // reads as "a" and stops at 3. 0xbf does not have both top bits set, so it is taken as a
    // length of 191 and not as a pointer. The UTF-8 case gives its size of 4 explicitly, because a
    // plain literal would lose the closing zero byte; 0xc3 needs a continuation byte and 0x28 is
    // not one.
    const Case cases[] = {
        {"plain", labels({"a", "bc"}), 0, {}, QStringLiteral("a.bc"), 6},
        {"compressed suffix", twoNames, 11, {}, QStringLiteral("www.abc.local"), 17},
        {"pointer alone", twoNames + pointer(11), 17, {}, QStringLiteral("www.abc.local"), 19},
        {"zero-length label ends the name", labels({"a", "", "b"}), 0, {}, QStringLiteral("a"), 3},
        {"self pointer", pointer(0), 0, QStringLiteral("DNS compression pointer loop."), {}, 0},
        {"two-step loop", pointer(2) + pointer(0), 0, QStringLiteral("DNS compression pointer loop."), {}, 0},
        {"label then loop",
         QByteArray("\x01x") + pointer(0),
         0,
         QStringLiteral("DNS compression pointer loop."),
         {},
         0},
        {"half pointer",
         QByteArray("\x01x") + char(0xc0),
         0,
         QStringLiteral("Invalid DNS compression pointer."),
         {},
         0},
        {"label past end",
         QByteArray("\x05"
                    "abc"),
         0,
         QStringLiteral("DNS label exceeds packet length."),
         {},
         0},
        {"overlong label length",
         QByteArray("\xbf") + QByteArray(60, 'a'),
         0,
         QStringLiteral("DNS label exceeds packet length."),
         {},
         0},
        {"no terminator",
         QByteArray("\x01"
                    "a\x01"
                    "b"),
         0,
         QStringLiteral("DNS name exceeds packet length."),
         {},
         0},
        {"pointer past end", pointer(500), 0, QStringLiteral("DNS name exceeds packet length."), {}, 0},
        {"start past end", labels({"a"}), 9, QStringLiteral("DNS name exceeds packet length."), {}, 0},
        {"bad utf-8", QByteArray("\x02\xc3\x28\x00", 4), 0, QStringLiteral("DNS text is not valid UTF-8."), {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MdnsCodecProbe::readNameError(c.packet, c.offset), c.error);
        // `readName` would throw for the failing cases, so the name and offset are compared only
        // where no error is expected.
        if (c.error.isEmpty()) {
            EXPECT_EQ(MdnsCodecProbe::readName(c.packet, c.offset), std::make_pair(c.name, c.next));
        }
    }
}

TEST(MdnsCodecRead, RecordErrors) {
    // Ten bytes of type, class, lifetime and data length stand between the owner and the four
    // address bytes. The cuts below are measured from this: owner plus 6 ends inside the lifetime,
    // and one byte less than the whole leaves three of the four address bytes.
    const QByteArray a = record(kHost, 1, hex("0a000001"));
    struct Case {
        const char *what;
        QByteArray packet;
        QString error;
    };
    // When a count promises too much, the error comes from the name reader, because the next
    // record's owner would start at the end of the packet. The question case holds a type but no
    // class. The last row shows that questions are stepped over before the answers are read.
    const Case cases[] = {
        {"eleven bytes", QByteArray(11, '\0'), QStringLiteral("DNS packet is too short.")},
        {"counts larger than packet", header(0x8400, 0, 3) + a, QStringLiteral("DNS name exceeds packet length.")},
        {"fixed fields cut", header(0x8400, 0, 1) + a.left(kHost.size() + 6),
         QStringLiteral("DNS field exceeds packet length.")},
        {"data longer than packet", header(0x8400, 0, 1) + a.left(a.size() - 1),
         QStringLiteral("DNS field exceeds packet length.")},
        {"question without type", header(0, 1, 0) + kService + u16(12),
         QStringLiteral("DNS field exceeds packet length.")},
        {"whole", header(0x8400, 1, 1) + kService + u16(12) + u16(1) + a, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MdnsCodecProbe::recordsError(c.packet), c.error);
    }
}

TEST(MdnsCodecRead, RecognisesOnlyOurPtrQuestion) {
    const QByteArray other = labels({"_http", "_tcp", "local"});
    struct Case {
        const char *what;
        QByteArray packet;
        bool expected;
    };
    // A broken packet gives false and not an exception. The header is 12 bytes and the label "_x"
    // takes three, so pointer(15) lands on "_tavvel" and spells the service name, while
    // pointer(12) in the looping case points at itself. The first label is compared with its case,
    // and the top bit of the class does not matter. With several questions one match is enough,
    // whichever place it has.
    const Case cases[] = {
        {"our query", MdnsCodec::buildPtrQuery(), true},
        {"qu bit and flags ignored", header(0x0100, 1, 0) + kService + u16(12) + u16(0x8001), true},
        {"second question", header(0, 2, 0) + other + u16(12) + u16(1) + kService + u16(12) + u16(1), true},
        {"compressed second question",
         header(0, 2, 0) + labels({"_x", "_tavvel", "_tcp", "local"}) + u16(12) + u16(1) + pointer(15) + u16(12) +
             u16(1),
         true},
        {"capital first label", header(0, 1, 0) + labels({"_TAVVEL", "_tcp", "local"}) + u16(12) + u16(1), false},
        {"other service", header(0, 1, 0) + other + u16(12) + u16(1), false},
        {"SRV question", header(0, 1, 0) + kService + u16(33) + u16(1), false},
        {"ANY question", header(0, 1, 0) + kService + u16(255) + u16(1), false},
        {"answer packet", MdnsCodec::buildServiceResponse(announcement()), false},
        {"eleven bytes", MdnsCodec::buildPtrQuery().left(11), false},
        {"type cut off", MdnsCodec::buildPtrQuery().left(12 + kService.size() + 1), false},
        {"looping name", header(0, 1, 0) + pointer(12) + u16(12) + u16(1), false},
        {"count larger than packet", header(0, 2, 0) + other + u16(12) + u16(1), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MdnsCodec::isPtrQueryForService(c.packet), c.expected);
    }
}

TEST(MdnsCodecRead, OwnAnswerDecodesToTheDevice) {
    const auto device = MdnsCodec::decodeDeviceAnnouncement(MdnsCodec::buildServiceResponse(announcement()),
                                                            QStringLiteral("192.168.9.9"), kSeen);
    ASSERT_TRUE(device.has_value());
    const RemoteDevice expected{QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f9"),
                                QStringLiteral("Desk"),
                                QStringLiteral("linux"),
                                QStringLiteral("10.77.0.1"),
                                45123,
                                QStringLiteral("k1"),
                                kSeen,
                                QStringLiteral("🦊"),
                                QStringLiteral("http"),
                                true};
    EXPECT_EQ(*device, expected);
}

// A copy with TLS adds one TXT entry after "version"; the plain answer stays byte for byte as
// above. Only "tls=1" makes the device https; anything else about "tls" is ignored.
TEST(MdnsCodecTls, TheTlsEntryFollowsVersionAndOnlyItsExactValueCounts) {
    MdnsServiceAnnouncement encrypted = announcement();
    encrypted.tls = true;
    const QByteArray plainPacket = MdnsCodec::buildServiceResponse(announcement());
    const QByteArray tlsPacket = MdnsCodec::buildServiceResponse(encrypted);
    const QByteArray plainTxt = txt({"id=0a1b2c3d4e5f60718293a4b5c6d7e8f9", "name=Desk", "platform=linux",
                                     "avatarEmoji=\xf0\x9f\xa6\x8a", "publicKey=k1", "version=1"});
    const QByteArray tlsTxt = plainTxt + txt({"tls=1"});
    // Everything except the TXT record is shared by the two expected packets. The TLS copy may
    // differ only in six more bytes of entries, one length byte and "tls=1", and in the data
    // length that counts them.
    const QByteArray head = hex("0000 8400 0000 0004 0000 0000") + record(kService, 12, kInstance) +
                            record(kInstance, 33, srv(45123, kHost));
    const QByteArray tail = record(kHost, 1, hex("0a4d0001"));
    EXPECT_EQ(plainPacket.toHex(' '), (head + record(kInstance, 16, plainTxt) + tail).toHex(' '));
    EXPECT_EQ(tlsPacket.toHex(' '), (head + record(kInstance, 16, tlsTxt) + tail).toHex(' '));

    const auto scheme = [](const QByteArray &packet) {
        const auto device = MdnsCodec::decodeDeviceAnnouncement(packet, QStringLiteral("192.168.9.9"), kSeen);
        // An undecodable packet gives an empty text, which equals neither scheme, so a failed
        // decode cannot pass as http.
        return device ? device->scheme : QString();
    };
    EXPECT_EQ(scheme(plainPacket), QStringLiteral("http"));
    EXPECT_EQ(scheme(tlsPacket), QStringLiteral("https"));
    // Appends the extra entries after the id, name and platform of `kTxt`, so each packet is a
    // full device apart from the entry under test. There is no A record, so the host would be the
    // sender's address.
    const auto withEntries = [&](std::initializer_list<QByteArray> extra) {
        QByteArray entries = kTxt;
        for (const QByteArray &entry : extra) {
            entries += char(entry.size()) + entry;
        }
        return header(0x8400, 0, 3) + record(kService, 12, kInstance) + record(kInstance, 33, srv(4000, kHost)) +
               record(kInstance, 16, entries);
    };
    // Key and value must match exactly: "tls= 1" keeps its space and "TLS" is a different key. The
    // last value of a repeated key counts, so "tls=1" then "tls=0" is http and the reverse order
    // is https.
    const struct {
        std::initializer_list<QByteArray> entries;
        const char *scheme;
    } cases[] = {
        {{}, "http"},
        {{"tls=1"}, "https"},
        {{"tls=0"}, "http"},
        {{"tls=true"}, "http"},
        {{"tls= 1"}, "http"},
        {{"tls="}, "http"},
        {{"tls"}, "http"},
        {{"TLS=1"}, "http"},
        {{"tls=1", "tls=0"}, "http"},
        {{"tls=0", "tls=1"}, "https"},
        {{"future=1", "x=y=z", "=skipped"}, "http"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(scheme(withEntries(c.entries)), QString::fromLatin1(c.scheme)) << c.entries.size();
    }
    // The TLS entry and an unknown one must not disturb the other fields; port 4000 still comes
    // from the SRV record.
    const auto device =
        MdnsCodec::decodeDeviceAnnouncement(withEntries({"tls=1", "future=1"}), QStringLiteral("10.0.0.9"), kSeen);
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->id, QStringLiteral("peer-1"));
    EXPECT_EQ(device->port, 4000);
    EXPECT_TRUE(device->encrypted());
}

// The rows are filled by position, and the defaults describe the plain device. A row lists fields
// only up to the last one that differs, so a case with another host has to repeat the name and
// platform before it.
struct DecodeCase {
    const char *what;
    QByteArray packet;
    // Expected device fields; `id` empty means no device.
    QString id;
    QString name = QStringLiteral("Desk");
    QString platform = QStringLiteral("linux");
    QString host = QStringLiteral("10.0.0.1");
    int port = 4000;
    QString publicKey;
    QString emoji = QStringLiteral("👤");
};

TEST(MdnsCodecRead, DecodesAnnouncementsAndRejectsBrokenOnes) {
    // Together these four make a complete answer: the PTR names the instance, the SRV gives its
    // port and host, the TXT describes the device, and the A record gives the host's address.
    const QByteArray ptr = record(kService, 12, kInstance);
    const QByteArray srvRec = record(kInstance, 33, srv(4000, kHost));
    const QByteArray txtRec = record(kInstance, 16, kTxt);
    const QByteArray aRec = record(kHost, 1, hex("0a000001"));
    // The count is passed by hand and not derived from the body, so one case can promise five
    // records and hold four.
    auto answer = [](int count, const QByteArray &body) { return header(0x8400, 0, count) + body; };

    // A standard responder's style: question echoed, names compressed against earlier
    // ones, cache-flush class, several TXT strings, AAAA and NSEC extras, additional section.
    QByteArray responder = header(0x8400, 0, 1, 0, 5);
    const int serviceAt = int(responder.size());
    responder += kService + u16(12) + u16(1) + u32(4500);
    const QByteArray instanceLabel = QByteArray("\x0fTavvel-0a1b2c3d");
    // The instance name starts after the two-byte data length written on the next line. The
    // service name is 20 bytes, so the record's data starts at 40 and the instance name at 42.
    const int instanceAt = int(responder.size()) + 2;
    responder += u16(int(instanceLabel.size() + 2)) + instanceLabel + pointer(serviceAt);
    responder += record(pointer(instanceAt), 16,
                        txt({"txtvers=1", "id=peer-1", "name=Desk", "platform=linux", "publicKey=pk",
                             "avatarEmoji=\xf0\x9f\x90\xb1", "version=1"}),
                        0x8001);
    const QByteArray hostLabel = QByteArray("\x0bstudio-host");
    // The host name starts 18 bytes further on: a two-byte owner pointer, ten bytes of fixed
    // fields, and the six bytes of priority, weight and port.
    const int hostAt = int(responder.size()) + 18;
    // "_tavvel" takes 8 bytes and "_tcp" 5, so 13 bytes into the service name lies "local", and
    // the target reads studio-host.local.
    responder += record(pointer(instanceAt), 33, srv(4000, hostLabel + pointer(serviceAt + 13)), 0x8001);
    responder += record(pointer(hostAt), 28, QByteArray(16, '\x01'), 0x8001);
    responder += record(pointer(hostAt), 1, hex("0a000001"), 0x8001);
    // The data begins with c0 2a, a pointer to offset 42, which is `instanceAt` written out by
    // hand. It has to be changed if anything before the instance name changes length.
    responder += record(pointer(instanceAt), 47, hex("c0 2a 00 05 00 00 80 00 40"), 0x8001);

    // Without an A record of four bytes owned by the SRV target, the host is the sender's
    // 192.168.5.5. Without a PTR, the owner of the TXT record names the instance; with two, the
    // last one counts, and if that instance has no TXT there is no device. A TXT entry is split at
    // its first "=", so "name=a=b" gives "a=b", and " name" is not "name". An empty name or
    // platform is accepted, a missing platform is not.
    const DecodeCase cases[] = {
        {"complete", answer(4, ptr + srvRec + txtRec + aRec), QStringLiteral("peer-1")},
        {"records in any order", answer(4, aRec + txtRec + srvRec + ptr), QStringLiteral("peer-1")},
        {"no A record: source address", answer(3, ptr + srvRec + txtRec), QStringLiteral("peer-1"),
         QStringLiteral("Desk"), QStringLiteral("linux"), QStringLiteral("192.168.5.5")},
        {"A for another host: source address",
         answer(4, ptr + srvRec + txtRec + record(labels({"other", "local"}), 1, hex("0a000009"))),
         QStringLiteral("peer-1"), QStringLiteral("Desk"), QStringLiteral("linux"), QStringLiteral("192.168.5.5")},
        {"A with 16 bytes ignored", answer(4, ptr + srvRec + txtRec + record(kHost, 1, QByteArray(16, '\x01'))),
         QStringLiteral("peer-1"), QStringLiteral("Desk"), QStringLiteral("linux"), QStringLiteral("192.168.5.5")},
        {"no PTR: TXT owner", answer(3, srvRec + txtRec + aRec), QStringLiteral("peer-1")},
        {"standard responder", responder, QStringLiteral("peer-1"), QStringLiteral("Desk"), QStringLiteral("linux"),
         QStringLiteral("10.0.0.1"), 4000, QStringLiteral("pk"), QStringLiteral("🐱")},
        {"value with '='",
         answer(3, ptr + srvRec + record(kInstance, 16, txt({"id=peer-1", "name=a=b", "platform=linux"}))),
         QStringLiteral("peer-1"), QStringLiteral("a=b"), QStringLiteral("linux"), QStringLiteral("192.168.5.5")},
        {"empty values, odd entries skipped, last key wins",
         answer(3, ptr + srvRec +
                       record(kInstance, 16,
                              txt({"id=old", "=x", "flag", "", "id=peer-1", "name=", "platform=", " name=y"}))),
         QStringLiteral("peer-1"), QString(), QString(), QStringLiteral("192.168.5.5")},
        {"entry past record end stops reading",
         answer(3, ptr + srvRec +
                       record(kInstance, 16,
                              txt({"id=peer-1", "name=Desk", "platform=linux"}) + "\x09"
                                                                                  "abc")),
         QStringLiteral("peer-1"), QStringLiteral("Desk"), QStringLiteral("linux"), QStringLiteral("192.168.5.5")},
        {"later PTR replaces earlier",
         answer(4, record(kService, 12, labels({"gone", "_tavvel", "_tcp", "local"})) + ptr + srvRec + txtRec),
         QStringLiteral("peer-1"), QStringLiteral("Desk"), QStringLiteral("linux"), QStringLiteral("192.168.5.5")},
        {"PTR to instance without TXT",
         answer(3, record(kService, 12, labels({"gone", "_tavvel", "_tcp", "local"})) + srvRec + txtRec),
         {}},
        {"missing platform", answer(3, ptr + srvRec + record(kInstance, 16, txt({"id=peer-1", "name=Desk"}))), {}},
        {"missing SRV", answer(3, ptr + txtRec + aRec), {}},
        {"missing TXT", answer(3, ptr + srvRec + aRec), {}},
        {"SRV data cut", answer(3, ptr + record(kInstance, 33, u16(0) + u16(0)) + txtRec), {}},
        {"TXT not UTF-8",
         answer(3, ptr + srvRec + record(kInstance, 16, txt({"id=peer-1", "name=\xff", "platform=x"}))),
         {}},
        {"self-pointing owner", answer(1, pointer(12) + u16(16) + u16(1) + u32(120) + u16(0)), {}},
        {"count larger than packet", answer(5, ptr + srvRec + txtRec + aRec), {}},
        {"eleven bytes", QByteArray(11, '\0'), {}},
        {"query", MdnsCodec::buildPtrQuery(), {}},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.what);
        const auto device = MdnsCodec::decodeDeviceAnnouncement(c.packet, QStringLiteral("192.168.5.5"), kSeen);
        if (c.id.isEmpty()) {
            EXPECT_FALSE(device.has_value());
            continue;
        }
        ASSERT_TRUE(device.has_value());
        EXPECT_EQ(device->id, c.id);
        EXPECT_EQ(device->name, c.name);
        EXPECT_EQ(device->platform, c.platform);
        EXPECT_EQ(device->host, c.host);
        EXPECT_EQ(device->port, c.port);
        EXPECT_EQ(device->publicKey, c.publicKey);
        EXPECT_EQ(device->avatarEmoji, c.emoji);
        EXPECT_EQ(device->lastSeenAt, kSeen);
        EXPECT_EQ(device->scheme, QStringLiteral("http"));
        EXPECT_TRUE(device->discovered);
    }
}

// Every cut of a valid answer, and random damage to it, is read without a throw or crash;
// a cut answer never yields a device because its counts promise more than it holds.
TEST(MdnsCodecRead, SurvivesTruncatedAndDamagedPackets) {
    const QByteArray whole = MdnsCodec::buildServiceResponse(announcement());
    // Stops one byte short of the whole packet, which would decode to a device. Length 0, the
    // empty packet, is included.
    for (int length = 0; length < whole.size(); ++length) {
        const QByteArray cut = whole.left(length);
        EXPECT_FALSE(MdnsCodec::decodeDeviceAnnouncement(cut, QStringLiteral("1.2.3.4"), kSeen).has_value()) << length;
        EXPECT_FALSE(MdnsCodec::isPtrQueryForService(cut));
    }
    // The fixed seed gives the same damage in every run, so a failing round can be repeated.
    QRandomGenerator random(20240607);
    for (int round = 0; round < 3000; ++round) {
        QByteArray damaged = whole;
        // One to six bytes are overwritten. A position can be drawn twice and a new value can
        // equal the old one, so a round may change fewer bytes than this.
        const int flips = 1 + int(random.bounded(6));
        for (int i = 0; i < flips; ++i) {
            damaged[int(random.bounded(int(damaged.size())))] = char(random.bounded(256));
        }
        // Only the absence of an exception is checked. Damage may hit a harmless byte, such as one
        // in a lifetime, so whether a device comes back is left open.
        EXPECT_NO_THROW(MdnsCodec::decodeDeviceAnnouncement(damaged, QStringLiteral("1.2.3.4"), kSeen));
        EXPECT_NO_THROW(MdnsCodec::isPtrQueryForService(damaged));
    }
}

}  // namespace
}  // namespace tavvel
