#pragma once
// Sets the process's time zone for one test and restores it afterwards.

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace tavvel {

// Local time depends on the zone, so a test that reads or writes it fixes the zone.
class ZoneGuard {
public:
    explicit ZoneGuard(const char *zone) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) { set(zone); }
    ~ZoneGuard() {
        if (had_) {
            set(old_.constData());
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
    bool had_;
    QByteArray old_;
};

}  // namespace tavvel
