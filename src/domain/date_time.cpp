#include "domain/date_time.h"

#include "domain/clock.h"
#include "domain/errors.h"

#include <QRegularExpression>
#include <QTime>

#include <cstdio>
#include <unordered_map>

namespace tavvel {

namespace {

qint64 floorDiv(qint64 value, qint64 divisor) {
    qint64 quotient = value / divisor;
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) {
        --quotient;
    }
    return quotient;
}

// QDate has no year 0; ISO-8601 counts 1 BC as year 0.
int qtYear(int isoYear) { return isoYear <= 0 ? isoYear - 1 : isoYear; }

// The local time's offset from UTC at `ms`. Each local conversion of Qt reads the time zone
// again, and one history write formats thousands of times, mostly close to each other: the
// offset is kept per quarter hour whose both ends have the same one (no change of the zone's
// rule falls inside it). A zone changed while running shows in new quarter hours.
int localOffsetSeconds(qint64 ms) {
    constexpr qint64 kQuarterHourMs = 15 * 60 * 1000;
    constexpr std::size_t kKeptQuarterHours = 4096;
    thread_local std::unordered_map<qint64, int> offsets;
    const qint64 quarter = floorDiv(ms, kQuarterHourMs);
    if (const auto known = offsets.find(quarter); known != offsets.end()) {
        return known->second;
    }
    const int start = QDateTime::fromMSecsSinceEpoch(quarter * kQuarterHourMs, Qt::LocalTime).offsetFromUtc();
    const int end = QDateTime::fromMSecsSinceEpoch((quarter + 1) * kQuarterHourMs - 1, Qt::LocalTime).offsetFromUtc();
    if (start != end) {
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).offsetFromUtc();
    }
    if (offsets.size() >= kKeptQuarterHours) {
        offsets.clear();
    }
    offsets.emplace(quarter, start);
    return start;
}

// The proleptic Gregorian date of a day counted from 1970-01-01, with ISO years (1 BC is year 0).
struct CivilDate {
    qint64 year;
    int month;
    int day;
};

CivilDate civilFromDays(qint64 days) {
    // Counted in eras of 400 years from 0000-03-01, so that a leap day ends each year.
    const qint64 shifted = days + 719'468;
    const qint64 era = floorDiv(shifted, 146'097);
    const qint64 dayOfEra = shifted - era * 146'097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    const int month = int(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

qint64 localMilliseconds(const QDate &date, const QTime &time) {
    const QDateTime local(date, time, Qt::LocalTime);
    if (local.isValid()) {
        return local.toMSecsSinceEpoch();
    }
    // A wall-clock time skipped by a daylight-saving change: apply the offset in force just
    // before it, which lands on the instant the clock shows after the change.
    const qint64 asUtc = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    const int offset = QDateTime::fromMSecsSinceEpoch(asUtc - 86400000, Qt::LocalTime).offsetFromUtc();
    return asUtc - qint64(offset) * 1000;
}

}  // namespace

DateTime DateTime::now() { return currentTime(); }

DateTime DateTime::fromMicrosecondsSinceEpoch(qint64 us) { return DateTime(us); }

DateTime DateTime::fromQDateTime(const QDateTime &dateTime) { return DateTime(dateTime.toMSecsSinceEpoch() * 1000); }

QString DateTime::toText() const { return _text(Qt::LocalTime); }

QString DateTime::toUtcText() const { return _text(Qt::UTC) + QLatin1Char('Z'); }

QString DateTime::_text(Qt::TimeSpec spec) const {
    // Every record written and every event printed carries a date-time, so this is written out
    // by hand instead of through QDateTime and a dozen small strings.
    constexpr qint64 kDayMs = 86'400'000;
    const qint64 ms = floorDiv(m_us, 1000);
    const int micros = int(m_us - ms * 1000);
    const qint64 offsetMs = spec == Qt::LocalTime ? qint64(localOffsetSeconds(ms)) * 1000 : 0;
    const qint64 wallMs = ms + offsetMs;
    const qint64 days = floorDiv(wallMs, kDayMs);
    const qint64 msOfDay = wallMs - days * kDayMs;
    const CivilDate date = civilFromDays(days);
    char text[48];
    char *end = text;
    // `width` digits of `value` (0 <= value < 10^width), leading zeros included.
    const auto digits = [&end](qint64 value, int width) {
        for (int place = width - 1; place >= 0; --place) {
            end[place] = char('0' + value % 10);
            value /= 10;
        }
        end += width;
    };
    if (date.year >= 0 && date.year <= 9999) {
        digits(date.year, 4);
    } else {
        // Other years carry a sign and six digits, as ISO 8601 extends them; microseconds since
        // 1970 in 64 bits reach no further than about 292,000 years either way.
        *end++ = date.year < 0 ? '-' : '+';
        digits(date.year < 0 ? -date.year : date.year, 6);
    }
    *end++ = '-';
    digits(date.month, 2);
    *end++ = '-';
    digits(date.day, 2);
    *end++ = 'T';
    digits(msOfDay / 3'600'000, 2);
    *end++ = ':';
    digits(msOfDay / 60'000 % 60, 2);
    *end++ = ':';
    digits(msOfDay / 1000 % 60, 2);
    *end++ = '.';
    digits(msOfDay % 1000, 3);
    if (micros != 0) {
        digits(micros, 3);
    }
    const int length = int(end - text);
    return QString::fromLatin1(text, length);
}

std::optional<DateTime> DateTime::tryParse(const QString &text) {
    // Extended or basic form; time after "T" or a space; "." or "," before the fraction;
    // "Z" or an offset, optionally after a space. Without a zone the text is local time.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]\d{6}|\d{4})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const auto number = [&](int group) { return match.captured(group).isEmpty() ? 0 : match.captured(group).toInt(); };
    const int year = number(1);
    // Six-digit years are kept within the range that microseconds since the epoch can hold.
    if (year < -200000 || year > 200000) {
        return std::nullopt;
    }
    const QDate date(qtYear(year), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    const QString fraction = (match.captured(7) + QStringLiteral("000000")).left(6);
    const qint64 fractionMicros = fraction.toLongLong();
    const qint64 wholeMicros = fractionMicros % 1000;
    const QTime timeWithMillis(time.hour(), time.minute(), time.second(), int(fractionMicros / 1000));

    qint64 ms = 0;
    if (match.captured(8).isEmpty()) {
        ms = localMilliseconds(date, timeWithMillis);
    } else {
        ms = QDateTime(date, timeWithMillis, Qt::UTC).toMSecsSinceEpoch();
        if (!match.captured(9).isEmpty()) {
            const int hours = number(10);
            const int minutes = number(11);
            if (hours > 23 || minutes > 59) {
                return std::nullopt;
            }
            const qint64 offsetMs = (qint64(hours) * 60 + minutes) * 60000;
            ms += match.captured(9) == QLatin1String("-") ? offsetMs : -offsetMs;
        }
    }
    return DateTime(ms * 1000 + wholeMicros);
}

DateTime DateTime::parse(const QString &text) {
    if (auto parsed = tryParse(text)) {
        return *parsed;
    }
    throw FormatError(QStringLiteral("Invalid date format %1").arg(text));
}

QDateTime DateTime::toQDateTime() const { return QDateTime::fromMSecsSinceEpoch(floorDiv(m_us, 1000), Qt::LocalTime); }

}  // namespace tavvel
