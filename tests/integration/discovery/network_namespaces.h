#pragma once
// Two throw-away network namespaces joined by a veth pair, so that multicast and broadcast
// traffic never touches the machine's real interfaces. A socket belongs to the namespace
// its thread was in when the socket was made, so one test process can hold peers in both:
// enter a namespace, open the sockets, leave again.

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace tavvel::test {

class NetworkNamespaces {
public:
    // The system refused to create a namespace (root without the needed capability).
    struct Unavailable : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Names are unique per process and instance; namespaces left by a crashed run are
    // removed when their process is gone.
    NetworkNamespaces() {
        static std::atomic<int> counter{0};
        const QString stem = QStringLiteral("tvd%1x%2").arg(::getpid()).arg(counter++);
        a = stem + QLatin1Char('a');
        b = stem + QLatin1Char('b');
        removeStale();
        try {
            run({"netns", "add", a});
        } catch (const std::runtime_error &error) {
            throw Unavailable(error.what());
        }
        try {
            run({"netns", "add", b});
            run({"link", "add", a, "netns", a, "type", "veth", "peer", "name", b, "netns", b});
            configure(a, addressA);
            configure(b, addressB);
        } catch (...) {
            remove();
            throw;
        }
    }
    ~NetworkNamespaces() { remove(); }
    NetworkNamespaces(const NetworkNamespaces &) = delete;
    NetworkNamespaces &operator=(const NetworkNamespaces &) = delete;

    // Why the tests cannot run here, or empty when they can.
    static QString unavailableReason() {
        if (::geteuid() != 0) {
            return QStringLiteral("creating network namespaces needs root");
        }
        QProcess probe;
        probe.start(QStringLiteral("ip"), {QStringLiteral("-V")});
        if (!probe.waitForFinished(30000) || probe.exitCode() != 0) {
            return QStringLiteral("the ip command (iproute2) is missing");
        }
        return QString();
    }

    // Another address on the namespace's interface, after its first (which stays the one the
    // system sends from by default).
    static void addAddress(const QString &ns, const QString &address) {
        run({"-n", ns, "addr", "add", address + QStringLiteral("/24"), "dev", ns});
    }

    // Moves the namespace's interface from one address to another, as a new lease would; the
    // default route is put back in case it left with the old address.
    static void replaceAddress(const QString &ns, const QString &from, const QString &to) {
        run({"-n", ns, "addr", "del", from + QStringLiteral("/24"), "dev", ns});
        run({"-n", ns, "addr", "add", to + QStringLiteral("/24"), "dev", ns});
        run({"-n", ns, "route", "replace", "default", "dev", ns});
    }

    QString a;
    QString b;
    const QString addressA = QStringLiteral("10.77.0.1");
    const QString addressB = QStringLiteral("10.77.0.2");

private:
    static void run(const QStringList &arguments) {
        QProcess process;
        process.start(QStringLiteral("ip"), arguments);
        process.waitForFinished(30000);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            throw std::runtime_error(("ip " + arguments.join(QLatin1Char(' ')) + ": " +
                                      QString::fromLocal8Bit(process.readAllStandardError()))
                                         .toStdString());
        }
    }
    // Loopback up, the address, and a default route on the veth so that both the multicast
    // group and the limited broadcast address leave through it.
    static void configure(const QString &ns, const QString &address) {
        run({"-n", ns, "link", "set", "lo", "up"});
        run({"-n", ns, "addr", "add", address + QStringLiteral("/24"), "dev", ns});
        run({"-n", ns, "link", "set", ns, "up"});
        run({"-n", ns, "route", "add", "default", "dev", ns});
    }
    void remove() {
        QProcess::execute(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), a});
        QProcess::execute(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), b});
    }
    static void removeStale() {
        const QStringList names = QDir(QStringLiteral("/run/netns")).entryList(QDir::Files | QDir::System);
        for (const QString &name : names) {
            if (!name.startsWith(QLatin1String("tvd"))) {
                continue;
            }
            const qint64 pid = name.mid(3, name.indexOf(QLatin1Char('x')) - 3).toLongLong();
            if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
                QProcess::execute(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), name});
            }
        }
    }
};

// Puts the calling thread into a named namespace until the end of the scope.
class ScopedNamespace {
public:
    explicit ScopedNamespace(const QString &name) {
        m_original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(("/run/netns/" + name.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
        if (m_original < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
            if (target >= 0) {
                ::close(target);
            }
            throw std::runtime_error("cannot enter network namespace " + name.toStdString());
        }
        ::close(target);
    }
    ~ScopedNamespace() {
        if (::setns(m_original, CLONE_NEWNET) != 0) {
            std::abort();  // carrying on in the wrong namespace would test the real network
        }
        ::close(m_original);
    }
    ScopedNamespace(const ScopedNamespace &) = delete;
    ScopedNamespace &operator=(const ScopedNamespace &) = delete;

private:
    int m_original = -1;
};

}  // namespace tavvel::test
