// The composer as the dashboard builds it: real QML in an offscreen window, its inputs set the
// way the dashboard sets them, driven by mouse and keyboard events. Every signal it sends is
// counted on the QML side.
#include "domain/errors.h"
#include "presentation/transfer_strings.h"

#include "coro_test.h"
#include "window_test_support.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tavvel {
namespace {

using test::clickItem;
using test::findItem;
using test::pressKey;
using test::waitUntil;

// The composer with a counter per signal and the kind wired back as the dashboard does.
constexpr char kComposer[] = R"(
import QtQuick
import Tavvel
Item {
    id: host
    anchors.fill: parent
    property var strings
    property alias composer: composer
    property var calls: []
    property string lastSticker
    function called(name) { calls = calls.concat([name]) }
    ChatComposer {
        id: composer
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        strings: host.strings
        onTextEdited: (t) => text = t
        onKindChosen: (k) => { kind = k; called("kind:" + k) }
        onSendMessage: called("sendMessage")
        onSendFile: called("sendFile")
        onSendImage: called("sendImage")
        onSendVideo: called("sendVideo")
        onCaptureScreen: called("captureScreen")
        onSendSticker: (s) => { lastSticker = s; called("sendSticker") }
        onStartRecording: called("startRecording")
        onStopRecordingAndSend: called("stopRecordingAndSend")
        onCancelRecording: called("cancelRecording")
    }
}
)";

