/*
 * Checks a time value that is held as microseconds since the Unix epoch and read or written as ISO
 * text in the local zone. The tests build values from known counts around one shared base instant
 * and compare exact text or exact counts. Where text is involved, a guard first fixes the zone,
 * because the same count gives different text elsewhere. Writing and reading are tested apart
 * against literal tables, then together as a round trip over a year.
 */
#include "domain/clock.h"
#include "domain/date_time.h"
#include "domain/errors.h"
#include "zone_guard.h"

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <ctime>

namespace tavvel {
namespace {

constexpr qint64 kSecond = 1000000;
// 2024-03-05T06:07:08 UTC
constexpr qint64 kBase = 1709618828LL * kSecond;

TEST(DateTimeTest, WritesLocalTextWithMillisecondsAndMicrosecondsOnlyWhenPresent) {
    // The expected texts are UTC wall clock, so the zone must be fixed before toText() runs.
    ZoneGuard zone("UTC");
    // The fraction has three digits when the count is a whole millisecond and six otherwise:
    // 123000 gives .123, but 7 gives .000007. Counts below zero must round down, so -1 is the last
    // microsecond of 1969. Years outside 0000 to 9999 take a sign and six digits.
    struct Case {
        qint64 us;
        const char *text;
    } cases[] = {
        {kBase, "2024-03-05T06:07:08.000"},
        {kBase + 123000, "2024-03-05T06:07:08.123"},
        {kBase + 123456, "2024-03-05T06:07:08.123456"},
        {kBase + 7, "2024-03-05T06:07:08.000007"},
        {0, "1970-01-01T00:00:00.000"},
        {-1, "1969-12-31T23:59:59.999999"},
        {951782400LL * kSecond, "2000-02-29T00:00:00.000"},
        {253402300799999999LL, "9999-12-31T23:59:59.999999"},
        {253402300800000000LL, "+010000-01-01T00:00:00.000"},
        {-62135596800000000LL, "0001-01-01T00:00:00.000"},
        {-62162035200000000LL, "0000-03-01T00:00:00.000"},
        {-62198755200000000LL, "-000001-01-01T00:00:00.000"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(c.us).toText(), QString::fromLatin1(c.text)) << c.us;
    }
}

TEST(DateTimeTest, WritesTheWallClockOfTheLocalZone) {
    ZoneGuard zone("Asia/Kolkata");  // +05:30, no daylight saving
    // 06:07:08 UTC plus 5 h 30 min is 11:37:08, so both hour and minute must shift.
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(kBase + 5).toText(), QStringLiteral("2024-03-05T11:37:08.000005"));
}

TEST(DateTimeTest, ReadsTheCommonIsoForms) {
    ZoneGuard zone("Asia/Kolkata");
    // 19,800 seconds; kSecond is 64-bit, which keeps the product of 19,800,000,000 from
    // overflowing an int.
    const qint64 offset = (5 * 3600 + 30 * 60) * kSecond;
    // Fraction digits count as decimals, so .5 is 500000 microseconds, not 5. Missing parts are
    // zero: a bare date is local midnight, 11:37:08 before kBase. An explicit suffix overrides the
    // local zone, so 08:07:08+02:00 is 06:07:08 UTC.
    struct Case {
        const char *text;
        qint64 us;
    } cases[] = {
        {"2024-03-05T11:37:08.000", kBase},
        {"2024-03-05T11:37:08.123456", kBase + 123456},
        {"2024-03-05 11:37:08.5", kBase + 500000},
        {"2024-03-05T11:37:08,25", kBase + 250000},
        {"2024-03-05T11:37:08.1234567", kBase + 123456},  // beyond microseconds is dropped
        {"2024-03-05T11:37:08", kBase},
        {"2024-03-05T11:37", kBase - 8 * kSecond},
        {"20240305T113708", kBase},
        {"2024-03-05", kBase - (11 * 3600 + 37 * 60 + 8) * kSecond},
        {"2024-03-05T06:07:08Z", kBase},
        {"2024-03-05T06:07:08.000001z", kBase + 1},
        {"2024-03-05 06:07:08 Z", kBase},
        {"2024-03-05T06:07:08+00:00", kBase},
        {"2024-03-05T08:07:08+02:00", kBase},
        {"2024-03-05T01:07:08-0500", kBase},
        {"2024-03-05T11:37:08+05:30", kBase},
        {"2024-03-05T06:07:08.000+00", kBase},
        {"2024-03-05T06:07:08.000", kBase - offset},  // no zone: local wall clock
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DateTime::parse(QString::fromLatin1(c.text)).microsecondsSinceEpoch(), c.us) << c.text;
    }
}

