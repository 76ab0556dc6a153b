/*
 * Holds a lock file for each data folder and listens on a local socket beside it, so that one
 * process owns the folder and later starts talk to it. claim() takes the lock first, then opens
 * the socket; the destructor goes the other way. A later start sends one line of JSON through
 * handOver(), _serve() reads it in the owner's event loop, answers and emits activationRequested.
 * Both sides derive the same paths from the folder, which is how they find each other.
 */
#include "app/single_instance.h"

#include "domain/json.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavvel {

namespace {

// A request is one line of JSON; anything longer than this is not a start of ours.
constexpr qint64 kLongestRequest = 4 * 1024 * 1024;
// A connection that has not finished its line by then is dropped.
constexpr int kRequestTimeLimitMs = 5000;
// Sent by _serve() and compared whole in handOver(), so both ends must agree on every byte.
const QByteArray kTaken = QByteArrayLiteral("taken\n");

// Equal folders must give equal names, however they are spelled. The canonical path resolves links
// but is empty for a folder that does not exist, hence the cleaned absolute path as fallback.
// Keeping 32 hex digits (128 bits) of the digest also keeps the socket path short, as Unix limits
// its length.
QString instanceBaseName(const QString &dataDirectory) {
    const QString canonical = QFileInfo(dataDirectory).canonicalFilePath();
    const QByteArray digest =
        QCryptographicHash::hash(
            (canonical.isEmpty() ? QDir::cleanPath(QDir(dataDirectory).absolutePath()) : canonical).toUtf8(),
            QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    // The user's own runtime folder (Qt makes a private one in the temporary folder, once, where
    // the session has none).
    static const QString folder = [] {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        return runtime.isEmpty() ? QDir::tempPath() : runtime;
    }();
    return folder + QStringLiteral("/tavvel-") + QString::fromLatin1(digest);
}

// Entries that are not strings are skipped, and a request without a list gives no files, which
// still brings the window forward. Parse exceptions pass to _serve(), which drops the connection.
QStringList filesFromRequest(const QByteArray &line) {
    QStringList files;
    const Json request = parseJsonObject(line);
    if (const Json *list = optionalArray(request, "files")) {
        for (const Json &file : *list) {
            if (file.is_string()) {
                files.append(toQString(file.get<std::string>()));
            }
        }
    }
    return files;
}

}  // namespace

SingleInstance::SingleInstance(int lockFd, std::unique_ptr<QLocalServer> server)
    : m_lockFd(lockFd),
      m_server(std::move(server)) {
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::_serve);
}

SingleInstance::~SingleInstance() {
    m_server.reset();  // removes the socket file while the lock still says it is ours
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
    }
}

QString SingleInstance::socketPath(const QString &dataDirectory) {
    return instanceBaseName(dataDirectory) + QStringLiteral(".sock");
}

QString SingleInstance::lockPath(const QString &dataDirectory) {
    return instanceBaseName(dataDirectory) + QStringLiteral(".lock");
}

// Null also means that the lock file could not be opened or that listening failed. The kernel
// frees the lock when the descriptor closes, even after a crash, so a leftover lock file blocks
// nobody. O_CLOEXEC keeps started programs from inheriting the descriptor and holding the lock on.
std::unique_ptr<SingleInstance> SingleInstance::claim(const QString &dataDirectory) {
    const QByteArray lockFile = QFile::encodeName(lockPath(dataDirectory));
    const int fd = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    // The lock is ours, so a socket file left there is from an instance that ended abruptly.
    const QString path = socketPath(dataDirectory);
    QLocalServer::removeServer(path);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(fd, std::move(server)));
}

void SingleInstance::_serve() {
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        // One byte above the limit, so that an overlong line can be noticed: with a buffer of
        // exactly 4194304 bytes, the size check below could never be true.
        socket->setReadBufferSize(kLongestRequest + 1);
        QPointer<QLocalSocket> guarded(socket);
        QTimer::singleShot(kRequestTimeLimitMs, socket, [guarded] {
            if (guarded) {
                guarded->abort();
            }
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A request may arrive in pieces; until its newline is there, wait for the next
            // readyRead.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kLongestRequest) {
                    socket->abort();
                }
                return;
            }
            const QByteArray line = socket->readLine(kLongestRequest + 1);
            QStringList files;
            try {
                files = filesFromRequest(line);
            } catch (const std::exception &) {
                socket->abort();
                return;
            }
            // One connection gives at most one activation, even if more bytes follow the line.
            disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
            socket->write(kTaken);
            // Closes only after the waiting answer is written, where abort() would discard it.
            socket->disconnectFromServer();
            Q_EMIT activationRequested(files);
        });
    }
}

bool SingleInstance::handOver(const QString &dataDirectory, const QStringList &files, int timeoutMs, QString *error) {
    Json list = Json::array();
    for (const QString &file : files) {
        list.push_back(jsonString(file));
    }
    Json request = Json::object();
    request["files"] = std::move(list);
    // JSON escapes line breaks inside strings, so even an odd file name cannot end the request
    // early.
    const QByteArray line = toCompactJson(request) + '\n';

    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The running instance may be a moment away from listening: it holds the lock first.
    while (true) {
        socket.connectToServer(socketPath(dataDirectory));
        // At least 1 ms, so even an expired deadline gets one real attempt; failed attempts repeat
        // after 50 ms.
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            break;
        }
        if (deadline.hasExpired()) {
            *error = QStringLiteral("the running Tavvel does not answer (%1)").arg(socket.errorString());
            return false;
        }
        QThread::msleep(50);
    }
    socket.write(line);
    QByteArray answer;
    while (!answer.endsWith('\n') && !deadline.hasExpired()) {
        // Sends the request out first, then waits for the answer, which may come in parts. A
        // closed connection ends the loop, and an incomplete answer such as "tak" then counts as
        // refusal.
        if (socket.bytesToWrite() > 0) {
            socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime())));
        } else if (!socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
            break;
        }
        answer += socket.readAll();
    }
    if (answer != kTaken) {
        *error = QStringLiteral("the running Tavvel did not take the request (%1)").arg(socket.errorString());
        return false;
    }
    return true;
}

QStringList absoluteFileArguments(const QStringList &arguments, const QString &workingDirectory) {
    QStringList files;
    const QDir base(workingDirectory);
    for (const QString &argument : arguments) {
        if (argument.isEmpty()) {
            continue;
        }
        // URLs go first, since they would otherwise be joined to the folder as relative names. For
        // example "file:/tmp/a%20b" gives "/tmp/a b", while "../b.txt" in "/home/u" gives
        // "/home/b.txt". Files are not checked for existence.
        if (argument.startsWith(QStringLiteral("file:")) || argument.contains(QStringLiteral("://"))) {
            const QUrl url(argument);
            if (url.isLocalFile()) {
                files.append(QDir::cleanPath(url.toLocalFile()));
            }
            continue;
        }
        files.append(QDir::cleanPath(base.absoluteFilePath(argument)));
    }
    return files;
}

}  // namespace tavvel
