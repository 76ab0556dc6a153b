// The chat timeline in the real window, offscreen, over real controllers on loopback: bubbles,
// runs and labels, transfer decisions and open actions, message actions, media and images.
#include "app_window_test_support.h"
#include "dashboard_test_support.h"
#include "domain/errors.h"
#include "transfer_app_controller_test_access.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QStandardPaths>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <list>

namespace tavvel {
namespace {

using test::AppWindowTest;
using test::clickItem;
using test::ControllerUnderTest;
using test::findItem;
using test::History;
using test::makeDevice;
using test::makeMessage;
using test::makeTransfer;
using test::pressKey;
using test::runCoro;
using test::settleWindow;
using test::spinFor;
using test::waitUntil;

// Ceiling for the waits that depend on loopback traffic, media decoding or a bubble being built.
// The waits report whether their condition came true, so running into this limit fails the test;
// it is not a fixed pause.
constexpr auto kLong = std::chrono::seconds(30);

// Builds a message of device "d1" whose place in time is set by `second`. Tests list their
// messages newest first themselves, so `second` has to fall from one entry to the next to agree
// with that order.
IncomingMessage messageAt(const QString &id, int second, bool outbound = false, MessageKind kind = MessageKind::text,
                          const QString &content = QString()) {
    // Empty content is replaced by "Message <id>", so "in1" reads "Message in1". A test that wants
    // a blank message has to pass spaces, which are not empty and stay as they are.
    IncomingMessage m = makeMessage(id, QStringLiteral("d1"), std::nullopt,
                                    content.isEmpty() ? QStringLiteral("Message ") + id : content);
    // The offset of 1000 seconds keeps every stamp in the past for values below 1000: second 4
    // lies 996 seconds ago and second 1 lies 999 seconds ago, so the higher number is the newer
    // message.
    m.receivedAt = DateTime::now().addSeconds(second - 1000);
    m.isOutbound = outbound;
    m.kind = kind;
    return m;
}

// Remembers what it was asked to open; fails every request while `succeeds` is false.
class SwitchableLauncher : public Launcher {
public:
    // The URL is recorded before the answer is given, so refused requests count in `opened` too. A
    // test that switches `succeeds` off and later compares the list has to clear it in between or
    // expect the extra entries.
    bool open(const QUrl &url) override {
        opened.append(url);
        return succeeds;
    }
    QList<QUrl> opened;
    // Changes the answer alone; recording goes on either way.
    bool succeeds = true;
};

// Shared ground of the timeline tests. Controllers come from controller(), the window is opened
// over one of them, and everything on screen is then found by its object name. What the window
// copies or opens ends up in the fixture's clipboard and launcher, where a test can read it back.
class ChatMessageListTest : public AppWindowTest {
protected:
    // The height is fixed at 760 and the width is the caller's choice. Tests that need another
    // height or another language call openWindow themselves or resize afterwards, and still pass
    // the same clipboard and launcher.
    void open(ControllerUnderTest &app, int width = 1180) {
        openWindow(*app.controller, {clipboard, launcher}, QSize(width, 760));
    }

    // Call this after changing controller, dashboard or window state and before looking items up,
    // so that the checks see the updated scene and not the one from before the change.
    void settle() const { settleWindow(window()); }

    // A shown item with that name, inside `within` when given.
    QQuickItem *item(const QString &name, QQuickItem *within = nullptr) const {
        // A null `within` means the whole window, so passing on a bubble that was not found widens
        // the search instead of ending it. A null result means nothing shown has that name, which
        // is what the absence checks rely on.
        return findItem(within ? within : window()->contentItem(), name);
    }
    // Finds a whole row, named "messageBubble_<id>" or "transferBubble_<id>". The frame drawn
    // inside the row is a separate child called "bubble", and the width and side checks measure
    // that child.
    QQuickItem *bubble(const QString &name) const { return item(name); }
    bool shownIn(QQuickItem *within, const char *name) const { return item(QString::fromLatin1(name), within); }
    // A missing item yields a marker text such as "<missing senderLabel>" in place of a null
    // access. It matches none of the expected texts, so the comparison fails and its message names
    // the item that was absent.
    QString textIn(QQuickItem *within, const char *name) const {
        QQuickItem *found = item(QString::fromLatin1(name), within);
        return found ? found->property("text").toString() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }
    // An empty string stands for no notice on screen, so comparing with an expected sentence fails
    // plainly when none was raised.
    QString notice() const {
        QQuickItem *found = item(QStringLiteral("noticeText"));
        return found ? found->property("text").toString() : QString();
    }

    // Settles after the click, so callers can read the notice, the launcher or the changed bubble
    // on the very next line.
    void click(QQuickItem *target) const {
        clickItem(window(), target);
        settle();
    }
    void clickIn(QQuickItem *within, const char *name) const { click(item(QString::fromLatin1(name), within)); }

    // A started controller that outlives the window.
    ControllerUnderTest &controller(const History &history = {}) {
        // Built in place at the end of the list. The returned reference stays good when a test
        // asks for a second controller, as the tests with a sender and a receiver do.
        ControllerUnderTest &made = controllers.emplace_back(history);
        made.start();
        return made;
    }

