// Keyboard and screen-reader use of the real window: Tab through the composer, Escape out of
// every dialog and menu, and a spoken name for every button that shows only an icon.
#include "dialogs_fixture.h"
#include "transfer_app_controller_test_access.h"

#include <QAccessible>
#include <QFile>
#include <QQuickItem>

#include <algorithm>
#include <functional>

namespace tavvel {
namespace {

using test::ControllerUnderTest;
using test::pressKey;
using test::waitUntil;

// Works the real window through the keyboard and reads back where the focus is, which dialog or
// menu is open and what each icon button is called. A test makes a controller, opens the window
// with openWithDevice and sends keys with press(), which settles the scene before it returns.
// Dialogs and menus may need longer than that to open or close, so those checks poll with
// waitUntil. For the spoken names iconOnlyButtons() walks the item tree and asks Qt's
// accessibility layer about each button.
class KeyboardWindowTest : public test::DialogsWindowTest {
protected:
    // The window with one device known and its conversation open, so the composer is live.
    void openWithDevice(ControllerUnderTest &app, QSize size, TransferLanguage language = TransferLanguage::english) {
        // The order matters: the controller runs before the window is opened on it, and the
        // conversation can be opened only in a window that exists.
        app.start();
        open(app, size, language);
        openStudio(app);
    }
    // With the text a real key carries: a field inserts what a key's text holds.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = QString()) const {
        pressKey(window(), key, modifiers, text);
        settle();
    }
    QString focusedName() const {
        QQuickItem *focused = window()->activeFocusItem();
        return focused ? focused->objectName() : QStringLiteral("<none>");
    }
    // A menu need not be an object child of the content item, so a second search starts at the
    // window itself. A menu that is not found counts as closed.
    bool menuOpen(const char *name) const {
        QObject *menu = window()->contentItem()->findChild<QObject *>(QString::fromLatin1(name));
        if (!menu) {
            const QList<QObject *> all = window()->findChildren<QObject *>(QString::fromLatin1(name));
            menu = all.isEmpty() ? nullptr : all.first();
        }
        return menu && menu->property("visible").toBool();
    }

    // Every shown button whose face carries no text, with the name a screen reader would speak.
    QList<std::pair<QQuickItem *, QString>> iconOnlyButtons() const {
        QList<std::pair<QQuickItem *, QString>> found;
        // A std::function and not a plain lambda, because the walk calls itself.
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *node) {
            // Ends the whole branch: children of a hidden or fully transparent item are not seen
            // either, though their own opacity may still be 1.
            if (!node->isVisible() || node->opacity() <= 0.0) {
                return;
            }
            // The class is matched by name, since Qt keeps QQuickAbstractButton in its private
            // headers. Buttons without width take no room on the screen and are left out.
            if (node->inherits("QQuickAbstractButton") && node->width() > 0 &&
                node->property("text").toString().isEmpty()) {
                // A button without an accessible interface is still listed, with an empty name, so
                // it fails the test and does not slip through.
                QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(node);
                found.append({node, accessible ? accessible->text(QAccessible::Name) : QString()});
            }
            const QList<QQuickItem *> children = node->childItems();
            for (QQuickItem *child : children) {
                walk(child);
            }
        };
        walk(window()->contentItem());
        return found;
    }
};

