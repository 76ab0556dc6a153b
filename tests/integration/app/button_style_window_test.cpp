// One look for buttons across the real window and its dialogs: labels keep the case their
// strings give them.
#include "dialogs_fixture.h"
#include "transfer_app_controller_test_access.h"

#include <QFile>
#include <QFont>
#include <QImage>
#include <QQuickItem>

#include <functional>

namespace tavvel {
namespace {

using test::ControllerUnderTest;

using ButtonStyleWindowTest = test::DialogsWindowTest;

// The shown buttons with a label, each with its label and the font it is drawn in.
QList<std::pair<QString, QFont>> labelledButtons(QQuickWindow *window) {
    QList<std::pair<QString, QFont>> found;
    // A std::function, because the lambda has to call itself by name. A hidden node ends its
    // branch, so buttons inside hidden parts of the window do not get into the list.
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *node) {
        if (!node->isVisible()) {
            return;
        }
        const QString label = node->property("text").toString();
        // Matched by class name, which also covers QML types derived from Button. Buttons without
        // text have no label case to check.
        if (node->inherits("QQuickButton") && !label.isEmpty()) {
            found.append({label, node->property("font").value<QFont>()});
        }
        const QList<QQuickItem *> children = node->childItems();
        for (QQuickItem *child : children) {
            walk(child);
        }
    };
    walk(window->contentItem());
    return found;
}

TEST_F(ButtonStyleWindowTest, ButtonLabelsKeepTheirStringsCaseOnTheScreenAndInEveryDialog) {
    ControllerUnderTest &app = makeController();
    app.start();
    open(app, QSize(1280, 800));
    const QString file = app.dataDir.filePath(QStringLiteral("note.txt"));
    {
        // The inner scope closes the file, so its content is written out before the share dialog
        // is given the path.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("note");
    }

    const struct {
        const char *dialog;  // "" for the screen itself
        std::function<void()> openIt;
    } cases[] = {
        {"", [] {}},
        {"manualConnectionDialog", [&] { dashboard().showManualConnectionDialog(); }},
        {"connectionQrDialog", [&] { click("railShowQrButton"); }},
        {"settingsDialog", [&] { click("railSettingsButton"); }},
        {"createGroupDialog", [&] { click("createGroupButton"); }},
        {"deviceDetailsDialog", [&] { dashboard().showDeviceDetails(); }},
        {"shareFilesDialog", [&] { dashboard().chooseRecipientFor({file}); }},
    };
    int checked = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dialog);
        openStudio(app);
        c.openIt();
        settle();
        // Without this stop, a click that opened nothing would leave the plain screen to be
        // checked in the dialog's place, and the case would pass.
        ASSERT_EQ(currentDialogName(), QString::fromLatin1(c.dialog));
        if (*c.dialog) {
            screenshot(QStringLiteral("buttons-%1-1280").arg(QString::fromLatin1(c.dialog)));
            // The narrow size is for the second screenshot; the window is wide again before the
            // labels are read, so the fonts are checked at 1280.
            window()->resize(400, 800);
            settle();
            screenshot(QStringLiteral("buttons-%1-400").arg(QString::fromLatin1(c.dialog)));
            window()->resize(1280, 800);
            settle();
        }
        // The walk starts at the window's root, so buttons still visible behind a dialog are
        // checked and counted along with the dialog's own.
        const QList<std::pair<QString, QFont>> buttons = labelledButtons(window());
        for (const auto &[label, font] : buttons) {
            EXPECT_EQ(font.capitalization(), QFont::MixedCase) << label.toStdString();
            ++checked;
        }
        closeCurrentDialog();
    }
    // The loop expects nothing when a list is empty, so this floor keeps the test from passing on
    // no buttons.
    EXPECT_GE(checked, 8);  // the dialogs' own buttons are among them
}