    // A list and not a vector: growing a vector may move its elements, which would break the
    // references that controller() has already handed out.
    std::list<ControllerUnderTest> controllers;
    // Held through a shared pointer, so the test keeps its own handle on the very object the
    // window writes to. The launcher below works the same way.
    std::shared_ptr<test::RecordingClipboard> clipboard = std::make_shared<test::RecordingClipboard>();
    std::shared_ptr<SwitchableLauncher> launcher = std::make_shared<SwitchableLauncher>();
};

TEST_F(ChatMessageListTest, AnEmptyConversationShowsThePlaceholderOnly) {
    ControllerUnderTest &app = controller();
    open(app);
    EXPECT_TRUE(item(QStringLiteral("emptyMessagesState")));
    EXPECT_EQ(textIn(nullptr, "noMessagesText"), QStringLiteral("No messages yet"));
    // The bubble list must be absent, not just empty, so the placeholder does not share the space
    // with a list of no rows.
    EXPECT_FALSE(item(QStringLiteral("messageBubbleList")));
}

TEST_F(ChatMessageListTest, RunsCarryOneLabelAndBubblesSitOnTheirSendersSide) {
    History history;
    // Newest first, as the controller keeps them: three from the peer, then one reply.
    const QString longText = QStringLiteral("A long line that wraps. ").repeated(12).trimmed();
    // "in1" to "in3" form one run of a single sender and "out" starts a second one. That gives
    // every case of the table below: the first row, rows inside a run, and a change of sender.
    history.messages = {messageAt(QStringLiteral("out"), 4, true), messageAt(QStringLiteral("in3"), 3),
                        messageAt(QStringLiteral("in2"), 2, false, MessageKind::text, longText),
                        messageAt(QStringLiteral("in1"), 1)};
    ControllerUnderTest &app = controller(history);
    open(app, 1180);
    ASSERT_TRUE(waitUntil([&] { return bubble(QStringLiteral("messageBubble_in1")) != nullptr; }, kLong));
    screenshot(QStringLiteral("chat-runs-desktop"));

    // Expected look, oldest row first. A label stands on the first bubble of a run only. The gap
    // above is 0 at the very top, 4 inside a run and 12 where the sender changes, so "out" carries
    // both a label and the wide gap.
    const struct {
        const char *id;
        bool label;
        const char *labelText;
        int gap;
        bool right;
    } rows[] = {{"in1", true, "From Peer d1", 0, false},
                {"in2", false, "", 4, false},
                {"in3", false, "", 4, false},
                {"out", true, "To Peer d1", 12, true}};
    for (const auto &r : rows) {
        QQuickItem *row = bubble(QStringLiteral("messageBubble_") + QLatin1String(r.id));
        ASSERT_NE(row, nullptr) << r.id;
        EXPECT_EQ(shownIn(row, "senderLabel"), r.label) << r.id;
        if (r.label) {
            EXPECT_EQ(textIn(row, "senderLabel"), QString::fromLatin1(r.labelText));
        }
        EXPECT_EQ(row->property("gapAbove").toInt(), r.gap) << r.id;
        QQuickItem *frame = item(QStringLiteral("bubble"), row);
        ASSERT_NE(frame, nullptr);
        // An outbound frame must end exactly at the row's right edge, and an inbound one must
        // start at 0. Checking the edge and not just x keeps this valid for frames of any width.
        if (r.right) {
            EXPECT_DOUBLE_EQ(frame->x() + frame->width(), row->width()) << r.id;
        } else {
            EXPECT_DOUBLE_EQ(frame->x(), 0) << r.id;
        }
        EXPECT_LE(frame->width(), 460) << r.id;
    }
    EXPECT_EQ(textIn(bubble(QStringLiteral("messageBubble_in1")), "messageText"), QStringLiteral("Message in1"));
    // The long text is held to 460 in a wide row.
    EXPECT_DOUBLE_EQ(item(QStringLiteral("bubble"), bubble(QStringLiteral("messageBubble_in2")))->width(), 460);
    // Newest lowest: each older bubble stands above the newer one.
    const auto sceneY = [&](const char *id) {
        // Rows are compared in scene coordinates, where a larger y is lower on the screen, so the
        // result does not depend on how the list lays out its content.
        return bubble(QStringLiteral("messageBubble_") + QLatin1String(id))->mapToScene(QPointF()).y();
    };
    EXPECT_LT(sceneY("in1"), sceneY("in2"));
    EXPECT_LT(sceneY("in3"), sceneY("out"));

    // On the phone, in a row narrower than 520, to 86 % of the row.
    window()->resize(400, 760);
    // The device is recorded before selectDevice names it, because the phone layout is reached
    // here by choosing a conversation.
    TransferAppControllerTestAccess::rememberDevice(*app.controller,
                                                    makeDevice(QStringLiteral("d1"), QStringLiteral("Peer d1")));
    settle();
    dashboard().selectDevice(QStringLiteral("d1"));
    QQuickItem *row = nullptr;
    // The row is looked up again on each pass. Pointers found in the wide layout are not carried
    // over, as the resize may have replaced those items.
    ASSERT_TRUE(waitUntil(
        [&] {
            settle();
            return (row = bubble(QStringLiteral("messageBubble_in2"))) != nullptr;
        },
        kLong));
    // Confirms the precondition of the next check: the share of 86 % applies to rows narrower than
    // 520. A row of 360, for example, gives a frame of 309.6.
    ASSERT_LT(row->width(), 520);
    EXPECT_NEAR(item(QStringLiteral("bubble"), row)->width(), 0.86 * row->width(), 0.01);
    screenshot(QStringLiteral("chat-runs-phone"));
}

TEST_F(ChatMessageListTest, TransferBubblesOfferWhatTheirStateAllows) {
    ControllerUnderTest &app = controller();
    open(app, 1180);
    test::TempDir files;
    const QString inbox = files.filePath(QStringLiteral("inbox"));
    // The file goes into a folder of its own, so the end of the test can remove first the file and
    // then the folder and see a different notice for each.
    const QString received = files.write(QStringLiteral("inbox/report.pdf"), QByteArray(2048, 'x'));

    // Records one transfer in the controller while the window is already open, so the bubbles have
    // to appear through live updates. A completed transfer counts all its bytes as moved and any
    // other none; only a failed one gets an error text.
    const auto task = [&](const char *id, FileTransferDirection direction, FileTransferStatus status,
                          std::optional<QString> path, qint64 total) {
        FileTransferTask t = makeTransfer(QString::fromLatin1(id), QStringLiteral("d1"), std::nullopt, status);
        t.direction = direction;
        t.localPath = path;
        t.totalBytes = total;
        t.transferredBytes = status == FileTransferStatus::completed ? total : 0;
        if (status == FileTransferStatus::failed) {
            t.errorMessage = QStringLiteral("Peer went away");
        }
        TransferAppControllerTestAccess::rememberTransfer(*app.controller, t);
    };
    task("offerIn", FileTransferDirection::receive, FileTransferStatus::awaitingDecision, {}, 1024);
    task("offerOut", FileTransferDirection::send, FileTransferStatus::awaitingDecision, {}, 1024);
    task("waiting", FileTransferDirection::send, FileTransferStatus::waitingForReceiver, {}, 0);
    task("doneHere", FileTransferDirection::receive, FileTransferStatus::completed, received, 2048);
    task("doneNoPath", FileTransferDirection::send, FileTransferStatus::completed, {}, 1023);
    task("broken", FileTransferDirection::receive, FileTransferStatus::failed, {}, 10);
    settle();
    ASSERT_TRUE(waitUntil([&] { return bubble(QStringLiteral("transferBubble_broken")) != nullptr; }, kLong));
    screenshot(QStringLiteral("chat-transfers"));

    // Decision buttons belong to an offer being received, never to one being sent. Open actions
    // need a completed transfer with a local path, which "doneNoPath" lacks. The sizes sit on the
    // unit boundary: 1023 stays "1023 B" and 1024 becomes "1.0 KB".
    const struct {
        const char *id;
        const char *status;
        bool decide, open, progress, indeterminate, error;
    } rows[] = {
        {"offerIn", "Needs approval · 1.0 KB", true, false, false, false, false},
        {"offerOut", "Needs approval · 1.0 KB", false, false, false, false, false},
        {"waiting", "Waiting · 0 B", false, false, true, true, false},
        {"doneHere", "Completed · 2.0 KB", false, true, false, false, false},
        {"doneNoPath", "Completed · 1023 B", false, false, false, false, false},
        {"broken", "Failed · 10 B", false, false, false, false, true},
    };
    for (const auto &r : rows) {
        QQuickItem *row = bubble(QStringLiteral("transferBubble_") + QLatin1String(r.id));
        ASSERT_NE(row, nullptr) << r.id;
        EXPECT_EQ(textIn(row, "transferStatusLine"), QString::fromUtf8(r.status)) << r.id;
        EXPECT_EQ(shownIn(row, "acceptTransferButton"), r.decide) << r.id;
        EXPECT_EQ(shownIn(row, "rejectTransferButton"), r.decide) << r.id;
        EXPECT_EQ(shownIn(row, "openFileButton"), r.open) << r.id;
        EXPECT_EQ(shownIn(row, "showInFolderButton"), r.open) << r.id;
        EXPECT_EQ(shownIn(row, "transferProgress"), r.progress) << r.id;
        if (r.progress) {
            // The waiting transfer has a total of 0 bytes, so no fraction can be worked out and
            // the bar has to be the indeterminate kind.
            EXPECT_EQ(item(QStringLiteral("transferProgress"), row)->property("indeterminate").toBool(),
                      r.indeterminate);
        }
        EXPECT_EQ(shownIn(row, "transferError"), r.error) << r.id;
        // Transfer bubbles have a lower limit, 440, than the 460 of message bubbles.
        EXPECT_LE(item(QStringLiteral("bubble"), row)->width(), 440) << r.id;
    }
    EXPECT_EQ(textIn(bubble(QStringLiteral("transferBubble_broken")), "transferError"),
              QStringLiteral("Peer went away"));

    // Open file and Show in folder hand file URLs to the launcher.
    QQuickItem *done = bubble(QStringLiteral("transferBubble_doneHere"));
    clickIn(done, "openFileButton");
    clickIn(done, "showInFolderButton");
    // The order matters here: first the file itself, then the folder holding it. Show in folder
    // passes on the folder's URL and not the file's.
    EXPECT_EQ(launcher->opened, (QList<QUrl>{QUrl::fromLocalFile(received), QUrl::fromLocalFile(inbox)}));

    // A launcher that cannot open them is reported.
    launcher->succeeds = false;
    // Both refused requests still land in the launcher's record, which is why it is cleared before
    // the next part compares the list again.
    clickIn(done, "openFileButton");
    EXPECT_EQ(notice(), QStringLiteral("Could not open file"));
    clickIn(done, "showInFolderButton");
    EXPECT_EQ(notice(), QStringLiteral("Could not open folder"));
    launcher->succeeds = true;
    launcher->opened.clear();

    // Once the file is gone, a notice says so and nothing is launched; its folder still opens.
    ASSERT_TRUE(QFile::remove(received));
    clickIn(done, "openFileButton");
    EXPECT_EQ(notice(), QStringLiteral("File is no longer available"));
    clickIn(done, "showInFolderButton");
    // Holds exactly one entry because the click on the missing file ended in a notice without
    // reaching the launcher.
    EXPECT_EQ(launcher->opened, QList<QUrl>{QUrl::fromLocalFile(inbox)});
    ASSERT_TRUE(QDir(inbox).removeRecursively());
    clickIn(done, "showInFolderButton");
    EXPECT_EQ(notice(), QStringLiteral("Folder is no longer available"));
    // Still the single entry from before: the missing folder was noticed before any request was
    // made.
    EXPECT_EQ(launcher->opened.size(), 1);
}

TEST_F(ChatMessageListTest, AnOfferFromARealPeerIsAcceptedFromItsBubble) {
    ControllerUnderTest &me = controller();
    ControllerUnderTest &peer = controller();
    open(me, 1180);
    test::TempDir files;
    const QString original = files.write(QStringLiteral("notes.txt"), QByteArray(3000, 'n'));

    // The send is kept as a task and not awaited here. It cannot finish until the offer is
    // answered, and the answer is the click further down, so waiting at this point would never get
    // that far.
    auto sending = peer.controller->sendFile(me.asDevice(), original);
    QQuickItem *row = nullptr;
    // Waits for two things in order: the offer reaching this side's records, then its bubble
    // showing the accept button. The transfer's id is not chosen by the test, so the bubble's name
    // is built from the first record.
    ASSERT_TRUE(waitUntil(
        [&] {
            settle();
            const auto transfers = me.controller->transfers();
            if (transfers.isEmpty()) {
                return false;
            }
            row = bubble(QStringLiteral("transferBubble_") + transfers.first().id);
            return row && shownIn(row, "acceptTransferButton");
        },
        kLong));
    // 3000 bytes divided by 1024 is 2.93, shown with one decimal as 2.9 KB.
    EXPECT_EQ(textIn(row, "transferStatusLine"), QStringLiteral("Needs approval · 2.9 KB"));
    EXPECT_EQ(textIn(row, "transferFileName"), QStringLiteral("notes.txt"));
    // Kept by value, so the bubble can be found again after the accept without relying on the old
    // row pointer.
    const QString id = me.controller->transfers().first().id;

    click(item(QStringLiteral("acceptTransferButton"), row));
    // Runs the sender's side to its end now that the offer has been answered. The receiving bubble
    // is waited for separately, since its last update may come later than the sender's return.
    runCoro(std::move(sending), kLong);
    ASSERT_TRUE(waitUntil(
        [&] {
            settle();
            row = bubble(QStringLiteral("transferBubble_") + id);
            return row && textIn(row, "transferStatusLine") == QStringLiteral("Completed · 2.9 KB");
        },
        kLong));
    EXPECT_FALSE(shownIn(row, "acceptTransferButton"));
    EXPECT_TRUE(shownIn(row, "openFileButton"));
    clickIn(row, "openFileButton");
    ASSERT_EQ(launcher->opened.size(), 1);
    // The URL that was opened must lead to the received copy, so its size is compared with the
    // 3000 bytes that were sent.
    EXPECT_EQ(QFile(launcher->opened.first().toLocalFile()).size(), 3000);
}

TEST_F(ChatMessageListTest, AProgressEventRepaintsTheSameBubble) {
    ControllerUnderTest &app = controller();
    open(app, 1180);
    FileTransferTask task =
        makeTransfer(QStringLiteral("big"), QStringLiteral("d1"), std::nullopt, FileTransferStatus::transferring);
    // 100 of 1000 bytes makes the bar start at 0.1. A round total keeps the expected fractions of
    // the later steps simple.
    task.totalBytes = 1000;
    task.transferredBytes = 100;
    TransferAppControllerTestAccess::rememberTransfer(*app.controller, task);
    settle();
    QQuickItem *row = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (row = bubble(QStringLiteral("transferBubble_big"))) != nullptr; }, kLong));
    QQuickItem *bar = item(QStringLiteral("transferProgress"), row);
    ASSERT_NE(bar, nullptr);
    EXPECT_DOUBLE_EQ(bar->property("value").toDouble(), 0.1);

    // The bar should read 0.25, 0.6 and 0.999 in turn. The last step stops one byte short, so the
    // transfer stays in progress and the bar stays in place.
    for (qint64 bytes : {250, 600, 999}) {
        // Each step copies the original task and changes the byte count alone. The id stays "big",
        // so this is an update of a known transfer and not a second one.
        TransferAppControllerTestAccess::rememberTransfer(*app.controller, task.copyWith({.transferredBytes = bytes}));
        // `bar` was fetched once before the loop. Reading the new value through that same pointer
        // works only if the update reaches the existing item, which the comparison after it
        // confirms for the whole row.
        EXPECT_TRUE(waitUntil(
            [&] {
                settle();
                return bar->property("value").toDouble() == bytes / 1000.0;
            },
            kLong))
            << bytes;
        EXPECT_EQ(bubble(QStringLiteral("transferBubble_big")), row);  // the same delegate, updated
    }
}