// Builds a fresh composer for each test in a bare window. A test sets inputs with set(), sends
// events with mouse(), click() and key(), then reads calls() and the properties of items found by
// object name. The host QML writes edited text and the chosen kind back to the composer; the other
// signals are just recorded, so flags such as isRecording and isSendingFile change when the test
// sets them, as the dashboard would.
class ChatComposerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Both settings have to be in place early: the style before the first Controls import is
        // loaded, the graphics API before the first QQuickWindow is constructed. Suite setup runs
        // before the fixture, and with it m_window, is created. The software renderer needs no
        // GPU.
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }

    void SetUp() override {
        m_window.resize(900, 500);
        // Needed before setData, which compiles the QML and resolves its import of Tavvel.
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&m_engine);
        component.setData(kComposer, QUrl());
        // The strings go in as an initial property, so the composer's bindings do not first
        // evaluate against an undefined value. The caller owns the created object, which is why
        // TearDown deletes it.
        m_host = qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{QStringLiteral("strings"), QVariant::fromValue(TransferStrings(TransferLanguage::english))}}));
        // Creation gives null when the QML has an error. A fatal failure in SetUp skips the test
        // body but still runs TearDown, where deleting a null m_host does nothing.
        ASSERT_NE(m_host, nullptr) << component.errorString().toStdString();
        m_composer = m_host->property("composer").value<QQuickItem *>();
        // A created item has no visual parent yet; the host's anchors.fill gets its size from the
        // window only from here on.
        m_host->setParentItem(m_window.contentItem());
        m_window.show();
        m_window.requestActivate();
        settle();
    }

    void TearDown() override {
        // The host must go while m_engine still lives, and members are destroyed after TearDown.
        // The grab then renders one more frame without the host, which lets the scene graph
        // release the nodes of the deleted items.
        delete m_host;
        m_window.grabWindow();
    }

    void settle() {
        // The first pass delivers queued events, the grab forces layout and a rendered frame
        // without waiting for the window system, and the second pass delivers what that frame
        // posted. Skipping this could leave a click aimed at an item's old position.
        QCoreApplication::processEvents();
        m_window.grabWindow();
        QCoreApplication::processEvents();
    }

    void set(const char *property, const QVariant &value) {
        // The name must be the exact QML property: setProperty on an unknown name adds a dynamic
        // property that the composer does not read.
        m_composer->setProperty(property, value);
        settle();
    }

    // The first shown item with that name in the scene (an open menu is part of it), else the
    // first one the composer holds (the entries of a closed menu).
    QQuickItem *item(const char *name) const {
        QQuickItem *found = findItem(m_window.contentItem(), QString::fromLatin1(name));
        return found ? found : m_host->findChild<QQuickItem *>(QString::fromLatin1(name));
    }
    // Opens a menu with a click on `face` and waits until it stands open.
    bool openMenu(const char *face, const char *menu) {
        click(face);
        QObject *popup = m_host->findChild<QObject *>(QString::fromLatin1(menu));
        // Waits for opened rather than visible, because a popup is already visible while its
        // opening transition runs and its entries may still move. menuShown() reads visible
        // instead, so there a menu that is still closing counts as shown. A click that failed
        // inside click() ends here as a timeout and false.
        return popup && waitUntil(
                            [&] {
                                settle();
                                return popup->property("opened").toBool();
                            },
                            std::chrono::seconds(10));
    }
    bool menuShown(const char *menu) const {
        QObject *popup = m_host->findChild<QObject *>(QString::fromLatin1(menu));
        return popup && popup->property("visible").toBool();
    }
    bool shown(const char *name) const {
        QQuickItem *found = item(name);
        // item() can return a hidden item through its fallback, so finding one is not enough.
        return found && found->isVisible();
    }
    bool enabled(const char *name) const {
        QQuickItem *found = item(name);
        // Records a failure for a missing item, so that a case expecting false cannot pass just
        // because an object name changed. isEnabled also takes in disabled ancestors.
        EXPECT_NE(found, nullptr) << name;
        return found && found->isEnabled();
    }
    QString stringOf(const char *name, const char *property) const {
        QQuickItem *found = item(name);
        // The marker differs from the texts the tests expect and puts the name of the missing item
        // into the failure message.
        return found ? found->property(property).toString() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }
    QStringList calls() const { return m_host->property("calls").toStringList(); }
    // The text of the tooltip on screen; "" while none shows.
    QString shownToolTip() const {
        QString shown;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *node) {
            if (!node->isVisible()) {
                return;
            }
            // What the walk meets is the popup's visual item; the tooltip itself is that item's
            // QObject parent and holds the text. If several tooltips show, the one visited last
            // wins.
            if (node->parent() && node->parent()->inherits("QQuickToolTip")) {
                shown = node->parent()->property("text").toString();
            }
            const QList<QQuickItem *> children = node->childItems();
            for (QQuickItem *child : children) {
                walk(child);
            }
        };
        walk(m_window.contentItem());
        return shown;
    }
    void clearCalls() { m_host->setProperty("calls", QVariantList()); }

    // `buttons` is what is held once the event has happened: LeftButton for a press or a drag,
    // NoButton for a release or a hover. The point is in scene coordinates, as centre() returns
    // them, because the event goes to the window.
    void mouse(QEvent::Type type, QPointF point, Qt::MouseButtons buttons) {
        QMouseEvent event(type, point, point, m_window.mapToGlobal(point), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&m_window, &event);
    }
    QPointF centre(QQuickItem *target) const {
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    }
    void click(const char *name) {
        QQuickItem *target = item(name);
        // ASSERT returns from this helper alone, so the calling test goes on after a failed click;
        // its own checks have to notice the missing effect.
        ASSERT_NE(target, nullptr) << name;
        clickItem(&m_window, target);
        settle();
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = QString()) {
        pressKey(&m_window, key, modifiers, text);
        settle();
    }
    void focusField() {
        QQuickItem *field = item("composerField");
        ASSERT_NE(field, nullptr);
        // The window passes key events to the item with active focus, so key() reaches the field
        // only after this.
        field->forceActiveFocus();
        settle();
    }

    QQuickWindow m_window;
    QQmlEngine m_engine;
    // Owned by the fixture and deleted in TearDown. m_composer lives inside it, so it must not be
    // deleted separately or used afterwards.
    QQuickItem *m_host = nullptr;
    QQuickItem *m_composer = nullptr;
};

