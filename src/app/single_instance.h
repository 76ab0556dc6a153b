#pragma once
// One desktop app per data folder. The first start claims the folder and listens on a local
// socket; a later start with the same folder hands its files (possibly none) to the first and
// ends, so a second peer never runs on the same stores and the user sees one window.

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;

namespace tavvel {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    ~SingleInstance() override;

    // The running instance's side: claims `dataDirectory` and listens; nothing when another
    // process holds it (then handOver() reaches that one).
    static std::unique_ptr<SingleInstance> claim(const QString &dataDirectory);

    // A later start's side: gives `files` (absolute paths) to the instance that holds
    // `dataDirectory` and waits for it to take them. False, with the reason in `error`, when no
    // instance answered within `timeoutMs`.
    static bool handOver(const QString &dataDirectory, const QStringList &files, int timeoutMs, QString *error);

    // Where the instance of `dataDirectory` listens, and the file it holds while it runs; both
    // in the user's runtime folder, named by a digest of the folder's canonical path.
    static QString socketPath(const QString &dataDirectory);
    static QString lockPath(const QString &dataDirectory);

Q_SIGNALS:
    // Another start asked for the window, with the files it was given (empty: only the window).
    void activationRequested(const QStringList &files);

private:
    SingleInstance(int lockFd, std::unique_ptr<QLocalServer> server);
    void _serve();

    int m_lockFd = -1;
    std::unique_ptr<QLocalServer> m_server;
};

// The files named on a command line as absolute paths: relative ones against `workingDirectory`,
// file:// URLs as their local paths; anything else (another scheme, an empty word) is left out.
QStringList absoluteFileArguments(const QStringList &arguments, const QString &workingDirectory);

}  // namespace tavvel