TEST_F(ChatMessageListTest, MessageActionsCopyAndOpenLinks) {
    History history;
    history.messages = {
        messageAt(QStringLiteral("bare"), 4, false, MessageKind::link, QStringLiteral("example.com/a?b=1")),
        messageAt(QStringLiteral("blank"), 3, false, MessageKind::link, QStringLiteral("   ")),
        messageAt(QStringLiteral("mail"), 2, false, MessageKind::link, QStringLiteral("mailto:a@b.org")),
        messageAt(QStringLiteral("plain"), 1, true, MessageKind::text, QStringLiteral("copy me"))};
    ControllerUnderTest &app = controller(history);
    open(app, 1180);
    ASSERT_TRUE(waitUntil([&] { return bubble(QStringLiteral("messageBubble_plain")) != nullptr; }, kLong));

    QQuickItem *plain = bubble(QStringLiteral("messageBubble_plain"));
    // Link icon and open button belong to link messages, so a text message must show neither.
    EXPECT_FALSE(shownIn(plain, "openLinkButton"));
    EXPECT_FALSE(shownIn(plain, "linkIcon"));
    clickIn(plain, "copyMessageButton");
    EXPECT_EQ(clipboard->contents, QStringLiteral("copy me"));
    EXPECT_EQ(notice(), QStringLiteral("Copied"));

    EXPECT_TRUE(shownIn(bubble(QStringLiteral("messageBubble_bare")), "linkIcon"));
    clickIn(bubble(QStringLiteral("messageBubble_bare")), "openLinkButton");
    clickIn(bubble(QStringLiteral("messageBubble_mail")), "openLinkButton");
    // The query part "?b=1" must survive when the scheme is added, which is why the whole URL is
    // compared.
    EXPECT_EQ(launcher->opened,
              (QList<QUrl>{QUrl(QStringLiteral("https://example.com/a?b=1")), QUrl(QStringLiteral("mailto:a@b.org"))}));
    clickIn(bubble(QStringLiteral("messageBubble_blank")), "openLinkButton");
    EXPECT_EQ(notice(), QStringLiteral("Invalid link"));
    // Still two entries: the blank link ended in a notice and was never handed to the launcher.
    EXPECT_EQ(launcher->opened.size(), 2);
    launcher->succeeds = false;
    clickIn(bubble(QStringLiteral("messageBubble_bare")), "openLinkButton");
    EXPECT_EQ(notice(), QStringLiteral("Could not open link"));
}

TEST_F(ChatMessageListTest, ALongHistoryScrollsThroughAFewReusedBubbles) {
    History history;
    for (int i = 0; i < 100; ++i) {
        // Prepending keeps the list newest first while the index grows. Messages take the even
        // seconds 0 to 198, and every third one is outbound, so runs and sender changes both occur
        // along the way.
        history.messages.prepend(messageAt(QStringLiteral("m%1").arg(i), 2 * i, i % 3 == 0));
    }
    for (int i = 0; i < 150; ++i) {
        FileTransferTask t = makeTransfer(QStringLiteral("t%1").arg(i), QStringLiteral("d1"));
        // Transfers take the odd seconds 1 to 299, so message m0 at 0 is followed by t0 at 1 and
        // m1 at 2. The two kinds alternate until the messages end, and the view has to reuse items
        // of both.
        t.createdAt = DateTime::now().addSeconds(2 * i + 1 - 1000);
        history.transfers.prepend(t);
    }
    ControllerUnderTest &app = controller(history);
    open(app, 1180);
    QQuickItem *list = item(QStringLiteral("messageBubbleList"));
    ASSERT_NE(list, nullptr);
    const int count = list->property("count").toInt();
    // The history has 100 messages and 150 transfers. This guard keeps the reuse check below
    // meaningful, because a short list could pass it for the wrong reason.
    ASSERT_GE(count, 200);

    QSet<QString> seen;
    QSet<QQuickItem *> bubbles;
    // The view is centred on every third item. The neighbours of each stop have to be visible with
    // it for all the names to be collected, so widening the step risks skipping items.
    for (int index = 0; index < count; index += 3) {
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 1 /* Center */));
        settle();
        // Walks the item tree below the list. It is a std::function because the body has to call
        // itself by name. Only visible items are taken, so what counts is what was on screen at
        // this stop.
        std::function<void(QQuickItem *)> collect = [&](QQuickItem *node) {
            const QString name = node->objectName();
            if (node->isVisible() && (name.startsWith(QLatin1String("messageBubble_")) ||
                                      name.startsWith(QLatin1String("transferBubble_")))) {
                seen.insert(name);
                // Names and pointers are gathered apart. An item reused for another entry appears
                // under a new name but with the same address, so it adds to `seen` and not to
                // `bubbles`.
                bubbles.insert(node);
            }
            for (QQuickItem *child : node->childItems()) {
                collect(child);
            }
        };
        collect(list);
    }
    EXPECT_EQ(seen.size(), count);  // every item was drawn on the way
    // With 250 entries, for instance, fewer than 125 distinct items may have been met on the whole
    // way down.
    EXPECT_LT(bubbles.size(), count / 2) << "bubbles are reused, not made anew for every item";
}

