#pragma once
// A point in time exact to the microsecond, written and read as local date-time text.

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <compare>
#include <optional>

namespace tavvel {

class DateTime {
public:
    DateTime() = default;  // the epoch

    // The current time from the clock (see clock.h).
    static DateTime now();
    static DateTime fromMicrosecondsSinceEpoch(qint64 us);
    // Local time of a QDateTime (its milliseconds; no microseconds).
    static DateTime fromQDateTime(const QDateTime &dateTime);

    qint64 microsecondsSinceEpoch() const { return m_us; }

    // Local "YYYY-MM-DDTHH:MM:SS.mmm", with three more digits when the microseconds are not zero.
    QString toText() const;
    // The same digits in UTC, followed by "Z": for texts read on other hosts, whose local
    // time may differ.
    QString toUtcText() const;
    // Reads that form and the common ISO-8601 forms: date alone or with a time after "T" or a
    // space, extended or basic, optional fraction, optional "Z" or offset. A text without a
    // zone is local time. Anything else throws FormatError.
    static DateTime parse(const QString &text);
    // The same reading; nothing instead of an error.
    static std::optional<DateTime> tryParse(const QString &text);

    QDateTime toQDateTime() const;  // local, millisecond precision

    DateTime addMicroseconds(qint64 us) const { return DateTime(m_us + us); }
    DateTime addSeconds(qint64 seconds) const { return DateTime(m_us + seconds * 1000000); }

    auto operator<=>(const DateTime &) const = default;
    bool operator==(const DateTime &) const = default;

private:
    explicit DateTime(qint64 us)
        : m_us(us) {}
    QString _text(Qt::TimeSpec spec) const;
    qint64 m_us = 0;
};

}  // namespace tavvel

Q_DECLARE_METATYPE(tavvel::DateTime)
