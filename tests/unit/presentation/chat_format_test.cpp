// The texts and small decisions of chat bubbles and media players: sizes, durations, message
// times, link targets, bubble widths and the seek bar.
#include "presentation/chat_message_list.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace tavvel {
namespace {

TEST(ChatFormatTest, ByteSizes) {
    // The unit is chosen from the exact size and the number is rounded afterwards. That is why
    // 1048575 bytes, about 1023.999 KB, appears as 1024.0 KB and not as 1.0 MB. Plain bytes have
    // no decimal, and GB is the largest unit, so 1536 GB is not turned into anything bigger.
    const struct {
        qint64 bytes;
        const char *text;
    } cases[] = {
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1280, "1.3 KB"},  // 1.25 rounds up
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},  // below 1024 KB before rounding
        {1048576, "1.0 MB"},
        {5 * 1048576 + 104858, "5.1 MB"},
        {1073741824, "1.0 GB"},
        {1536LL * 1073741824, "1536.0 GB"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(_formatBytes(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
    }
}

TEST(ChatFormatTest, Durations) {
    // Part seconds are dropped, not rounded: 999 ms is still 0:00. Hours appear from 3600000 ms
    // on, and the minutes then get two digits: 3723000 ms is 1 hour, 2 minutes and 3 seconds, or
    // 1:02:03. A negative time counts as zero.
    const struct {
        qint64 ms;
        const char *text;
    } cases[] = {
        {0, "0:00"},          {999, "0:00"},        {7000, "0:07"},
        {75000, "1:15"},      {750000, "12:30"},    {3599999, "59:59"},
        {3600000, "1:00:00"}, {3723000, "1:02:03"}, {36000000 + 61000, "10:01:01"},
        {-5000, "0:00"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(_formatDuration(c.ms), QString::fromLatin1(c.text)) << c.ms;
    }
}

TEST(ChatFormatTest, MessageTimeIsTheLocalHourAndMinute) {
    const struct {
        int hour, minute, second;
        const char *text;
    } cases[] = {{9, 5, 0, "09:05"}, {0, 0, 59, "00:00"}, {23, 59, 59, "23:59"}, {12, 30, 1, "12:30"}};
    for (const auto &c : cases) {
        // The time is built in the local zone and must be shown in it, so the result does not
        // depend on where the test runs.
        const QDateTime local(QDate(2024, 3, 14), QTime(c.hour, c.minute, c.second), Qt::LocalTime);
        // The extra microseconds, like the seconds in the table, must be cut off without moving
        // the minute: 00:00:59 stays 00:00.
        const DateTime time = DateTime::fromQDateTime(local).addMicroseconds(123);
        EXPECT_EQ(_formatMessageTime(time), QString::fromLatin1(c.text));
    }
}

TEST(ChatFormatTest, LinkTargets) {
    // Outer white space is trimmed and text without a scheme gets https. White space inside the
    // text means it is not a link.
    const struct {
        const char *text;
        const char *uri;  // nullptr: no URI
    } cases[] = {
        {"example.com/path?q=1", "https://example.com/path?q=1"},
        {"  example.com  ", "https://example.com"},
        {"https://example.com/a", "https://example.com/a"},
        {"http://192.168.1.5:8080/", "http://192.168.1.5:8080/"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"localhost:3000", "localhost:3000"},  // letters and a colon read as a scheme
        {"zh.wikipedia.org/wiki/中文", "https://zh.wikipedia.org/wiki/中文"},
        {"", nullptr},
        {"   \t ", nullptr},
        {"two words", nullptr},
        {"http://a b.com", nullptr},
    };
    for (const auto &c : cases) {
        const std::optional<QUrl> uri = _linkUri(QString::fromUtf8(c.text));
        if (!c.uri) {
            EXPECT_FALSE(uri.has_value()) << c.text << " -> " << uri->toString().toStdString();
        } else {
            ASSERT_TRUE(uri.has_value()) << c.text;
            EXPECT_EQ(uri->toString(), QString::fromUtf8(c.uri)) << c.text;
        }
    }
}

TEST(ChatFormatTest, BubbleWidthsAndMediaControls) {
    // From 520 on the width is fixed at 460 for messages and 440 for transfers. Below that it is a
    // share of the space: 300 gives 258 at 86 percent and 270 at 90 percent.
    const struct {
        qreal available;
        qreal message, transfer;
    } widths[] = {{1000, 460, 440}, {520, 460, 440}, {519, 519 * 0.86, 519 * 0.90}, {300, 258, 270}};
    for (const auto &w : widths) {
        EXPECT_DOUBLE_EQ(_bubbleMaxWidth(w.available, false), w.message) << w.available;
        EXPECT_DOUBLE_EQ(_bubbleMaxWidth(w.available, true), w.transfer) << w.available;
    }

    ChatFormat format;
    // A duration of 0 gives a maximum of 1, so the bar's range is not empty. The position is
    // limited to the duration in both the bar and the text: 90000 of 75000 reads 1:15.
    const struct {
        qint64 position, duration;
        qint64 maximum, value;
        const char *readout;
    } players[] = {
        {0, 75000, 75000, 0, "0:00 / 1:15"},
        {75000, 75000, 75000, 75000, "1:15 / 1:15"},
        {0, 0, 1, 0, "0:00 / 0:00"},                  // a player that reports no duration
        {90000, 75000, 75000, 75000, "1:15 / 1:15"},  // a position beyond the end
        {1234, 3723000, 3723000, 1234, "0:01 / 1:02:03"},
    };
    for (const auto &p : players) {
        EXPECT_EQ(format.sliderMaximum(p.duration), p.maximum);
        EXPECT_EQ(format.sliderValue(p.position, p.duration), p.value);
        EXPECT_EQ(format.mediaReadout(p.position, p.duration), QString::fromLatin1(p.readout));
    }
    EXPECT_DOUBLE_EQ(format.videoAspectRatio(0, 0), 16.0 / 9.0);
    // Either side being zero selects the 16:9 shape, since 640 / 0 gives no usable ratio.
    EXPECT_DOUBLE_EQ(format.videoAspectRatio(640, 0), 16.0 / 9.0);
    EXPECT_DOUBLE_EQ(format.videoAspectRatio(640, 480), 4.0 / 3.0);
    EXPECT_TRUE(format.isBlank(QStringLiteral(" \t\n ")));
    EXPECT_FALSE(format.isBlank(QStringLiteral(" a ")));
}

}  // namespace
}  // namespace tavvel