// How much of a bubble lies outside the sight of the timeline it is in; -1 when it is not drawn.
double hiddenPart(QQuickItem *list, QQuickItem *bubble) {
    // The -1 differs from 0, so a missing bubble also fails the checks that expect 0 and is not
    // mistaken for one in full view.
    if (!list || !bubble) {
        return -1;
    }
    // The bubble's rectangle is brought into the list's own coordinates, in which the visible part
    // runs from 0 to the list's height whatever the scroll position is.
    const QRectF inList = bubble->mapRectToItem(list, QRectF(0, 0, bubble->width(), bubble->height()));
    // Adds what sticks out below and what sticks out above. In a list 500 high, a bubble from 480
    // to 540 hides 40, and one that starts at -10 hides 10. Fully visible gives 0.
    return std::max(0.0, inList.bottom() - list->height()) + std::max(0.0, -inList.top());
}

TEST_F(ChatMessageListTest, TheNewestBubbleStaysInSightWhileTheUserIsAtTheBottom) {
    ControllerUnderTest &peer = controller();
    // Taken once and kept by value, since the peer's controller is destroyed halfway through the
    // test and its id is still needed afterwards.
    const RemoteDevice peerDevice = peer.asDevice();
    History history;
    for (int i = 0; i < 30; ++i) {
        // Uses makeMessage directly because messageAt ties every message to "d1", while this
        // history has to belong to the real peer the test sends to.
        IncomingMessage m = makeMessage(QStringLiteral("h%1").arg(i), peerDevice.id, std::nullopt,
                                        QStringLiteral("Earlier message %1").arg(i));
        m.receivedAt = DateTime::now().addSeconds(i - 1000);
        m.isOutbound = i % 2 == 0;
        history.messages.prepend(m);
    }
    ControllerUnderTest &me = controller(history);
    openWindow(*me.controller, {clipboard, launcher}, QSize(1280, 800));
    TransferAppControllerTestAccess::rememberDevice(*me.controller, peerDevice);
    settle();
    dashboard().selectDevice(peerDevice.id);
    settle();
    // Looked up at every use and not stored, because the switch to the phone layout can put
    // another list in place of this one.
    const auto list = [&] { return item(QStringLiteral("messageBubbleList")); };
    // The controller keeps the newest message first, so the first id always leads to the bubble
    // that should be in sight.
    const auto newest = [&] { return bubble(QStringLiteral("messageBubble_") + me.controller->messages().first().id); };
    // Settles before measuring, so each check sees the layout after the latest change.
    const auto newestHidden = [&] {
        settle();
        return hiddenPart(list(), newest());
    };
    // The starting point has to hold first: a freshly opened conversation rests at its bottom.
    // Without that, the later checks would say nothing about staying there.
    ASSERT_EQ(newestHidden(), 0);

    // The composer grows to five lines.
    dashboard().setMessageText(QStringLiteral("one\ntwo\nthree\nfour\nfive"));
    // A taller composer takes its height from the timeline. If the view did not move along, the
    // last bubble would slip below the lower edge.
    EXPECT_EQ(newestHidden(), 0) << "multi-line text";
    screenshot(QStringLiteral("chat-pinned-multiline-desktop"));

    // A sent message becomes the newest bubble.
    item(QStringLiteral("composerField"))->forceActiveFocus();
    // Sends the five lines that are still in the field, which is why the field needs the focus
    // first.
    pressKey(window(), Qt::Key_Return);
    // The 30 earlier messages and the one just sent.
    ASSERT_TRUE(waitUntil([&] { return me.controller->messages().size() == 31; }, kLong));
    EXPECT_TRUE(waitUntil([&] { return newestHidden() == 0; }, std::chrono::seconds(2))) << newestHidden();
    // A sent bubble ends left of the scroll bar, which would cover its edge.
    QQuickItem *bar = nullptr;
    const QList<QQuickItem *> listChildren = list()->childItems();
    // The scroll bar is found by its type among the list's direct children, because the test has
    // no object name for it.
    for (QQuickItem *child : listChildren) {
        if (child->inherits("QQuickScrollBar")) {
            bar = child;
        }
    }
    ASSERT_NE(bar, nullptr);
    QQuickItem *sentFrame = item(QStringLiteral("bubble"), newest());
    ASSERT_NE(sentFrame, nullptr);
    // The frame's right end is brought into the list's coordinates, where it can be compared with
    // the bar's x. The half pixel allows for rounding.
    EXPECT_LE(sentFrame->mapToItem(list(), QPointF(sentFrame->width(), 0)).x(), bar->x() + 0.5);

    // The peer is gone: the next send fails and its error line appears above the field.
    peer.controller.reset();
    dashboard().setMessageText(QStringLiteral("anyone there?"));
    // Run to completion, so the failure has been reported before the error line is looked for.
    // That line makes the composer taller and is another way to push the newest bubble out of
    // sight.
    runCoro(dashboard()._sendMessage(), kLong);
    ASSERT_TRUE(item(QStringLiteral("composerErrors")));
    EXPECT_EQ(newestHidden(), 0) << "error line";

    // The phone layout, down to its narrowest.
    for (const int width : {400, 320}) {
        window()->resize(width, 800);
        ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("mobileMessageList")) != nullptr; }));
        EXPECT_EQ(newestHidden(), 0) << width << " px";
        screenshot(QStringLiteral("chat-pinned-error-%1").arg(width));
    }

    // Scrolled up by the user, the view stays put when a message arrives.
    QQuickItem *view = list();
    // The wheel event is placed at the middle of the view in scene coordinates, so that it goes to
    // the timeline and not to another part of the window.
    const QPointF centre = view->mapToScene(QPointF(view->width() / 2, view->height() / 2));
    // An angle of 360 is three notches of an ordinary wheel. Positive values scroll up, towards
    // older messages.
    QWheelEvent wheel(centre, window()->mapToGlobal(centre), QPoint(), QPoint(0, 360), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // The events are made by hand and get rising time stamps: 500 here, then 1000, 1500 and so on
    // in the loop below, so each turn is later than the one before.
    wheel.setTimestamp(500);
    QCoreApplication::sendEvent(window(), &wheel);
    // The view may still be gliding after the event. Measuring positions before it rests would mix
    // that movement with the effect of the new message.
    ASSERT_TRUE(waitUntil([&] { return !view->property("moving").toBool(); }));
    settle();
    // The newest bubble must really be out of full view, or the following part would not test a
    // user who has scrolled away.
    ASSERT_GT(hiddenPart(view, newest()), 0);
    // The bubble in the middle of the view, and where it is.
    int middle = -1;
    // indexAt expects content coordinates, so the scroll offset contentY is added to half the
    // view's height to hit the row in the middle.
    QMetaObject::invokeMethod(view, "indexAt", Q_RETURN_ARG(int, middle), Q_ARG(qreal, view->width() / 2),
                              Q_ARG(qreal, view->property("contentY").toReal() + view->height() / 2));
    QQuickItem *watched = nullptr;
    QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, watched), Q_ARG(int, middle));
    ASSERT_NE(watched, nullptr);
    // The name is kept along with the position because the row may be drawn by another item once
    // the list has changed. The check afterwards finds it again by that name.
    const QString watchedName = watched->objectName();
    const qreal watchedAt = watched->mapToItem(view, QPointF(0, 0)).y();
    TransferAppControllerTestAccess::rememberMessage(*me.controller,
                                                     makeMessage(QStringLiteral("late"), peerDevice.id));
    settle();
    QQuickItem *late = bubble(QStringLiteral("messageBubble_late"));
    // Passes when the new bubble is not drawn at all or when some part of it lies outside the
    // view. It fails only if the arrival was brought fully into sight.
    EXPECT_TRUE(!late || hiddenPart(view, late) != 0) << "the arrival stays out of sight";
    ASSERT_NE(item(watchedName, view), nullptr);
    EXPECT_EQ(item(watchedName, view)->mapToItem(view, QPointF(0, 0)).y(), watchedAt) << watchedName.toStdString();

    // Back at the bottom by the user's own scrolling, it follows the newest bubble again.
    for (int turn = 0; turn < 50 && hiddenPart(view, newest()) != 0; ++turn) {
        QWheelEvent down(centre, window()->mapToGlobal(centre), QPoint(), QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
        down.setTimestamp(quint64(1000 + 500 * turn));
        QCoreApplication::sendEvent(window(), &down);
        ASSERT_TRUE(waitUntil([&] { return !view->property("moving").toBool(); }));
        settle();
    }
    ASSERT_EQ(hiddenPart(view, newest()), 0);
    // A second arrival after the return to the bottom. This time the view has to move with it,
    // which shows that following was resumed and not switched off for good.
    TransferAppControllerTestAccess::rememberMessage(*me.controller,
                                                     makeMessage(QStringLiteral("later"), peerDevice.id));
    EXPECT_EQ(newestHidden(), 0) << "back at the bottom";
}