TEST_F(ChatComposerTest, EnabledStatesFollowTheConversationAndTheBusyFlags) {
    // The two busy flags act on different controls. A running message send blocks the send button
    // and the stickers; a running file send blocks attachments and the voice entry. The field
    // depends on the recipient alone. In the "sending message" row, send is off with its spinner
    // on, stickers are off, and attachments and voice stay on.
    const struct {
        const char *row;
        const char *recipient;
        const char *text;
        bool sendingMessage, sendingFile;
        bool field, send, sendSpinner, attachment, attachmentSpinner, sticker, voiceEntry;
        const char *sendTooltip, *attachmentTooltip;
    } rows[] = {
        {"no conversation", "", "", false, false, false, false, false, false, false, false, false,
         "Select a device to send messages", "Select a device to send files"},
        {"open, empty", "Studio", "", false, false, true, false, false, true, false, true, true, "Send", "Send files"},
        {"open, spaces", "Studio", "   ", false, false, true, false, false, true, false, true, true, "Send",
         "Send files"},
        {"open, text", "Studio", "hi", false, false, true, true, false, true, false, true, true, "Send", "Send files"},
        {"sending message", "Studio", "hi", true, false, true, false, true, true, false, false, true, "Send",
         "Send files"},
        {"sending file", "Studio", "hi", false, true, true, true, false, false, true, true, false, "Send",
         "Select a device to send files"},
        {"sending file, no text", "Studio", "", false, true, true, false, false, false, true, true, false, "Send",
         "Select a device to send files"},
    };
    // The same composer serves all rows, so each row sets all four inputs and nothing carries over
    // from the row before.
    for (const auto &r : rows) {
        set("recipientName", QString::fromUtf8(r.recipient));
        set("text", QString::fromUtf8(r.text));
        set("isSendingMessage", r.sendingMessage);
        set("isSendingFile", r.sendingFile);
        EXPECT_EQ(enabled("composerField"), r.field) << r.row;
        EXPECT_EQ(enabled("sendButtonFace"), r.send) << r.row;
        EXPECT_EQ(shown("sendButtonSpinner"), r.sendSpinner) << r.row;
        EXPECT_EQ(enabled("attachmentButtonFace"), r.attachment) << r.row;
        EXPECT_EQ(shown("attachmentButtonSpinner"), r.attachmentSpinner) << r.row;
        EXPECT_EQ(enabled("stickerButtonFace"), r.sticker) << r.row;
        // The menu is closed here; item() finds the entry through its fallback to the composer's
        // children.
        EXPECT_EQ(enabled("kindMenuVoice"), r.voiceEntry) << r.row;
        EXPECT_EQ(enabled("kindChip"), r.field) << r.row;
        EXPECT_EQ(stringOf("sendButton", "tooltip"), QString::fromUtf8(r.sendTooltip)) << r.row;
        // While a file is being sent, the disabled attachment button shows the same tooltip as
        // without a device, although a recipient is set.
        EXPECT_EQ(stringOf("attachmentButton", "tooltip"), QString::fromUtf8(r.attachmentTooltip)) << r.row;
    }
}

TEST_F(ChatComposerTest, HintsFollowTheRecipientAndTheKind) {
    EXPECT_EQ(stringOf("composerPlaceholder", "text"), QStringLiteral("Select a device to start chatting"));
    // A group with no device selected is a target as well.
    set("recipientName", QStringLiteral("Design team"));
    EXPECT_EQ(stringOf("composerPlaceholder", "text"), QStringLiteral("Message Design team"));
    // No device was ever set here, just a name: the recipient name is what enables the controls.
    EXPECT_TRUE(enabled("attachmentButtonFace"));
    set("kind", QStringLiteral("link"));
    EXPECT_EQ(stringOf("composerPlaceholder", "text"), QStringLiteral("Paste a link for Design team"));
    EXPECT_EQ(stringOf("kindChipLabel", "text"), QStringLiteral("Link"));
}

