#pragma once
// Sets the process's time zone for one test and restores it afterwards.

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace tavvel {

// Local time depends on the zone, so a test that reads or writes it fixes the zone.
class ZoneGuard {
public:
    explicit ZoneGuard(const char *zone)
        : m_had(qEnvironmentVariableIsSet("TZ")),
          m_old(qgetenv("TZ")) {
        set(zone);
    }
    ~ZoneGuard() {
        if (m_had) {
            set(m_old.constData());
        } else {
            qunsetenv("TZ");
            tzset();
        }
    }

private:
    static void set(const char *zone) {
        qputenv("TZ", zone);
        tzset();
    }
    bool m_had;
    QByteArray m_old;
};

}  // namespace tavvel
