/*
 * Checks the wording of failures and the form of random ids. The error tests run tables of
 * functions that throw, catch the result and compare its text, first through the project's own
 * exception base and then through errorText(), which also accepts foreign exceptions and thrown
 * values that are not exceptions. The id tests draw repeatedly from each generator, match a
 * pattern and count distinct results, then sample raw hex for byte coverage. No test depends on
 * another.
 */
#include "domain/errors.h"
#include "domain/file_transfer_task.h"
#include "domain/group_conversation.h"
#include "domain/incoming_message.h"
#include "domain/random_hex.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace tavvel {
namespace {

TEST(ErrorsTest, TextsNameTheKindAndWhatReturnsTheText) {
    // message is the bare wording given to or built into the exception; text is what users see,
    // with a prefix for some kinds and none for others, such as the rejected transfer.
    struct Case {
        std::function<void()> raise;
        const char *message;
        const char *text;
    } cases[] = {
        {[] { throw StateError(QStringLiteral("Local identity is not ready yet.")); },
         "Local identity is not ready yet.", "Bad state: Local identity is not ready yet."},
        {[] { throw FormatError(QStringLiteral("Request body is too large.")); }, "Request body is too large.",
         "FormatException: Request body is too large."},
        {[] { throw SocketError(QStringLiteral("Connection refused")); }, "Connection refused",
         "SocketException: Connection refused"},
        {[] {
             // The status and URL passed here do not appear in the expected text; the 500 shown
             // there comes from the message itself.
             throw HttpError(QStringLiteral("Message failed with HTTP 500: x"), 500,
                             QStringLiteral("http://h:1/message"));
         },
         "Message failed with HTTP 500: x", "HttpException: Message failed with HTTP 500: x"},
        {[] { throw TimeoutError(QStringLiteral("Loading settings timed out after 8 seconds.")); },
         "Loading settings timed out after 8 seconds.",
         "TimeoutException: Loading settings timed out after 8 seconds."},
        {[] { throw FileSystemError(QStringLiteral("Cannot open file"), QStringLiteral("/tmp/ä.txt")); },
         "Cannot open file", "FileSystemException: Cannot open file, path = '/tmp/ä.txt'"},
        {[] { throw FileTransferRejectedException(); }, "The receiver rejected the file.",
         "The receiver rejected the file."},
        {[] { throw RemoteRoomEmptyException(); }, "Remote room is waiting for another device.",
         "Remote room is waiting for another device."},
    };
    for (const auto &c : cases) {
        // Catching by reference to the base keeps the real type, so text() can still add the
        // prefix or the path. It also proves that each kind in the table derives from TavvelError.
        try {
            c.raise();
            // The checks stand in the handler, so without this line a function that threw nothing
            // would pass unnoticed.
            ADD_FAILURE() << "nothing thrown for " << c.message;
        } catch (const TavvelError &error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
            EXPECT_EQ(error.text(), QString::fromUtf8(c.text));
            // what() must carry the full text, prefix included, as UTF-8: the ä in the path is two
            // bytes here and one character in the QString above.
            EXPECT_STREQ(error.what(), c.text);
        }
    }
    // Status, URL and path stay readable as separate values, so callers need not take them out of
    // the text.
    const HttpError http(QStringLiteral("m"), 404, QStringLiteral("http://h:1/x"));
    EXPECT_EQ(http.statusCode(), 404);
    EXPECT_EQ(http.url(), QStringLiteral("http://h:1/x"));
    EXPECT_EQ(FileSystemError(QStringLiteral("m"), QStringLiteral("/p")).path(), QStringLiteral("/p"));
}

// One text for a failure wherever it is shown: screens, status lines, the headless peer, and
// peers told why their request failed.
TEST(ErrorsTest, ErrorTextOfEveryKindOfFailure) {
    // Text from a standard exception is read as UTF-8, as the ü shows. A thrown int or QString
    // yields the fixed fallback, even though the QString has content that could have been shown.
    struct Case {
        const char *name;
        std::function<void()> raise;
        const char *text;
    } cases[] = {
        {"state", [] { throw StateError(QStringLiteral("Local identity is not ready yet.")); },
         "Bad state: Local identity is not ready yet."},
        {"format", [] { throw FormatError(QStringLiteral("Request body is too large.")); },
         "FormatException: Request body is too large."},
        {"socket", [] { throw SocketError(QStringLiteral("Connection refused")); },
         "SocketException: Connection refused"},
        {"http", [] { throw HttpError(QStringLiteral("HTTP 500: x"), 500, QStringLiteral("http://h:1/message")); },
         "HttpException: HTTP 500: x"},
        {"timeout", [] { throw TimeoutError(QStringLiteral("Loading settings did not finish within 8 seconds.")); },
         "TimeoutException: Loading settings did not finish within 8 seconds."},
        {"file system", [] { throw FileSystemError(QStringLiteral("Cannot open file"), QStringLiteral("/tmp/ä.txt")); },
         "FileSystemException: Cannot open file, path = '/tmp/ä.txt'"},
        {"rejected", [] { throw FileTransferRejectedException(); }, "The receiver rejected the file."},
        {"room empty", [] { throw RemoteRoomEmptyException(); }, "Remote room is waiting for another device."},
        {"own device", [] { throw OwnDeviceError(); },
         "That address is this device itself; connect to another device."},
        {"plain message", [] { throw TavvelError(QStringLiteral("Nothing to send.")); }, "Nothing to send."},
        {"standard", [] { throw std::runtime_error("disk is full: ü"); }, "disk is full: ü"},
        {"standard library", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
        {"not an exception", [] { throw 42; }, "Unknown error."},
        {"a text", [] { throw QStringLiteral("text"); }, "Unknown error."},
    };
    for (const auto &c : cases) {
        // Holds the exception after its handler has ended, so that it can be passed to errorText()
        // and then thrown again.
        std::exception_ptr caught;
        try {
            c.raise();
        } catch (...) {
            caught = std::current_exception();
        }
        // Must stop the test when nothing was caught, since rethrowing a null exception_ptr is
        // undefined.
        ASSERT_TRUE(caught) << c.name;
        EXPECT_EQ(errorText(caught), QString::fromUtf8(c.text)) << c.name;
        // Throwing again is how the test gets a reference of type std::exception. That overload
        // sees only the base type, yet must find the same prefix and path. The int and the QString
        // end in the empty handler, because they have no such reference to check.
        try {
            std::rethrow_exception(caught);
        } catch (const std::exception &error) {
            EXPECT_EQ(errorText(error), QString::fromUtf8(c.text)) << c.name;  // the same, held by reference
        } catch (...) {
        }
    }
}

TEST(RandomIdsTest, IdsAreLowercaseHexOfTheRightLengthAndDiffer) {
    // The argument of randomHex() counts bytes, and each byte gives two digits: 3 gives 6. The 16
    // digits of a message id therefore match 8 bytes, and the 24 of a transfer id match 12.
    struct Case {
        const char *name;
        std::function<QString()> make;
        QString pattern;
    } cases[] = {
        {"randomHex(1)", [] { return randomHex(1); }, QStringLiteral("^[0-9a-f]{2}$")},
        {"randomHex(3)", [] { return randomHex(3); }, QStringLiteral("^[0-9a-f]{6}$")},
        {"message", &IncomingMessage::newId, QStringLiteral("^[0-9a-f]{16}$")},
        {"transfer", &FileTransferTask::newId, QStringLiteral("^[0-9a-f]{24}$")},
        {"group", &GroupConversation::newId, QStringLiteral("^group-[0-9a-f]{16}$")},
    };
    for (const auto &c : cases) {
        // Anchored at both ends, so an extra digit fails instead of matching as part of a longer
        // id.
        const QRegularExpression pattern(c.pattern);
        QSet<QString> seen;
        // With 50 draws, more than 49 distinct values means no repeat at all. A single byte gives
        // about 45 distinct values on average, so its bound of 10 leaves wide room for chance.
        for (int i = 0; i < 50; ++i) {
            const QString id = c.make();
            EXPECT_TRUE(pattern.match(id).hasMatch()) << c.name << " " << id.toStdString();
            seen.insert(id);
        }
        // One-byte ids may repeat by chance; longer ones never in practice.
        EXPECT_GT(seen.size(), QString::fromLatin1(c.name) == QLatin1String("randomHex(1)") ? 10 : 49) << c.name;
    }
    // Six characters of "group-" plus 16 digits.
    EXPECT_EQ(GroupConversation::newId().size(), 22);
    // Zero bytes is a valid request and gives an empty text.
    EXPECT_EQ(randomHex(0), QString());
}

TEST(RandomIdsTest, EveryByteValueAppearsWithTwoDigits) {
    // 4000 random bytes miss one of 256 values with probability about 256 * e^-15.6.
    const QString hex = randomHex(4000);
    // The pairs below line up with bytes only if each byte took exactly two digits.
    ASSERT_EQ(hex.size(), 8000);
    QSet<QString> values;
    // Steps of two stay on byte boundaries; steps of one would also pair the last digit of a byte
    // with the first of the next.
    for (int i = 0; i < hex.size(); i += 2) {
        values.insert(hex.mid(i, 2));
    }
    EXPECT_EQ(values.size(), 256);
    // A byte below 16 must keep its leading zero: 5 is "05", not "5".
    EXPECT_TRUE(values.contains(QStringLiteral("05")));
    EXPECT_TRUE(values.contains(QStringLiteral("00")));
    EXPECT_TRUE(values.contains(QStringLiteral("ff")));
}

}  // namespace
}  // namespace tavvel
