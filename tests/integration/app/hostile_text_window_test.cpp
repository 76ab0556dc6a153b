// Text that peers and files supply, written as markup, in the real window offscreen: every
// name, label, sticker, note and file name must be drawn as the characters it is, and the
// window must never fetch what such a text points at. A loopback listener stands where the
// markup's images point and must hear nothing.

#include "dialogs_fixture.h"
#include "transfer_app_controller_test_access.h"

#include <QHostAddress>
#include <QImage>
#include <QQuickItem>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace tavvel::test {
namespace {

const QString kGroupId = QStringLiteral("group-00000000000000aa");
const QString kDeviceId = QStringLiteral("d1");
const QString kPeerId = QStringLiteral("d2");

// Records every connection made to it, and the first line of what each one sent.
class RecordingListener {
public:
    RecordingListener() {
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            throw std::runtime_error("the recording listener could not listen");
        }
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                requests.append(QStringLiteral("(connection)"));
                const qsizetype index = requests.size() - 1;
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket, index] {
                    requests[index] = QString::fromLatin1(socket->readAll().split('\n').first());
                });
            }
        });
    }
    quint16 port() const { return server.serverPort(); }

    QTcpServer server;
    QStringList requests;
};

// A text as a hostile peer would name things: an image from the listener and coloured text.
QString hostile(quint16 port, const QString &what) {
    return QStringLiteral("<img src=\"http://127.0.0.1:%1/%2.png\"><font color=red><b>%2</b></font>")
        .arg(port)
        .arg(what);
}

class HostileTextWindowTest : public DialogsWindowTest {
protected:
    // Every text item in the window (dialogs included, hidden ones too) that holds markup-like
    // text must show it as plain text; the texts seen are collected for the coverage check.
    void expectNothingRendersMarkup(const char *where) {
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *node) {
            const bool isText = node->inherits("QQuickText");
            const bool isTextEdit = node->inherits("QQuickTextEdit");
            if (isText || isTextEdit) {
                const QString shown = node->property("text").toString();
                shownTexts.insert(shown);
                // Text.PlainText and TextEdit.PlainText are both 0.
                const int format = node->property("textFormat").toInt();
                if (shown.contains(u'<') && format != 0) {
                    offenders.insert(QStringLiteral("%1: %2 \"%3\" (format %4) shows %5")
                                         .arg(QString::fromLatin1(where),
                                              QString::fromLatin1(node->metaObject()->className()), node->objectName())
                                         .arg(format)
                                         .arg(shown));
                }
            }
            for (QQuickItem *child : node->childItems()) {
                walk(child);
            }
        };
        walk(window()->contentItem());
    }

    // The raw text was on screen somewhere, whole, as one item's text or part of it.
    bool wasShown(const QString &raw) const {
        for (const QString &text : shownTexts) {
            if (text.contains(raw)) {
                return true;
            }
        }
        return false;
    }

    QSet<QString> shownTexts;
    QSet<QString> offenders;  // each text item that renders markup, once per place
};