// The Tab press carries a real tab character, so a field that took the key as input would hold
// "hi\t" and fail the text check.
TEST_F(KeyboardWindowTest, TabLeavesTheMessageBoxWithoutTypingATab) {
    ControllerUnderTest &app = makeController();
    openWithDevice(app, QSize(1280, 800));

    click("composerField");
    ASSERT_TRUE(item("composerField")->hasActiveFocus());
    type(QStringLiteral("hi"));
    press(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    EXPECT_EQ(text("composerField"), QStringLiteral("hi"));
    EXPECT_FALSE(item("composerField")->hasActiveFocus());
    EXPECT_EQ(focusedName(), QStringLiteral("kindChip"));  // the control right after the field
    screenshot(QStringLiteral("keyboard-focus-after-tab"));

    // The next stop is left open; it only has to be a new one, neither the chip again nor a jump
    // back to the field.
    press(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    EXPECT_NE(focusedName(), QStringLiteral("kindChip"));
    EXPECT_NE(focusedName(), QStringLiteral("composerField"));

    // Back twice with Shift+Tab: the field again, its text untouched.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusedName(), QStringLiteral("kindChip"));
    // Qt reports Shift+Tab as a key of its own, Key_Backtab, and not as Key_Tab with a modifier.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusedName(), QStringLiteral("composerField"));
    EXPECT_EQ(text("composerField"), QStringLiteral("hi"));

    // Shift+Enter still breaks the line and Enter still sends from the field.
    press(Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\r"));
    // The key carries "\r", yet the field has to hold one "\n".
    EXPECT_EQ(text("composerField"), QStringLiteral("hi\n"));

    // The same on a phone-width screen: Tab leaves the field for the next control, which shows
    // that it has the focus.
    window()->resize(400, 800);
    // The same window is made narrower, not opened anew, so the text "hi\n" is still there for the
    // checks below.
    settle();
    click("composerField");
    press(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    EXPECT_EQ(text("composerField"), QStringLiteral("hi\n"));
    EXPECT_FALSE(item("composerField")->hasActiveFocus());
    EXPECT_FALSE(focusedName().isEmpty());
    screenshot(QStringLiteral("keyboard-focus-after-tab-400"));
}

TEST_F(KeyboardWindowTest, EscapeClosesEveryDialogAndComposerMenu) {
    ControllerUnderTest &app = makeController();
    openWithDevice(app, QSize(1280, 800));
    const QString file = app.dataDir.filePath(QStringLiteral("note.txt"));
    {
        // The block closes the file, so its content is written out before the share dialog gets
        // the path.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("note");
    }

    // The openers capture by reference and run in the loop below, one per round. The file history
    // appears twice because there are two ways into it.
    const struct {
        const char *dialog;
        std::function<void()> openIt;
    } dialogs[] = {
        {"manualConnectionDialog", [&] { click("railManualConnectionButton"); }},
        {"connectionQrDialog", [&] { click("railShowQrButton"); }},
        {"settingsDialog", [&] { click("railSettingsButton"); }},
        {"createGroupDialog", [&] { click("createGroupButton"); }},
        {"fileHistoryDialog", [&] { click("desktopFileHistoryButton"); }},
        {"fileHistoryDialog", [&] { dashboard().showAllFilesDialog(); }},
        {"deviceDetailsDialog", [&] { dashboard().showDeviceDetails(); }},
        {"shareFilesDialog", [&] { dashboard().chooseRecipientFor({file}); }},
    };
    for (const auto &c : dialogs) {
        SCOPED_TRACE(c.dialog);
        // Repeated each round, so that the dialogs that belong to a conversation find it open
        // whatever the round before did.
        openStudio(app);
        c.openIt();
        settle();
        // Without this a dialog that never opened would pass, as the check after Escape only asks
        // for an empty name.
        ASSERT_EQ(currentDialogName(), QString::fromLatin1(c.dialog));
        press(Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
        EXPECT_TRUE(waitUntil(
            [&] {
                settle(1);
                return currentDialogName().isEmpty();
            },
            std::chrono::seconds(10)));
        // If Escape did not close the dialog, this does, so one failure does not spill into the
        // rounds after it.
        closeCurrentDialog();
    }

    const struct {
        const char *face;
        const char *menu;
    } menus[] = {
        {"attachmentButtonFace", "attachmentMenu"},
        {"stickerButtonFace", "stickerMenu"},
        {"kindChip", "kindMenu"},
    };
    for (const auto &c : menus) {
        SCOPED_TRACE(c.menu);
        click(c.face);
        // The menu has to be seen open first: one that has not appeared yet also counts as closed,
        // and the check after Escape would prove nothing.
        ASSERT_TRUE(waitUntil(
            [&] {
                settle(1);
                return menuOpen(c.menu);
            },
            std::chrono::seconds(10)));
        press(Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
        EXPECT_TRUE(waitUntil(
            [&] {
                settle(1);
                return !menuOpen(c.menu);
            },
            std::chrono::seconds(10)));
    }
}

TEST_F(KeyboardWindowTest, EveryIconOnlyButtonHasASpokenNameInBothLanguages) {
    const struct {
        TransferLanguage language;
        QSize size;
    } cases[] = {
        {TransferLanguage::english, QSize(1280, 800)},
        {TransferLanguage::chinese, QSize(1280, 800)},
        {TransferLanguage::english, QSize(400, 800)},
        {TransferLanguage::chinese, QSize(400, 800)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size.width());
        SCOPED_TRACE(c.language == TransferLanguage::english ? "english" : "chinese");
        ControllerUnderTest &app = makeController();
        openWithDevice(app, c.size, c.language);
        const QList<std::pair<QQuickItem *, QString>> buttons = iconOnlyButtons();
        // Guards against a walk that finds nothing, with which the loop below would pass without a
        // single check.
        EXPECT_GE(buttons.size(), 4);
        for (const auto &[button, name] : buttons) {
            EXPECT_FALSE(name.trimmed().isEmpty())
                << button->objectName().toStdString() << " " << button->metaObject()->className();
            // "Studio" is the device's own name, which stays the same in either language.
            if (c.language == TransferLanguage::chinese && name != QStringLiteral("Studio")) {
                // A name in the screen's language: a Chinese one holds Chinese characters.
                EXPECT_TRUE(
                    std::any_of(name.cbegin(), name.cend(), [](QChar ch) { return ch.script() == QChar::Script_Han; }))
                    << name.toStdString() << " " << button->objectName().toStdString();
            }
        }
        // Closes this case's window before the next one is opened with another controller, size
        // and language.
        tavvel.reset();
    }
}

}  // namespace
}  // namespace tavvel