// Short clips made at test time; empty when GStreamer lacks an element.
QString makeClip(const QString &path, const QString &pipeline) {
    // Returns the given path once a usable clip exists there, and an empty string otherwise.
    // Callers turn the empty result into a skipped test, so a machine without the tool or its
    // plugins does not report a failure.
    if (QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty()) {
        return {};
    }
    QProcess gst;
    // The path takes the place of %1 and the result is split at spaces, each piece becoming one
    // argument without a shell. The path must therefore contain no spaces, or it would be cut into
    // several arguments.
    gst.start(QStringLiteral("gst-launch-1.0"),
              QStringList{QStringLiteral("-q")} + pipeline.arg(path).split(u' ', Qt::SkipEmptyParts));
    // The exit code is read only after the process has finished, and the size check comes last. A
    // file that was never written also has size 0, so this covers a pipeline that ends quietly
    // without output.
    if (!gst.waitForFinished(60000) || gst.exitCode() != 0 || QFileInfo(path).size() == 0) {
        return {};
    }
    return path;
}

TEST_F(ChatMessageListTest, MediaBubblesPlayTheirFileOrSayItIsUnavailable) {
    test::TempDir files;
    const QString audio = makeClip(
        files.filePath(QStringLiteral("voice.m4a")),
        QStringLiteral("audiotestsrc num-buffers=100 ! audioconvert ! avenc_aac ! mp4mux ! filesink location=%1"));
    const QString video =
        makeClip(files.filePath(QStringLiteral("clip.webm")),
                 QStringLiteral("videotestsrc num-buffers=20 ! video/x-raw,width=320,height=240,framerate=10/1 ! "
                                "videoconvert ! vp8enc ! webmmux ! filesink location=%1"));
    if (audio.isEmpty() || video.isEmpty()) {
        GTEST_SKIP() << "GStreamer cannot make the test clips here (avenc_aac, mp4mux, vp8enc, webmmux)";
    }
    History history;
    // Besides two playable clips there are three unusable ones: a path that does not exist, a
    // device file and a folder. The last two do exist, so a plain check for existence would
    // wrongly accept them.
    history.messages = {
        messageAt(QStringLiteral("voice"), 5, false, MessageKind::audio, audio),
        messageAt(QStringLiteral("clip"), 4, true, MessageKind::video, video),
        messageAt(QStringLiteral("gone"), 3, false, MessageKind::audio, files.filePath(QStringLiteral("missing.m4a"))),
        messageAt(QStringLiteral("device"), 2, false, MessageKind::video, QStringLiteral("/dev/zero")),
        messageAt(QStringLiteral("folder"), 1, false, MessageKind::audio, files.path()),
    };
    ControllerUnderTest &app = controller(history);
    open(app, 1180);
    window()->resize(1180, 1400);  // room for every bubble
    settle();

    for (const char *id : {"gone", "device", "folder"}) {
        QQuickItem *row = nullptr;
        ASSERT_TRUE(
            waitUntil([&] { return (row = bubble(QStringLiteral("messageBubble_") + QLatin1String(id))); }, kLong));
        EXPECT_TRUE(shownIn(row, "missingMedia")) << id;
        EXPECT_EQ(textIn(row, "mediaUnavailableText"), QStringLiteral("Media file is unavailable")) << id;
    }

    QQuickItem *voice = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            settle();
            voice = bubble(QStringLiteral("messageBubble_voice"));
            return voice && shownIn(voice, "mediaReady");
        },
        kLong));
    // The length is known before anything was played, so the read-out already shows the total next
    // to a position of 0:00.
    EXPECT_EQ(textIn(voice, "mediaReadout"), QStringLiteral("0:00 / 0:02"));
    EXPECT_EQ(item(QStringLiteral("playPauseButton"), voice)->property("tooltip").toString(), QStringLiteral("Play"));
    // A click on the seek bar moves the position there at once.
    QQuickItem *seek = item(QStringLiteral("seekSlider"), voice);
    ASSERT_NE(seek, nullptr);
    EXPECT_GT(seek->property("to").toDouble(), 2000);  // the clip's length in milliseconds
    // The click lands at three quarters of the bar's width. For a clip a little over 2 seconds
    // long that is somewhat past 1.5 seconds, which the read-out gives as 0:01 because it drops
    // the fraction.
    clickItem(window(), seek, QPointF(0.75, 0.5));
    EXPECT_TRUE(waitUntil(
        [&] {
            settle();
            return textIn(voice, "mediaReadout") == QStringLiteral("0:01 / 0:02");
        },
        kLong));
    // Started from the position just set, so little is left to play. The wait below accepts either
    // the end of the clip or a button that offers "Pause", which shows that playback has begun.
    clickIn(voice, "playPauseButton");
    // Played to the end (or as far as the machine's sound allows): the position moves on.
    EXPECT_TRUE(waitUntil(
        [&] {
            settle();
            return textIn(voice, "mediaReadout") == QStringLiteral("0:02 / 0:02") ||
                   item(QStringLiteral("playPauseButton"), voice)->property("tooltip").toString() ==
                       QStringLiteral("Pause");
        },
        kLong));

    QQuickItem *clip = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            settle();
            clip = bubble(QStringLiteral("messageBubble_clip"));
            return clip && shownIn(clip, "mediaReady");
        },
        kLong));
    QQuickItem *box = item(QStringLiteral("videoBox"), clip);
    ASSERT_NE(box, nullptr);
    // At a width of 280 a picture of 320 by 240 needs a height of 280 × 240 / 320 = 210, so the
    // box follows the clip's own proportions.
    EXPECT_DOUBLE_EQ(box->width(), 280);
    EXPECT_DOUBLE_EQ(box->height(), 210);  // 320 by 240
    EXPECT_EQ(textIn(clip, "mediaReadout"), QStringLiteral("0:00 / 0:02"));
    screenshot(QStringLiteral("chat-media"));

    // On a phone-width screen the frame and the controls shrink to the bubble instead of
    // running over its edge.
    TransferAppControllerTestAccess::rememberDevice(*app.controller,
                                                    makeDevice(QStringLiteral("d1"), QStringLiteral("Peer")));
    settle();
    dashboard().selectDevice(QStringLiteral("d1"));
    window()->resize(320, 1400);
    // This list belongs to the phone layout. Waiting for it makes sure the bubbles measured next
    // are not those of the wide layout.
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("mobileMessageList")) != nullptr; }));
    for (const char *id : {"messageBubble_voice", "messageBubble_clip"}) {
        QQuickItem *row = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] {
                settle();
                row = bubble(QString::fromLatin1(id));
                return row && shownIn(row, "mediaReady");
            },
            kLong))
            << id;
        QQuickItem *frame = item(QStringLiteral("bubble"), row);
        QQuickItem *controls = item(QStringLiteral("mediaControls"), row);
        ASSERT_TRUE(frame && controls);
        // Frame and controls have different parents, so their own coordinates cannot be compared.
        // Both are mapped to the scene before one is tested for lying inside the other.
        const QRectF frameRect = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
        const QRectF controlsRect = controls->mapRectToScene(QRectF(0, 0, controls->width(), controls->height()));
        // 280 is the width the video box had in the wide window; the controls have to be narrower
        // than that here.
        EXPECT_LT(controls->width(), 280);
        EXPECT_TRUE(frameRect.contains(controlsRect)) << id;
        // These parts are checked one by one, since the controls could fit inside the frame while
        // the time or the copy button still ran over its edge.
        for (const char *part : {"mediaReadout", "messageTime", "copyMessageButton"}) {
            QQuickItem *shown = item(QString::fromLatin1(part), row);
            ASSERT_NE(shown, nullptr) << id << " " << part;
            const QRectF partRect = shown->mapRectToScene(QRectF(0, 0, shown->width(), shown->height()));
            EXPECT_TRUE(frameRect.contains(partRect))
                << id << " " << part << " " << partRect.right() << " > " << frameRect.right();
        }
    }
    QQuickItem *narrowBox = item(QStringLiteral("videoBox"), bubble(QStringLiteral("messageBubble_clip")));
    ASSERT_NE(narrowBox, nullptr);
    // The same proportions as in the wide window, now at whatever width the bubble leaves. Half a
    // pixel of rounding is allowed.
    EXPECT_NEAR(narrowBox->height(), narrowBox->width() * 240 / 320, 0.5);
    screenshot(QStringLiteral("chat-media-320"));
    // Ends the phone part of the test: the conversation is left and the window returns to the size
    // in which every bubble had room.
    dashboard().leaveConversation();
    window()->resize(1180, 1400);
    settle();

    // Deleting the file while the bubble shows turns it into the unavailable line at the next rebuild.
    ASSERT_TRUE(QFile::remove(audio));
    // An unrelated device is recorded just to bring about that rebuild. Nothing in the message
    // itself has changed, so the new look can only come from the file being checked again.
    TransferAppControllerTestAccess::rememberDevice(*app.controller,
                                                    makeDevice(QStringLiteral("d9"), QStringLiteral("Other")));
    ASSERT_TRUE(waitUntil(
        [&] {
            settle();
            return shownIn(bubble(QStringLiteral("messageBubble_voice")), "missingMedia");
        },
        kLong));
}