TEST(DateTimeTest, RejectsTextThatIsNotADateTime) {
    // Mostly near misses: 30 February must not roll over into March, nor 24:00 into the next day,
    // and a leading space is not trimmed.
    const char *cases[] = {
        "",
        "yesterday",
        "2024-13-01T00:00:00",
        "2024-02-30T00:00:00",
        "2024-03-05T24:00:00",
        "2024-03-05T10:60:00",
        "2024-03-05T10:00:61",
        "2024-03-05T10:00:00.",
        "2024-03-05T10:00:00+25:00",
        "2024-03-05X10:00:00",
        " 2024-03-05T10:00:00",
        "2024-3-5",
        "2024-03-05T10:00:00 CET",
    };
    for (const char *text : cases) {
        EXPECT_THROW(DateTime::parse(QString::fromLatin1(text)), FormatError) << text;
        // Both entry points must refuse the same text, one by throwing and the other by returning
        // no value.
        EXPECT_FALSE(DateTime::tryParse(QString::fromLatin1(text)).has_value()) << text;
    }
}

TEST(DateTimeTest, TextRoundTripIsExactToTheMicrosecondInZonesWithDaylightSaving) {
    // Lord Howe moves its clocks by half an hour, so an offset change of a whole hour cannot be
    // assumed.
    for (const char *name : {"UTC", "Europe/Berlin", "America/Los_Angeles", "Australia/Lord_Howe"}) {
        ZoneGuard zone(name);
        // Steps of 1 h 17 min 3.000001 s cover a year, both sides of each change and all
        // millisecond/microsecond shapes; the repeated hour of autumn is ambiguous without a
        // zone suffix and is skipped.
        for (qint64 us = kBase; us < kBase + 366LL * 86400 * kSecond; us += 4623000001LL + (us % 997)) {
            const DateTime value = DateTime::fromMicrosecondsSinceEpoch(us);
            const DateTime hourLater = value.addSeconds(3600);
            const DateTime hourEarlier = value.addSeconds(-3600);
            // Berlin goes back at 01:00 UTC on 27 October 2024, so instants from 00:00 up to 02:00
            // UTC are skipped: exactly those whose local time, 02:00 to 03:00, occurs twice.
            if (hourLater.toQDateTime().offsetFromUtc() != value.toQDateTime().offsetFromUtc() ||
                hourEarlier.toQDateTime().offsetFromUtc() != value.toQDateTime().offsetFromUtc()) {
                continue;
            }
            ASSERT_EQ(DateTime::parse(value.toText()), value) << name << " " << value.toText().toStdString();
        }
    }
}

TEST(DateTimeTest, ArithmeticAndQtConversionKeepTheInstant) {
    const DateTime value = DateTime::fromMicrosecondsSinceEpoch(kBase + 123456);
    EXPECT_EQ(value.addMicroseconds(544).microsecondsSinceEpoch(), kBase + 124000);
    EXPECT_EQ(value.addSeconds(-2).microsecondsSinceEpoch(), kBase + 123456 - 2 * kSecond);
    EXPECT_EQ(value.toQDateTime().toMSecsSinceEpoch(), kBase / 1000 + 123);
    // QDateTime holds milliseconds, so the trip through it drops the last 456 microseconds.
    EXPECT_EQ(DateTime::fromQDateTime(value.toQDateTime()).microsecondsSinceEpoch(), kBase + 123000);
    EXPECT_LT(value, value.addMicroseconds(1));
}

TEST(DateTimeTest, NowFollowsTheReplaceableClock) {
    const DateTime fixed = DateTime::fromMicrosecondsSinceEpoch(kBase + 42);
    setClockForTesting([fixed] { return fixed; });
    EXPECT_EQ(DateTime::now(), fixed);
    // An empty function brings the system clock back. The check above is an EXPECT, so this line
    // runs even when it fails and the fixed time does not leak into later tests.
    setClockForTesting({});
    const DateTime real = DateTime::now();
    EXPECT_GT(real.microsecondsSinceEpoch(), kBase);  // the system clock is past 2024
}

}  // namespace
}  // namespace tavvel