TEST_F(HostileTextWindowTest, PeerAndFileTextIsShownAsPlainTextAndNothingIsFetched) {
    RecordingListener listener;
    const quint16 port = listener.port();
    const QString deviceName = hostile(port, QStringLiteral("device"));
    const QString groupName = hostile(port, QStringLiteral("group"));
    const QString memberName = hostile(port, QStringLiteral("member"));
    const QString senderName = hostile(port, QStringLiteral("sender"));
    const QString sticker = hostile(port, QStringLiteral("PAY-NOW"));
    const QString imageNote = hostile(port, QStringLiteral("note"));
    const QString fileName = hostile(port, QStringLiteral("file"));
    const QString text = hostile(port, QStringLiteral("text"));

    TempDir files;
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString picturePath = files.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(picture.save(picturePath));

    History history;
    history.groups.append(
        makeGroup(kGroupId, groupName, {makeMember(kDeviceId, memberName), makeMember(kPeerId, senderName)}));
    auto message = [&](const QString &id, std::optional<QString> group, MessageKind kind, const QString &content) {
        IncomingMessage m = makeMessage(id, group ? kPeerId : kDeviceId, group, content);
        m.kind = kind;
        m.deviceName = group ? senderName : deviceName;
        if (group) {
            m.groupName = groupName;
        }
        return m;
    };
    IncomingMessage image = message(QStringLiteral("m-image"), std::nullopt, MessageKind::image, picturePath);
    image.imageNote = imageNote;
    history.messages = {message(QStringLiteral("m-group-text"), kGroupId, MessageKind::text, text),
                        message(QStringLiteral("m-group-sticker"), kGroupId, MessageKind::sticker, sticker), image,
                        message(QStringLiteral("m-sticker"), std::nullopt, MessageKind::sticker, sticker),
                        message(QStringLiteral("m-text"), std::nullopt, MessageKind::text, text)};
    for (const auto &[id, status, group] :
         {std::tuple{QStringLiteral("t-offer"), FileTransferStatus::awaitingDecision, std::optional<QString>()},
          std::tuple{QStringLiteral("t-done"), FileTransferStatus::completed, std::optional<QString>()},
          std::tuple{QStringLiteral("t-group"), FileTransferStatus::completed, std::optional<QString>(kGroupId)}}) {
        FileTransferTask task = makeTransfer(id, group ? kPeerId : kDeviceId, group, status);
        task.fileName = fileName;
        task.deviceName = group ? senderName : deviceName;
        if (group) {
            task.groupName = groupName;
        }
        history.transfers.append(task);
    }
    ControllerUnderTest &app = controllers.emplace_back(history);
    app.start();
    TransferAppControllerTestAccess::rememberDevice(*app.controller, makeDevice(kDeviceId, deviceName, 53000));
    TransferAppControllerTestAccess::rememberDevice(*app.controller, makeDevice(kPeerId, senderName, 53001));

    open(app, QSize(1180, 760));
    expectNothingRendersMarkup("desktop home");

    click(QByteArray("deviceTile_" + kDeviceId.toLatin1()).constData());
    expectNothingRendersMarkup("device conversation");
    screenshot(QStringLiteral("hostile-device-conversation"));
    // However long, a sticker stays inside its bubble.
    QQuickItem *stickerRow = item("messageBubble_m-sticker");
    ASSERT_NE(stickerRow, nullptr);
    QQuickItem *frame = findItem(stickerRow, QStringLiteral("bubble"));
    QQuickItem *stickerText = findItem(stickerRow, QStringLiteral("stickerText"));
    ASSERT_TRUE(frame && stickerText);
    EXPECT_TRUE(frame->mapRectToScene(frame->boundingRect())
                    .contains(stickerText->mapRectToScene(stickerText->boundingRect())));

    if (QQuickItem *view = item("viewImageButton")) {
        click(view);
        expectNothingRendersMarkup("image preview");
        closeCurrentDialog();
        if (QQuickItem *close = item("imagePreviewCloseButton")) {
            click(close);
        }
    } else {
        ADD_FAILURE() << "the image message offers no preview";
    }

    dashboard().showFileHistoryDialog();
    settle();
    expectNothingRendersMarkup("file history");
    closeCurrentDialog();

    dashboard().showCreateGroupDialog();
    settle();
    expectNothingRendersMarkup("create group");
    closeCurrentDialog();

    click(QByteArray("groupTile_" + kGroupId.toLatin1()).constData());
    expectNothingRendersMarkup("group conversation");
    screenshot(QStringLiteral("hostile-group-conversation"));
    click("deleteGroupButton");
    expectNothingRendersMarkup("delete group question");
    click("deleteGroupCancelButton");

    window()->resize(400, 760);
    dashboard().leaveConversation();
    settle();
    expectNothingRendersMarkup("phone home");
    click("navigationDestination1");
    expectNothingRendersMarkup("phone transfers");
    click("navigationDestination0");
    click(QByteArray("deviceTile_" + kDeviceId.toLatin1()).constData());
    expectNothingRendersMarkup("phone conversation");
    screenshot(QStringLiteral("hostile-phone-conversation"));

    QStringList rendered = offenders.values();
    rendered.sort();
    EXPECT_TRUE(rendered.isEmpty()) << rendered.size() << " text items render markup:\n"
                                    << rendered.join(u'\n').toStdString();
    // The walk saw every kind of hostile text, whole: the check above had something to check.
    for (const QString &raw : {deviceName, groupName, senderName, sticker, imageNote, fileName, text}) {
        EXPECT_TRUE(wasShown(raw)) << "never on screen: " << raw.toStdString();
    }

    // Anything the markup would have fetched has had time to be asked for.
    spinFor(std::chrono::milliseconds(500));
    EXPECT_TRUE(listener.requests.isEmpty())
        << "the window fetched: " << listener.requests.join(QStringLiteral(" | ")).toStdString();
}

}  // namespace
}  // namespace tavvel::test
