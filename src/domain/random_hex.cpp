#include "domain/random_hex.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <vector>

namespace tavvel {

QString randomHex(int byteCount) {
    if (byteCount <= 0) {
        return QString();
    }
    // system() is the operating system's cryptographically secure source; every byte of its
    // 32-bit words is uniform on 0..255.
    std::vector<quint32> words((byteCount + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), byteCount);
    return QString::fromLatin1(bytes.toHex());
}

}  // namespace tavvel
