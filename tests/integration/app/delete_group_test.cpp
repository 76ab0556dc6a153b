// Deleting a group from its conversation header, in the real window offscreen: the header
// asks first, Cancel keeps everything, Delete removes the group, its messages and its entry
// in the group file, and closes the conversation.

#include "dialogs_fixture.h"

#include "domain/json.h"

#include <QFile>

namespace tavvel::test {
namespace {

// The two ids differ only in their last characters, so a lookup that confused the groups would
// show up in the checks on kOther.
const QString kTeam = QStringLiteral("group-00000000000000aa");
const QString kOther = QStringLiteral("group-00000000000000bb");
// Tile names are the prefix plus the group id, for example "groupTile_group-00000000000000aa".
// They must stay below the ids: constants in one file are initialised from top to bottom, and
// these read kTeam and kOther.
const QByteArray kTeamTile = "groupTile_" + kTeam.toLatin1();
const QByteArray kOtherTile = "groupTile_" + kOther.toLatin1();

// Returns the ids in file order. A file that cannot be opened gives an empty list, and one that
// cannot be parsed gives a marker entry; neither equals the list the deletion test waits for, so
// its polling simply goes on.
QStringList groupIdsIn(const QString &file) {
    QFile groups(file);
    QStringList ids;
    if (!groups.open(QIODevice::ReadOnly)) {
        return ids;
    }
    try {
        for (const Json &group : parseJson(groups.readAll())) {
            // An entry without an id still adds an empty string, so a leftover group cannot go
            // unnoticed in the comparison.
            ids.append(toQString(group.value("id", "")));
        }
    } catch (const FormatError &) {
        ids.append(QStringLiteral("<unreadable>"));
    }
    return ids;
}

class DeleteGroupWindowTest : public DialogsWindowTest {};

TEST_F(DeleteGroupWindowTest, TheHeaderAsksFirstThenDeletesTheGroupAndItsMessages) {
    History history;
    history.groups.append(makeGroup(kTeam, QStringLiteral("Weekend hikers"),
                                    {makeMember(QStringLiteral("d1"), QStringLiteral("Studio")),
                                     makeMember(QStringLiteral("d2"), QStringLiteral("Pixel"))}));
    history.groups.append(
        makeGroup(kOther, QStringLiteral("Book club"), {makeMember(QStringLiteral("d3"), QStringLiteral("Reader"))}));
    // Both messages come from device d1, and only this one carries the group id. Deleting by
    // sender instead of by group would remove both and fail the count of one further down.
    history.messages.append(
        makeMessage(QStringLiteral("m2"), QStringLiteral("d1"), kTeam, QStringLiteral("Trail at nine")));
    history.messages.append(
        makeMessage(QStringLiteral("m1"), QStringLiteral("d1"), std::nullopt, QStringLiteral("Direct hello")));
    ControllerUnderTest &app = controllers.emplace_back(history);
    app.start();
    open(app, QSize(1180, 760));
    EXPECT_FALSE(shown("deleteGroupButton")) << "no group is open yet";

    click(kTeamTile.constData());
    EXPECT_EQ(text("conversationTitle"), QStringLiteral("Weekend hikers"));
    // This has to be an ASSERT, because the next line dereferences the button.
    ASSERT_TRUE(shown("deleteGroupButton"));
    EXPECT_EQ(item("deleteGroupButton")->property("tooltip").toString(), QStringLiteral("Delete group"));

    click("deleteGroupButton");
    ASSERT_TRUE(shown("deleteGroupQuestion"));
    EXPECT_EQ(text("deleteGroupQuestion"),
              QStringLiteral("Delete “Weekend hikers” and its messages from this device? Other members keep theirs."));
    EXPECT_EQ(text("deleteGroupCancelButton"), QStringLiteral("Cancel"));
    EXPECT_EQ(text("deleteGroupConfirmButton"), QStringLiteral("Delete"));
    screenshot(QStringLiteral("desktop-delete-group-confirm"));

    click("deleteGroupCancelButton");
    EXPECT_FALSE(shown("deleteGroupQuestion"));
    EXPECT_EQ(app.controller->groups().size(), 2);
    EXPECT_EQ(text("conversationTitle"), QStringLiteral("Weekend hikers"));

    // Asking a second time also shows that Cancel left the group open and the button usable.
    click("deleteGroupButton");
    click("deleteGroupConfirmButton");
    EXPECT_FALSE(shown("deleteGroupQuestion"));
    EXPECT_FALSE(shown(kTeamTile.constData()));
    EXPECT_TRUE(shown(kOtherTile.constData()));
    // With the group gone, the title falls back to the prompt shown when nothing is selected.
    EXPECT_EQ(text("conversationTitle"), QStringLiteral("Choose a recipient"));
    EXPECT_FALSE(shown("deleteGroupButton"));
    EXPECT_EQ(text("noticeText"), QStringLiteral("Group deleted"));
    // Stops the test on an empty list, on which first() must not be called.
    ASSERT_EQ(app.controller->messages().size(), 1);
    EXPECT_EQ(app.controller->messages().first().content, QStringLiteral("Direct hello"));
    const QString groupsFile = app.dataDir.filePath(QStringLiteral("groups.json"));
    // The checks above read the app's state at once, while the file gets up to ten seconds to
    // catch up. The list must be exactly kOther: a missing or emptied file does not pass. On
    // failure the file is read again for the message.
    EXPECT_TRUE(waitUntil([&] { return groupIdsIn(groupsFile) == QStringList{kOther}; }, std::chrono::seconds(10)))
        << groupIdsIn(groupsFile).join(u',').toStdString();
    screenshot(QStringLiteral("desktop-group-deleted"));
}

TEST_F(DeleteGroupWindowTest, ThePhoneLayoutDeletesFromTheConversationMenu) {
    History history;
    history.groups.append(makeGroup(kTeam, QStringLiteral("Weekend hikers"),
                                    {makeMember(QStringLiteral("d1"), QStringLiteral("Studio"))}));
    ControllerUnderTest &app = controllers.emplace_back(history);
    app.start();
    // At 400 pixels wide the test expects the mobile screens, and deletion is reached through the
    // menu instead of a header button.
    open(app, QSize(400, 760));
    click(kTeamTile.constData());
    ASSERT_TRUE(shown("mobileConversation"));
    click("moreActionsButton");
    ASSERT_TRUE(shown("deleteGroupMenuItem"));
    screenshot(QStringLiteral("phone-group-actions"));
    click("deleteGroupMenuItem");
    EXPECT_EQ(text("deleteGroupQuestion"),
              QStringLiteral("Delete “Weekend hikers” and its messages from this device? Other members keep theirs."));
    click("deleteGroupConfirmButton");
    EXPECT_TRUE(app.controller->groups().isEmpty());
    // Deleting the open group must also leave its conversation screen, or the phone would stay on
    // a group that no longer exists.
    EXPECT_FALSE(shown("mobileConversation"));
    EXPECT_TRUE(shown("mobileHomeScreen"));
}

TEST_F(DeleteGroupWindowTest, ChineseAsksInChinese) {
    History history;
    // The group name is Chinese as well, so the question is checked with non-Latin text inserted
    // between its quotation marks.
    history.groups.append(
        makeGroup(kTeam, QStringLiteral("周末徒步"), {makeMember(QStringLiteral("d1"), QStringLiteral("Studio"))}));
    ControllerUnderTest &app = controllers.emplace_back(history);
    app.start();
    open(app, QSize(1180, 760), TransferLanguage::chinese);
    click(kTeamTile.constData());
    click("deleteGroupButton");
    EXPECT_EQ(text("deleteGroupQuestion"), QStringLiteral("删除“周末徒步”及其在本设备上的消息？其他成员不受影响。"));
    EXPECT_EQ(text("deleteGroupConfirmButton"), QStringLiteral("删除"));
    screenshot(QStringLiteral("desktop-delete-group-confirm-chinese"));
    click("deleteGroupConfirmButton");
    EXPECT_TRUE(app.controller->groups().isEmpty());
}

}  // namespace
}  // namespace tavvel::test