// A bubble taken over by another conversation's clip starts that clip at its beginning, with
// its first frame shown, instead of the position the last clip was left at.
TEST_F(ChatMessageListTest, SwitchingConversationsShowsEachClipFromItsStart) {
    test::TempDir files;
    // 30 frames at 10 per second make a clip of 3 seconds, the 0:03 of the read-outs below. A
    // plain red picture makes its frames easy to recognise by colour.
    const QString video =
        makeClip(files.filePath(QStringLiteral("clip.webm")),
                 QStringLiteral("videotestsrc pattern=red num-buffers=30 ! video/x-raw,width=320,height=240,"
                                "framerate=10/1 ! videoconvert ! vp8enc ! webmmux ! filesink location=%1"));
    if (video.isEmpty()) {
        GTEST_SKIP() << "GStreamer cannot make the test clip here (vp8enc, webmmux)";
    }
    History history;
    // Both messages point to the same file, so the clips match in length and picture. Any
    // difference after switching conversations would come from playback state that was carried
    // over.
    IncomingMessage first = messageAt(QStringLiteral("first"), 2, false, MessageKind::video, video);
    IncomingMessage second = messageAt(QStringLiteral("second"), 1, false, MessageKind::video, video);
    // messageAt assigns "d1"; moving this message to another device is what gives the test a
    // second conversation.
    second.deviceId = QStringLiteral("d2");
    history.messages = {first, second};
    ControllerUnderTest &app = controller(history);
    TransferAppControllerTestAccess::rememberDevice(*app.controller,
                                                    makeDevice(QStringLiteral("d1"), QStringLiteral("One")));
    TransferAppControllerTestAccess::rememberDevice(*app.controller,
                                                    makeDevice(QStringLiteral("d2"), QStringLiteral("Two")));
    open(app, 1180);

    // Waits until the bubble's media is ready and returns it, or null when the time runs out. It
    // uses EXPECT because the ASSERT macros cannot leave a function that returns a value, so
    // callers check the result for null themselves.
    const auto readyBubble = [&](const QString &id) {
        QQuickItem *found = nullptr;
        EXPECT_TRUE(waitUntil(
            [&] {
                settle();
                found = bubble(QStringLiteral("messageBubble_") + id);
                return found && shownIn(found, "mediaReady");
            },
            kLong))
            << id.toStdString();
        return found;
    };
    dashboard().selectDevice(QStringLiteral("d1"));
    QQuickItem *clip = readyBubble(QStringLiteral("first"));
    ASSERT_NE(clip, nullptr);
    // Played to its end from near it: the read-out gives the whole length.
    clickItem(window(), item(QStringLiteral("seekSlider"), clip), QPointF(0.9, 0.5));
    clickItem(window(), item(QStringLiteral("playPauseButton"), clip));
    // Both signs are needed: the position has to stand at the full length and the button has to
    // offer "Play" again. The clip is then truly stopped at its end, the state that must not leak
    // into the next bubble.
    ASSERT_TRUE(waitUntil(
        [&] {
            settle();
            return textIn(clip, "mediaReadout") == QStringLiteral("0:03 / 0:03") &&
                   item(QStringLiteral("playPauseButton"), clip)->property("tooltip").toString() ==
                       QStringLiteral("Play");
        },
        kLong))
        << textIn(clip, "mediaReadout").toStdString();

    // First to the other conversation, which checks a clip never shown before, and then back,
    // which checks that the clip left at 0:03 starts over as well.
    for (const char *device : {"d2", "d1"}) {
        dashboard().selectDevice(QString::fromLatin1(device));
        const QString id =
            QLatin1String(device) == QLatin1String("d2") ? QStringLiteral("second") : QStringLiteral("first");
        QQuickItem *shown = readyBubble(id);
        ASSERT_NE(shown, nullptr);
        // Gives a stray start or a late jump time to show itself. Reading the position at once
        // could catch 0:00 just before it changed.
        spinFor(std::chrono::milliseconds(500));
        settle();
        EXPECT_EQ(textIn(shown, "mediaReadout"), QStringLiteral("0:00 / 0:03")) << device;
        // The frame holds the clip's first picture (red) before anything was played. The
        // offscreen window draws no video, so the frame is read from the view's sink.
        QQuickItem *view = item(QStringLiteral("videoFrame"), shown);
        ASSERT_NE(view, nullptr);
        auto *sink = view->property("videoSink").value<QVideoSink *>();
        ASSERT_NE(sink, nullptr);
        ASSERT_TRUE(waitUntil([&] { return sink->videoFrame().isValid(); }, kLong)) << device;
        const QImage picture = sink->videoFrame().toImage();
        const QColor pixel = picture.pixelColor(picture.width() / 2, picture.height() / 2);
        // Ranges are used in place of pure red, because VP8 is a lossy format and the colour
        // conversion shifts the values slightly.
        EXPECT_GT(pixel.red(), 150) << device << " " << pixel.name().toStdString();
        EXPECT_LT(pixel.green(), 100) << device << " " << pixel.name().toStdString();
        // Paused at the first picture, the button still offers to play.
        EXPECT_EQ(item(QStringLiteral("playPauseButton"), shown)->property("tooltip").toString(),
                  QStringLiteral("Play"));
    }
    screenshot(QStringLiteral("chat-video-first-frame"));
}

// A failed transfer says why in a plain sentence of the screen's language, in its bubble and in
// the file list alike; the text it failed with is behind Details.
TEST_F(ChatMessageListTest, TransferErrorsReadAsPlainSentencesInTheScreensLanguage) {
    History history;
    FileTransferTask refused =
        makeTransfer(QStringLiteral("refused"), QStringLiteral("d1"), std::nullopt, FileTransferStatus::failed);
    // Stored in the form a socket failure has as text. The record keeps this technical wording,
    // and the translated sentence is made when the error is displayed.
    refused.errorMessage = SocketError(QStringLiteral("Connection refused after 0 ms")).text();
    history.transfers = {refused};
    ControllerUnderTest &app = controller(history);
    TransferAppControllerTestAccess::rememberDevice(*app.controller,
                                                    makeDevice(QStringLiteral("d1"), QStringLiteral("Peer")));
    // Opened directly and not through open(), which has no parameter for the language.
    openWindow(*app.controller, {clipboard, launcher}, QSize(1180, 760), TransferLanguage::chinese);
    dashboard().selectDevice(QStringLiteral("d1"));
    QQuickItem *row = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            settle();
            return (row = bubble(QStringLiteral("transferBubble_refused"))) != nullptr;
        },
        kLong));
    const QString plain = QStringLiteral("网络连接失败。请确认设备处于同一网络中。");
    EXPECT_EQ(textIn(row, "transferErrorPlain"), plain);
    // The raw text must stay out of sight until it is asked for; the click on the toggle then
    // reveals exactly what the record holds.
    EXPECT_FALSE(shownIn(row, "transferErrorDetails"));
    clickIn(row, "transferErrorDetailsToggle");
    EXPECT_EQ(textIn(row, "transferErrorDetails"), refused.errorMessage);
    screenshot(QStringLiteral("transfer-error-chinese"));
    window()->resize(400, 760);
    settle();
    screenshot(QStringLiteral("transfer-error-chinese-400"));
    // Back to the wide layout after the narrow screenshot, so that the file list is opened and
    // checked there.
    window()->resize(1180, 760);
    settle();

    dashboard().showFileHistoryDialog();
    settle();
    // The bubble beneath the dialog has an item of the same name, so a plain lookup could return
    // that one. The topmost match is the entry in the file list.
    QQuickItem *tile = test::findTopmostItem(window(), QStringLiteral("transferErrorPlain"));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->property("text").toString(), plain);
}