// One shape for Accept and Reject wherever an offer waits, and one card for every dialog.
TEST_F(ButtonStyleWindowTest, OffersAndDialogsLookTheSameEverywhere) {
    test::TempDir files;
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString picturePath = files.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(picture.save(picturePath));
    test::History history;
    // The preview step at the end needs a picture in the chat, so the message's content is the
    // path of the image saved above.
    IncomingMessage image = test::makeMessage(QStringLiteral("m-image"), QStringLiteral("d1"));
    image.kind = MessageKind::image;
    image.content = picturePath;
    history.messages = {image};
    ControllerUnderTest &app = controllers.emplace_back(history);
    app.start();
    open(app, QSize(1280, 800));
    // An offer that waits (one restored from the history would have failed at start).
    TransferAppControllerTestAccess::rememberTransfer(
        *app.controller, test::makeTransfer(QStringLiteral("t-offer"), QStringLiteral("d1"), std::nullopt,
                                            FileTransferStatus::awaitingDecision));
    openStudio(app);

    // A control's look: its background's corner radius, fill and border.
    const auto look = [](QQuickItem *control) {
        // A missing control or one without a background gives an empty look, which the ASSERT on
        // bubbleAccept turns into a stop.
        auto *background = control ? control->property("background").value<QQuickItem *>() : nullptr;
        if (!background) {
            return QString();
        }
        const qreal radius = background->property("radius").toReal();
        // A radius of 20 on a background 40 high gives 40 >= 40 and reads as a pill, while a
        // radius of 8 gives 16 and does not. The height itself is left out of the text, so
        // controls of different heights can still compare equal.
        return QStringLiteral("radius %1%2 fill %3 border %4")
            .arg(radius)
            .arg(radius * 2 >= background->height() ? QStringLiteral(" (pill)") : QString())
            .arg(background->property("color").value<QColor>().name(QColor::HexArgb))
            .arg(background->property("border").value<QObject *>()->property("width").toReal());
    };
    const QString bubbleAccept = look(item("acceptTransferButton"));
    const QString bubbleReject = look(item("rejectTransferButton"));
    ASSERT_FALSE(bubbleAccept.isEmpty());
    EXPECT_TRUE(bubbleAccept.contains(QStringLiteral("(pill)"))) << bubbleAccept.toStdString();
    screenshot(QStringLiteral("offer-decision-chat-1280"));
    window()->resize(400, 800);
    settle();
    EXPECT_EQ(look(item("acceptTransferButton")), bubbleAccept);
    screenshot(QStringLiteral("offer-decision-chat-400"));
    window()->resize(1280, 800);
    settle();

    dashboard().showFileHistoryDialog();
    settle();
    screenshot(QStringLiteral("offer-decision-file-list-1280"));
    // The file list has its own pair of buttons under other object names, so their looks are
    // compared as text with those taken from the chat.
    EXPECT_EQ(look(item("transferAcceptButton")), bubbleAccept);
    EXPECT_EQ(look(item("transferRejectButton")), bubbleReject);
    auto *fileListCard = currentDialog()->property("background").value<QQuickItem *>();
    ASSERT_NE(fileListCard, nullptr);
    // Copied as values before the dialog closes, so the comparison with the preview does not
    // depend on the closed dialog's items.
    const QColor cardColour = fileListCard->property("color").value<QColor>();
    const qreal cardRadius = fileListCard->property("radius").toReal();
    closeCurrentDialog();

    click("viewImageButton");
    // A popup is a QObject but not an Item, so it is searched in the object tree. It can exist
    // there while closed, hence the check of visible.
    QObject *preview = window()->findChild<QObject *>(QStringLiteral("imagePreviewDialog"));
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(preview->property("visible").toBool());
    auto *previewCard = preview->property("background").value<QQuickItem *>();
    ASSERT_NE(previewCard, nullptr);
    EXPECT_EQ(previewCard->property("color").value<QColor>(), cardColour);
    EXPECT_EQ(previewCard->property("radius").toReal(), cardRadius);
    screenshot(QStringLiteral("image-preview-card-1280"));
    window()->resize(400, 800);
    settle();
    screenshot(QStringLiteral("image-preview-card-400"));
}

}  // namespace
}  // namespace tavvel
