// One look for buttons across the real window and its dialogs: labels keep the case their
// strings give them.
#include "dialogs_fixture.h"
#include "transfer_app_controller_test_access.h"

#include <QFile>
#include <QFont>
#include <QQuickItem>

#include <functional>

namespace tavvel {
namespace {

using test::ControllerUnderTest;
using test::makeDevice;

using ButtonStyleWindowTest = test::DialogsWindowTest;

// The shown buttons with a label, each with its label and the font it is drawn in.
QList<std::pair<QString, QFont>> labelledButtons(QQuickWindow *window) {
    QList<std::pair<QString, QFont>> found;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *node) {
        if (!node->isVisible()) {
            return;
        }
        const QString label = node->property("text").toString();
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
        // Heard before each case: a slow run can outlast the silence after which a device drops out.
        TransferAppControllerTestAccess::rememberDevice(
            *app.controller,
            makeDevice(QStringLiteral("d1"), QStringLiteral("Studio"), 53000, QStringLiteral("macos")));
        dashboard().selectDevice(QStringLiteral("d1"));
        settle();
        c.openIt();
        settle();
        ASSERT_EQ(currentDialogName(), QString::fromLatin1(c.dialog));
        if (*c.dialog) {
            screenshot(QStringLiteral("buttons-%1-1280").arg(QString::fromLatin1(c.dialog)));
            window()->resize(400, 800);
            settle();
            screenshot(QStringLiteral("buttons-%1-400").arg(QString::fromLatin1(c.dialog)));
            window()->resize(1280, 800);
            settle();
        }
        const QList<std::pair<QString, QFont>> buttons = labelledButtons(window());
        for (const auto &[label, font] : buttons) {
            EXPECT_EQ(font.capitalization(), QFont::MixedCase) << label.toStdString();
            ++checked;
        }
        closeCurrentDialog();
    }
    EXPECT_GE(checked, 8);  // the dialogs' own buttons are among them
}

}  // namespace
}  // namespace tavvel