// On a phone the hint still reads whole: the kind chip shrinks to its icon, and a hint that
// does not fit even then drops the name.
TEST_F(ChatComposerTest, HintsReadWholeOnNarrowScreens) {
    // The hint gives way in steps. At 400 the chip loses its label and "Message Studio" fits,
    // while the longer link hint falls back to "Paste a link". At 320 "Message Design team" no
    // longer fits either and becomes "Message".
    const struct {
        int width;
        const char *kind;
        const char *name;
        const char *hint;
        bool chipLabel;
    } cases[] = {
        {900, "text", "Design team", "Message Design team", true},
        {400, "text", "Studio", "Message Studio", false},
        {400, "link", "Studio", "Paste a link", false},
        {320, "text", "Design team", "Message", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        // Resized before the inputs are set, because set() settles and so lays the composer out at
        // the new width.
        m_window.resize(c.width, 500);
        set("recipientName", QString::fromLatin1(c.name));
        set("kind", QString::fromLatin1(c.kind));
        QQuickItem *hint = item("composerPlaceholder");
        ASSERT_NE(hint, nullptr);
        EXPECT_EQ(hint->property("text").toString(), QString::fromLatin1(c.hint)) << c.kind;
        // A Text keeps its full string in the text property even when it is drawn cut off, so the
        // comparison above would not notice an ellipsis.
        EXPECT_FALSE(hint->property("truncated").toBool()) << c.kind;
        EXPECT_EQ(shown("kindChipLabel"), c.chipLabel) << c.kind;
    }
}

TEST_F(ChatComposerTest, EnterSendsOnlyWhatCanBeSent) {
    set("recipientName", QStringLiteral("Studio"));
    focusField();

    // Only spaces: Enter does nothing, and adds no line either.
    set("text", QStringLiteral("   "));
    key(Qt::Key_Return);
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_EQ(stringOf("composerField", "text"), QStringLiteral("   "));

    set("text", QStringLiteral("hello"));
    key(Qt::Key_Return);
    // The text is still there after the first send, as the composer leaves clearing it to whoever
    // handles sendMessage. That is why the second key, the keypad's Enter, sends as well.
    key(Qt::Key_Enter);
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("sendMessage"), QStringLiteral("sendMessage")}));
    EXPECT_EQ(stringOf("composerField", "text"), QStringLiteral("hello"));

    // While a send runs, Enter does not send a second time.
    clearCalls();
    set("isSendingMessage", true);
    key(Qt::Key_Return);
    EXPECT_TRUE(calls().isEmpty());
    set("isSendingMessage", false);

    // Shift+Enter starts a new line instead; typing reaches the dashboard's text.
    item("composerField")->setProperty("cursorPosition", 5);
    key(Qt::Key_Return, Qt::ShiftModifier);
    // The field inserts an event's text, not its key code, so the letter has to be passed along.
    key(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    EXPECT_TRUE(calls().isEmpty());
    // Read from the composer and not from the field: the value got there through textEdited and
    // the host's handler. With the cursor at 5, the end of "hello", the new line and the letter
    // follow it.
    EXPECT_EQ(m_composer->property("text").toString(), QStringLiteral("hello\na"));

    // The send button obeys the same rule.
    click("sendButtonFace");
    EXPECT_EQ(calls(), QStringList{QStringLiteral("sendMessage")});
}

TEST_F(ChatComposerTest, VoiceModeReplacesFieldAndSendButtonUntilTheChipSwitchesBack) {
    set("recipientName", QStringLiteral("Studio"));
    ASSERT_TRUE(openMenu("kindChip", "kindMenu"));
    click("kindMenuVoice");
    // The voice entry reports the kind "audio". The host writes that back to the composer, and the
    // areas checked below swap on it.
    EXPECT_EQ(calls(), QStringList{QStringLiteral("kind:audio")});
    EXPECT_FALSE(shown("sendButton"));
    EXPECT_FALSE(shown("messageField"));
    EXPECT_TRUE(shown("voiceRecordControl"));
    EXPECT_EQ(stringOf("holdToTalkText", "text"), QStringLiteral("Hold to talk"));

    // A file send starting now leaves the shown voice area usable but disables the menu entry.
    set("isSendingFile", true);
    EXPECT_TRUE(enabled("voicePressHandler"));
    EXPECT_FALSE(enabled("kindMenuVoice"));
    set("isSendingFile", false);

    // The chip inside the voice area switches back.
    clearCalls();
    // item() would return the first visible chip and hide a second one. Collecting up to two tells
    // one from several, and the bound keeps the walk inside the array.
    QQuickItem *chips[2] = {};
    int found = 0;
    std::function<void(QQuickItem *)> collect = [&](QQuickItem *node) {
        if (node->objectName() == QLatin1String("kindChip") && node->isVisible() && found < 2) {
            chips[found++] = node;
        }
        for (QQuickItem *child : node->childItems()) {
            collect(child);
        }
    };
    collect(m_window.contentItem());
    ASSERT_EQ(found, 1);  // only the voice area's chip is shown
    mouse(QEvent::MouseButtonPress, centre(chips[0]), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, centre(chips[0]), Qt::NoButton);
    ASSERT_TRUE(waitUntil(
        [&] {
            settle();
            // Several menus can carry this name, and findChild, as used by openMenu(), would
            // return just one of them, perhaps not the one this chip opens. So any open one will
            // do.
            const auto menus = m_host->findChildren<QObject *>(QStringLiteral("kindMenu"));
            return std::any_of(menus.begin(), menus.end(), [](QObject *m) { return m->property("opened").toBool(); });
        },
        std::chrono::seconds(10)));
    click("kindMenuText");
    EXPECT_EQ(calls(), QStringList{QStringLiteral("kind:text")});
    EXPECT_TRUE(shown("sendButton"));
    EXPECT_TRUE(shown("messageField"));
}