// A send that broke offers Resume in its bubble and in the file list; the receiver still holds
// the first half, and only the rest travels.
TEST_F(ChatMessageListTest, AFailedSendResumesFromItsBubbleAndOnlyTheRestTravels) {
    ControllerUnderTest &sender = controller();
    ControllerUnderTest &receiver = controller();
    // 262144 bytes, left uninitialised because the loop right below writes every one of them.
    QByteArray content(256 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i) {
        // The pattern repeats every 251 bytes, which does not divide the half. At offset 131072 it
        // stands at place 50 of its cycle, so a transfer that wrongly began again at the start
        // would leave bytes that differ from the source.
        content[i] = char((i * 131) % 251);
    }
    const qint64 half = content.size() / 2;
    const QString source = sender.dataDir.write(QStringLiteral("out/big.bin"), content);
    const QString destination = receiver.dataDir.filePath(QStringLiteral("received/big.bin"));
    // Puts the first half where the receiver keeps unfinished files, in a folder beside the final
    // destination and under the same name. Its length has to agree with the transferred bytes in
    // the records below.
    receiver.dataDir.write(QStringLiteral("received/.tavvel-partial/big.bin"), content.left(half));

    // Both sides as the break left them: one record each under the sender's task id.
    FileTransferTask broken;
    // One id shared by both records. It is what ties the sender's retry to the half file the
    // receiver holds.
    broken.id = FileTransferTask::newId();
    broken.fileName = QStringLiteral("big.bin");
    broken.totalBytes = content.size();
    broken.transferredBytes = half;
    broken.status = FileTransferStatus::failed;
    broken.createdAt = DateTime::now();
    broken.errorMessage = SocketError(QStringLiteral("Connection reset by peer")).text();
    FileTransferTask held = broken;
    // The receiver's view: the device named is the other side, and the path is the final
    // destination, not the partial file.
    held.direction = FileTransferDirection::receive;
    held.deviceId = sender.controller->identity()->id;
    held.deviceName = sender.controller->identity()->name;
    held.localPath = destination;
    TransferAppControllerTestAccess::rememberTransfer(*receiver.controller, held);
    const RemoteDevice peer = receiver.asDevice();
    FileTransferTask sent = broken;
    // The sender's mirror of that record, pointing at the receiver and at the source file, which
    // has to exist for the rest to be read from it.
    sent.direction = FileTransferDirection::send;
    sent.deviceId = peer.id;
    sent.deviceName = peer.name;
    sent.localPath = source;
    TransferAppControllerTestAccess::rememberDevice(*sender.controller, peer);
    TransferAppControllerTestAccess::rememberTransfer(*sender.controller, sent);
    std::vector<FileTransferTask> arriving;
    // Connected after the prepared record was stored, so the list collects only what happens from
    // the retry on.
    QObject::connect(receiver.controller.get(), &TransferAppController::transferRecorded,
                     [&](const FileTransferTask &task) { arriving.push_back(task); });

    open(sender, 1180);
    dashboard().selectDevice(peer.id);
    QQuickItem *row = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            settle();
            return (row = bubble(QStringLiteral("transferBubble_") + broken.id)) != nullptr;
        },
        kLong));
    ASSERT_TRUE(shownIn(row, "resumeTransferButton"));
    screenshot(QStringLiteral("chat-resume"));
    dashboard().showFileHistoryDialog();
    settle();
    EXPECT_NE(test::findTopmostItem(window(), QStringLiteral("transferResumeButton")), nullptr);
    click(test::findTopmostItem(window(), QStringLiteral("fileHistoryCloseButton")));
    settleWindow(window(), 1, true);

    // Looked up again after the dialog was opened and closed, so the click does not go to a
    // pointer from before.
    row = bubble(QStringLiteral("transferBubble_") + broken.id);
    ASSERT_NE(row, nullptr);
    clickIn(row, "resumeTransferButton");
    // On failure the message gives the last status, the recorded error and the composer's error
    // line, because the retry runs across two controllers and can stop on either side.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto transfers = sender.controller->transfers();
            return !transfers.isEmpty() && transfers.first().status == FileTransferStatus::completed;
        },
        kLong))
        << toText(sender.controller->transfers().first().status).toStdString() << " "
        << sender.controller->transfers().first().errorMessage.value_or(QString()).toStdString() << " "
        << textIn(nullptr, "composerErrorTextPlain").toStdString();
    // The sender's completed status and the file's appearance under its final name happen in
    // different controllers, so the second is waited for on its own.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(destination); }, kLong));
    QFile arrived(destination);
    ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
    EXPECT_TRUE(arrived.readAll() == content);
    // Finds the first record in which data was moving. Its count has to be half already; a value
    // of 0 would mean that the transfer had started from the beginning.
    const auto started = std::find_if(arriving.begin(), arriving.end(), [](const FileTransferTask &t) {
        return t.status == FileTransferStatus::transferring;
    });
    ASSERT_NE(started, arriving.end());
    EXPECT_EQ(started->transferredBytes, half);
    EXPECT_FALSE(shownIn(bubble(QStringLiteral("transferBubble_") + broken.id), "resumeTransferButton"));
}

// A folder received whole is one row in the chat and in the file list: its name, how many files,
// their bytes together; opening it opens the folder.
TEST_F(ChatMessageListTest, AReceivedFolderIsOneRowWithItsCountAndOpensAsAFolder) {
    ControllerUnderTest &sender = controller();
    ControllerUnderTest &receiver = controller();
    // The receiver's user accepts every offer as it comes.
    QObject::connect(
        receiver.controller.get(), &TransferAppController::transferRecorded, [&](const FileTransferTask &task) {
            if (task.status == FileTransferStatus::awaitingDecision) {
                // Queued, so the accept runs after the handler for this record has returned and
                // not in the middle of it. The id is copied into the lambda because `task` is a
                // reference that need not outlive the signal.
                QMetaObject::invokeMethod(
                    receiver.controller.get(), [&receiver, id = task.id] { receiver.controller->acceptTransfer(id); },
                    Qt::QueuedConnection);
            }
        });
    const RemoteDevice target = receiver.asDevice();
    TransferAppControllerTestAccess::rememberDevice(*receiver.controller, sender.asDevice());
    open(receiver, 1180);
    settle();
    // One file at the top and two in a subfolder, so the single row has to count files across
    // levels and not just the direct children.
    const QStringList inside = {QStringLiteral("Photos/a.txt"), QStringLiteral("Photos/2024/b.txt"),
                                QStringLiteral("Photos/2024/c.txt")};
    for (const QString &relative : inside) {
        const QString file = sender.dataDir.write(relative, relative.toUtf8());
        // Sent one after another, each to its end, which works because the handler above accepts
        // without a click. All three carry the same batch id, and the relative path places each
        // inside the folder.
        runCoro(sender.controller->sendFile(target, file, std::nullopt,
                                            FolderPlacement{relative, QStringLiteral("batch-1")}),
                kLong);
    }

    // Arrived while another conversation was open: one new thing, not one per file.
    EXPECT_TRUE(waitUntil(
        [&] {
            settle();
            return dashboard().unreadCount() == 1;
        },
        kLong))
        << dashboard().unreadCount();
    dashboard().selectDevice(sender.controller->identity()->id);
    const QString folder = receiver.dataDir.filePath(QStringLiteral("received/Photos"));
    // A folder row is named after the sender and the folder's path, not after any transfer id, so
    // it stays the same row however many files have arrived.
    const QString rowName =
        QStringLiteral("transferBubble_folder:") + sender.controller->identity()->id + QLatin1Char(':') + folder;
    QQuickItem *row = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            settle();
            return (row = bubble(rowName)) != nullptr;
        },
        kLong));
    EXPECT_EQ(textIn(row, "transferFileName"), QStringLiteral("Photos (3 files)"));
    EXPECT_TRUE(textIn(row, "transferStatusLine").contains(QStringLiteral("Completed")));
    // None of the folder's files may have a bubble of its own; the newest one stands in for them
    // here.
    EXPECT_FALSE(item(QStringLiteral("transferBubble_") + receiver.controller->transfers().first().id));
    screenshot(QStringLiteral("chat-received-folder"));

    clickIn(row, "openFileButton");
    ASSERT_FALSE(launcher->opened.isEmpty());
    // The button has the same object name as on a single file, but on a folder row it opens the
    // folder.
    EXPECT_EQ(launcher->opened.last(), QUrl::fromLocalFile(folder));
}

