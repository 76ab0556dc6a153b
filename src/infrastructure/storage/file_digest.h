#pragma once
// SHA-256 over a file's bytes, as a resumed transfer checks them: what the receiver already
// holds must be what the sender has, and the whole file must arrive as the sender has it.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace tavvel {

// A running SHA-256 whose digest can be read at any point while more is still to come.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(const char *data, qint64 length);
    // Lowercase hexadecimal (64 digits) of everything added so far.
    QByteArray hexSoFar() const;

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// Whether `text` is a digest as hexSoFar() writes it.
bool isSha256Hex(const QString &text);

// Hashes the first `length` bytes of the file at `path` on a worker thread, so that a large file
// never holds up the event loop. Null when the file cannot be read, is a link, or is shorter.
QCoro::Task<std::shared_ptr<Sha256>> hashFilePrefix(QString path, qint64 length);

}  // namespace tavvel