TEST_F(ChatComposerTest, HoldToTalkStartsOnALongPressAndATapOnlyCancels) {
    set("recipientName", QStringLiteral("Studio"));
    set("kind", QStringLiteral("audio"));
    QQuickItem *area = item("voicePressArea");
    ASSERT_NE(area, nullptr);
    const QPointF point = centre(area);

    // A short tap, released before a long press is recognised.
    mouse(QEvent::MouseButtonPress, point, Qt::LeftButton);
    // Sent right after the press with no events processed between, so the long-press timer cannot
    // fire first.
    mouse(QEvent::MouseButtonRelease, point, Qt::NoButton);
    settle();
    EXPECT_EQ(calls(), QStringList{QStringLiteral("cancelRecording")});

    // A long press and its release.
    clearCalls();
    mouse(QEvent::MouseButtonPress, point, Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return calls().contains(QStringLiteral("startRecording")); }, std::chrono::seconds(10)));
    set("isRecording", true);
    // The host merely records startRecording, so the test sets isRecording itself to bring up the
    // release hint.
    EXPECT_EQ(stringOf("releaseToSendText", "text"), QStringLiteral("Release to send"));
    mouse(QEvent::MouseButtonRelease, point, Qt::NoButton);
    settle();
    // The full list is compared, which also shows that releasing a long press does not send
    // cancelRecording.
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("startRecording"), QStringLiteral("stopRecordingAndSend")}));
    set("isRecording", false);

    // A press that moves away before it counts as long.
    clearCalls();
    mouse(QEvent::MouseButtonPress, point, Qt::LeftButton);
    mouse(QEvent::MouseMove, point + QPointF(0, -60), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, point + QPointF(0, -60), Qt::NoButton);
    // The wait lets a long-press timer that was wrongly left running fire, so a late
    // startRecording would show up in calls().
    test::spinFor(std::chrono::milliseconds(1200));  // longer than any long-press delay
    EXPECT_EQ(calls(), QStringList{QStringLiteral("cancelRecording")});

    // Nothing happens without a conversation.
    clearCalls();
    set("recipientName", QString());
    mouse(QEvent::MouseButtonPress, point, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, point, Qt::NoButton);
    settle();
    // Without a recipient a tap does not even send the cancelRecording seen in the first case.
    EXPECT_TRUE(calls().isEmpty());
}