// A proven sender's folder asks once, for the whole folder: the answer's buttons and note say so in
// the chat and in the file list, and one click lets every file in.
TEST_F(ChatMessageListTest, AFolderOfferAsksOnceForTheWholeFolder) {
    ControllerUnderTest &sender = controller();
    ControllerUnderTest &receiver = controller();
    RemoteDevice target = receiver.asDevice();
    target.scheme = QStringLiteral("https");  // reached with its key pinned: its offers are proven
    TransferAppControllerTestAccess::rememberDevice(*receiver.controller, sender.asDevice());
    open(receiver, 1180);
    dashboard().selectDevice(sender.controller->identity()->id);
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        // The files are 100, 101 and 102 bytes long, small enough to travel quickly once they are
        // let in.
        files << sender.dataDir.write(QStringLiteral("Photos/p%1.txt").arg(i), QByteArray(100 + i, 'p'));
    }
    // Held and not awaited, because the first file waits for an answer that is given in the file
    // list further down.
    QCoro::Task<void> sending =
        test::sendAsFolder(sender.controller.get(), target, files, QStringLiteral("Photos"), QStringLiteral("batch-1"));
    QQuickItem *offer = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            settle();
            const QList<FileTransferTask> transfers = receiver.controller->transfers();
            // Whichever file is recorded first carries the question for the whole folder, so the
            // lookup goes by the newest record and not by a file name.
            offer = transfers.isEmpty() ? nullptr : bubble(QStringLiteral("transferBubble_") + transfers.first().id);
            return offer && shownIn(offer, "acceptTransferButton");
        },
        kLong));
    EXPECT_EQ(textIn(offer, "acceptTransferButton"), QStringLiteral("Accept folder"));
    EXPECT_EQ(textIn(offer, "rejectTransferButton"), QStringLiteral("Reject folder"));
    EXPECT_EQ(textIn(offer, "folderDecisionNote"),
              QStringLiteral("Part of the folder “Photos”: your answer covers all of its files."));
    screenshot(QStringLiteral("chat-folder-offer"));
    window()->resize(400, 760);
    settle();
    screenshot(QStringLiteral("chat-folder-offer-400"));
    window()->resize(1180, 760);
    dashboard().showFileHistoryDialog();
    settle();
    // The searches below stay inside this panel, because the chat behind it shows a note of the
    // same name and could answer for it.
    QQuickItem *panel = item(QStringLiteral("fileHistoryPanel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(textIn(panel, "transferAcceptButton"), QStringLiteral("Accept folder"));
    EXPECT_TRUE(shownIn(panel, "folderDecisionNote"));

    // The answer is given in the file list this time, and it is the only click. The remaining
    // files must pass without a further question, or the send awaited next would not finish.
    clickIn(panel, "transferAcceptButton");
    runCoro(std::move(sending), kLong);
    for (const FileTransferTask &task : receiver.controller->transfers()) {
        EXPECT_EQ(task.status, FileTransferStatus::completed) << task.fileName.toStdString();
    }
    // Checked apart from the loop, which would pass just as well if some of the files had never
    // been recorded.
    EXPECT_EQ(receiver.controller->transfers().size(), 3);
}

TEST_F(ChatMessageListTest, ImageBubblesShowTheirNoteAndThePreviewSavesItTrimmed) {
    test::TempDir files;
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(QColor(0x33, 0x66, 0x99));
    const QString path = files.filePath(QStringLiteral("photo.png"));
    ASSERT_TRUE(picture.save(path));
    History history;
    // Three spaces stand for a note without content. The bubble has to treat it like a missing one
    // and show "No note added".
    IncomingMessage blankNote = messageAt(QStringLiteral("photo"), 3, false, MessageKind::image, path);
    blankNote.imageNote = QStringLiteral("   ");
    IncomingMessage missing =
        messageAt(QStringLiteral("lost"), 2, true, MessageKind::image, files.filePath(QStringLiteral("no.png")));
    // Stored with spaces around it and shown without them, although the picture itself cannot be
    // loaded: the note does not depend on the file.
    missing.imageNote = QStringLiteral(" harbour ");
    history.messages = {blankNote, missing};
    ControllerUnderTest &app = controller(history);
    open(app, 1180);

    QQuickItem *photo = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            settle();
            photo = bubble(QStringLiteral("messageBubble_photo"));
            QQuickItem *thumb = photo ? item(QStringLiteral("imageThumbnail"), photo) : nullptr;
            return thumb && thumb->property("status").toInt() == 1;  // Image.Ready
        },
        kLong));
    EXPECT_EQ(textIn(photo, "imageNoteText"), QStringLiteral("No note added"));
    EXPECT_FALSE(shownIn(photo, "brokenImage"));
    QQuickItem *lost = bubble(QStringLiteral("messageBubble_lost"));
    EXPECT_TRUE(shownIn(lost, "brokenImage"));
    EXPECT_EQ(textIn(lost, "imageNoteText"), QStringLiteral("harbour"));
    EXPECT_TRUE(shownIn(photo, "viewImageButton"));
    screenshot(QStringLiteral("chat-images"));

    clickIn(photo, "viewImageButton");
    QQuickItem *field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = item(QStringLiteral("imageNoteField"))) != nullptr; }, kLong));
    // The editor shows the stored value as it is, three spaces, and not the placeholder sentence
    // from the bubble. Otherwise saving without a change could turn that sentence into a note.
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("   "));
    // Spaces on both sides and a line break at the end, all of which have to be gone after saving.
    field->setProperty("text", QStringLiteral("  Sunset over the bay \n"));
    click(item(QStringLiteral("imagePreviewSaveButton")));
    ASSERT_TRUE(waitUntil(
        [&] {
            settle();
            return textIn(bubble(QStringLiteral("messageBubble_photo")), "imageNoteText") ==
                   QStringLiteral("Sunset over the bay");
        },
        kLong));
    // The bubble trims what it displays, as "harbour" showed, so its text alone does not prove
    // what was saved. The controller's record has to be trimmed too.
    EXPECT_EQ(app.controller->messages().first().imageNote, QStringLiteral("Sunset over the bay"));
    EXPECT_TRUE(waitUntil(
        [&] {
            settle();
            return !item(QStringLiteral("imageNoteField"));
        },
        kLong));  // closed

    // Close keeps the stored note.
    clickIn(bubble(QStringLiteral("messageBubble_photo")), "viewImageButton");
    ASSERT_TRUE(waitUntil([&] { return (field = item(QStringLiteral("imageNoteField"))) != nullptr; }, kLong));
    // Differs from the stored note, so the last check would notice if closing saved the field.
    field->setProperty("text", QStringLiteral("draft"));
    click(item(QStringLiteral("imagePreviewCloseButton")));
    EXPECT_TRUE(waitUntil(
        [&] {
            settle();
            return !item(QStringLiteral("imageNoteField"));
        },
        kLong));
    EXPECT_EQ(app.controller->messages().first().imageNote, QStringLiteral("Sunset over the bay"));
}

TEST_F(ChatMessageListTest, TypingAndEnterSendsToARealPeerAndTheReplyShowsAsABubble) {
    ControllerUnderTest &me = controller();
    ControllerUnderTest &peer = controller();
    open(me, 1180);
    const RemoteDevice peerDevice = peer.asDevice();
    TransferAppControllerTestAccess::rememberDevice(*me.controller, peerDevice);
    settle();
    dashboard().selectDevice(peerDevice.id);
    settle();

    QQuickItem *field = item(QStringLiteral("composerField"));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isEnabled());
    // The window is activated and the field focused first, so that the Return key below reaches
    // the composer.
    window()->requestActivate();
    field->forceActiveFocus();
    // The surrounding spaces must not travel: the peer receives "Hi there", and the sender's own
    // bubble shows the same.
    dashboard().setMessageText(QStringLiteral("  Hi there  "));
    settle();
    pressKey(window(), Qt::Key_Return);
    // The peer's copy is checked first, then the sender's own bubble, since the two sides record
    // the message independently.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto received = peer.controller->messages();
            return !received.isEmpty() && received.first().content == QStringLiteral("Hi there");
        },
        kLong));
    ASSERT_TRUE(waitUntil(
        [&] {
            settle();
            return !me.controller->messages().isEmpty() &&
                   bubble(QStringLiteral("messageBubble_") + me.controller->messages().first().id);
        },
        kLong));
    QQuickItem *row = bubble(QStringLiteral("messageBubble_") + me.controller->messages().first().id);
    EXPECT_EQ(textIn(row, "messageText"), QStringLiteral("Hi there"));
    EXPECT_EQ(textIn(row, "senderLabel"), QStringLiteral("To ") + peerDevice.name);
    // The field empties only as part of sending, so this is waited for and not read at once.
    EXPECT_TRUE(waitUntil([&] { return dashboard().messageText().isEmpty(); }, kLong));

    // The kind chosen in the composer is the dashboard's; voice mode swaps the field out.
    QQuickItem *composer = item(QStringLiteral("chatComposer"));
    ASSERT_NE(composer, nullptr);
    // Raises the composer's signal by name, as its kind picker would, without opening the picker.
    // invokeMethod returns false if no such signal exists, so a rename fails here and not in a
    // later check.
    ASSERT_TRUE(QMetaObject::invokeMethod(composer, "kindChosen", Q_ARG(QString, QStringLiteral("audio"))));
    settle();
    EXPECT_EQ(dashboard().messageKind(), MessageKind::audio);
    EXPECT_TRUE(item(QStringLiteral("voiceRecordControl")));
    EXPECT_FALSE(item(QStringLiteral("composerField")));
    // Back to text, so the dashboard's kind is shown to follow the composer in both directions.
    ASSERT_TRUE(QMetaObject::invokeMethod(composer, "kindChosen", Q_ARG(QString, QStringLiteral("text"))));
    settle();
    EXPECT_EQ(dashboard().messageKind(), MessageKind::text);

    // The peer answers with a sticker; it arrives as an inbound bubble on the left.
    runCoro(peer.controller->sendSticker(me.asDevice(), QStringLiteral("🎉")), kLong);
    ASSERT_TRUE(waitUntil(
        [&] {
            settle();
            // The message sent before and the sticker make two. The newest comes first, so the
            // first record is the reply.
            return me.controller->messages().size() == 2 &&
                   bubble(QStringLiteral("messageBubble_") + me.controller->messages().first().id);
        },
        kLong));
    QQuickItem *reply = bubble(QStringLiteral("messageBubble_") + me.controller->messages().first().id);
    EXPECT_EQ(textIn(reply, "stickerText"), QStringLiteral("🎉"));
    EXPECT_DOUBLE_EQ(item(QStringLiteral("bubble"), reply)->x(), 0);
    screenshot(QStringLiteral("chat-two-peers"));
}

}  // namespace
}  // namespace tavvel