// A button's tooltip shows while the pointer rests on it, and goes once its menu opens over it.
TEST_F(ChatComposerTest, TooltipsGiveWayToTheirOpenMenus) {
    set("recipientName", QStringLiteral("Studio"));
    const TransferStrings strings(TransferLanguage::english);
    const struct {
        const char *face;
        const char *menu;
        QString tooltip;
    } buttons[] = {{"attachmentButtonFace", "attachmentMenu", strings.sendFiles()},
                   {"stickerButtonFace", "stickerMenu", strings.sendSticker()},
                   {"kindChip", "kindMenu", strings.messageType()}};
    for (const auto &b : buttons) {
        SCOPED_TRACE(b.face);
        QQuickItem *face = item(b.face);
        ASSERT_NE(face, nullptr);
        // A move with no button held is a hover. The tooltip comes after a delay, so the test
        // polls for it.
        mouse(QEvent::MouseMove, centre(face), Qt::NoButton);
        ASSERT_TRUE(waitUntil(
            [&] {
                settle();
                return shownToolTip() == b.tooltip;
            },
            std::chrono::seconds(10)));
        ASSERT_TRUE(openMenu(b.face, b.menu));
        // EXPECT and not ASSERT, so the menu is still closed below and the remaining buttons are
        // tested after a failure.
        EXPECT_TRUE(waitUntil(
            [&] {
                settle();
                return shownToolTip().isEmpty();
            },
            std::chrono::seconds(5)))
            << shownToolTip().toStdString();
        // The open menu covers part of the window, so it has to be gone before the pointer can
        // hover the next face.
        key(Qt::Key_Escape);
        ASSERT_TRUE(waitUntil(
            [&] {
                settle();
                return !menuShown(b.menu);
            },
            std::chrono::seconds(10)));
        mouse(QEvent::MouseMove, QPointF(2, 2), Qt::NoButton);  // away, so the next hover starts anew
        settle();
    }
}

TEST_F(ChatComposerTest, MenusCallTheirActions) {
    set("recipientName", QStringLiteral("Studio"));
    const struct {
        const char *entry;
        const char *call;
    } attachments[] = {{"attachmentSendFiles", "sendFile"},
                       {"attachmentSendImage", "sendImage"},
                       {"attachmentSendVideo", "sendVideo"},
                       {"attachmentCaptureScreen", "captureScreen"}};
    for (const auto &a : attachments) {
        clearCalls();
        ASSERT_TRUE(openMenu("attachmentButtonFace", "attachmentMenu")) << a.entry;
        click(a.entry);
        EXPECT_EQ(calls(), QStringList{QString::fromLatin1(a.call)}) << a.entry;
    }

    const QStringList stickers = {QStringLiteral("👍"),      QStringLiteral("👏"), QStringLiteral("🎉"),
                                  QStringLiteral("❤️"), QStringLiteral("😂"), QStringLiteral("😎"),
                                  QStringLiteral("🙏"),      QStringLiteral("✨")};
    // The first, the last and one sticker between them stand for the eight.
    for (int i : {0, 3, 7}) {
        clearCalls();
        ASSERT_TRUE(openMenu("stickerButtonFace", "stickerMenu"));
        // The temporary byte array lives until the end of the full expression, so the pointer
        // stays valid for the whole click.
        click(QStringLiteral("sticker%1").arg(i).toLatin1().constData());
        EXPECT_EQ(calls(), QStringList{QStringLiteral("sendSticker")});
        EXPECT_EQ(m_host->property("lastSticker").toString(), stickers[i]);
    }

    // Disabled faces open nothing.
    ASSERT_TRUE(waitUntil(
        [&] {
            // The last sticker menu may still be closing, and menuShown() would count it as open
            // in the checks below.
            settle();
            return !menuShown("attachmentMenu") && !menuShown("stickerMenu");
        },
        std::chrono::seconds(10)));
    clearCalls();
    set("isSendingFile", true);
    set("isSendingMessage", true);
    // isSendingFile disables the attachment face and isSendingMessage the sticker face, so both
    // flags are needed. The clicks go to the real faces, which shows that a disabled button
    // ignores them.
    click("attachmentButtonFace");
    click("stickerButtonFace");
    EXPECT_FALSE(menuShown("attachmentMenu"));
    EXPECT_FALSE(menuShown("stickerMenu"));
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(ChatComposerTest, ErrorsShowOneRowPerTextMessageErrorFirst) {
    // The error rows share one object name, so item() would give just the first. The walk gathers
    // the visible ones in child order, which lets the checks compare their number and their order.
    const auto rows = [&] {
        QStringList texts;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *node) {
            if (!node->isVisible()) {
                return;
            }
            if (node->objectName() == QLatin1String("composerErrorTextPlain")) {
                texts.append(node->property("text").toString());
            }
            const QList<QQuickItem *> children = node->childItems();
            for (QQuickItem *child : children) {
                walk(child);
            }
        };
        walk(m_window.contentItem());
        return texts;
    };
    EXPECT_FALSE(shown("composerErrors"));
    set("messageError", QString());
    set("fileError", QStringLiteral("Disk full"));
    EXPECT_EQ(rows(), QStringList{QStringLiteral("Disk full")});
    set("messageError", QStringLiteral("Peer unreachable"));
    // The message error was set second yet comes first, so the order does not depend on which
    // failure happened earlier.
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("Peer unreachable"), QStringLiteral("Disk full")}));
    set("fileError", QString());
    set("messageError", QString());
    EXPECT_FALSE(shown("composerErrors"));
}

// Each kind of failure reads as one plain sentence in the screen's language; the text it was
// raised with stays one click away, under Details.
TEST_F(ChatComposerTest, ErrorsReadAsPlainSentencesWithTheTechnicalTextAsDetails) {
    // The technical texts come from the error classes themselves, so a change in their wording
    // that breaks the match with a plain sentence fails here. The last entry wraps an int,
    // standing for something thrown that is no known error type.
    const struct {
        QString technical;
        const char *english;
        const char *chinese;
    } cases[] = {
        {StateError(QStringLiteral("identity missing")).text(),
         "Tavvel is not ready for that yet. Try again in a moment.", "Tavvel 还没有准备好，请稍后再试。"},
        {FormatError(QStringLiteral("bad json at 3")).text(), "The data did not have the expected form.",
         "数据格式不正确。"},
        {SocketError(QStringLiteral("Connection refused after 0 ms")).text(),
         "The network connection failed. Check that the devices share a network.",
         "网络连接失败。请确认设备处于同一网络中。"},
        {HttpError(QStringLiteral("500 Internal"), 500, QStringLiteral("http://127.0.0.1:1/x")).text(),
         "The other device answered with an error.", "对方设备返回了错误。"},
        {TimeoutError(QStringLiteral("Sending did not finish within 8 seconds.")).text(),
         "It took too long and was stopped.", "等待时间过长，已停止。"},
        {FileSystemError(QStringLiteral("No space"), QStringLiteral("/tmp/x")).text(),
         "A file or folder could not be read or written.", "无法读取或写入文件或文件夹。"},
        {FileTransferRejectedException().text(), "The receiver declined the file.", "对方拒绝了文件。"},
        {RemoteRoomEmptyException().text(), "The room is waiting for another device.", "房间正在等待另一台设备。"},
        {OwnDeviceError().text(), "That address is this device; connect to another device.",
         "该地址就是本机，请连接其他设备。"},
        {errorText(std::make_exception_ptr(42)), "Something went wrong.", "出现了未知错误。"},
    };
    for (const TransferLanguage language : {TransferLanguage::english, TransferLanguage::chinese}) {
        // The composer's strings are bound to the host's, so replacing them here switches the
        // language of the existing composer. The set() calls below let the change take effect.
        m_host->setProperty("strings", QVariant::fromValue(TransferStrings(language)));
        for (const auto &c : cases) {
            SCOPED_TRACE(c.technical.toStdString());
            set("fileError", QString());
            set("messageError", c.technical);
            const QString expected = QString::fromUtf8(language == TransferLanguage::english ? c.english : c.chinese);
            EXPECT_EQ(stringOf("composerErrorTextPlain", "text"), expected);
            EXPECT_FALSE(shown("composerErrorTextDetails"));
            click("composerErrorTextDetailsToggle");
            EXPECT_TRUE(shown("composerErrorTextDetails"));
            // The details keep the raised text untouched in both languages; only the sentence
            // above them is translated.
            EXPECT_EQ(stringOf("composerErrorTextDetails", "text"), c.technical);
            // Closes the details again, as the next case begins by expecting them hidden.
            click("composerErrorTextDetailsToggle");
            EXPECT_FALSE(shown("composerErrorTextDetails"));
        }
    }
    // A sentence already written for people stays as it is, with nothing behind it.
    m_host->setProperty("strings", QVariant::fromValue(TransferStrings(TransferLanguage::english)));
    set("messageError", QStringLiteral("Studio is offline."));
    EXPECT_EQ(stringOf("composerErrorTextPlain", "text"), QStringLiteral("Studio is offline."));
    // The toggle is absent because the shown sentence already is the whole text.
    EXPECT_FALSE(shown("composerErrorTextDetailsToggle"));
}

}  // namespace
}  // namespace tavvel
