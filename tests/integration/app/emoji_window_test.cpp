// Emoji in the real window offscreen: avatars, names, stickers and messages draw them in colour.
// A text font with plain emoji of its own (the usual default on Debian) once hid the colour font.

#include "dialogs_fixture.h"
#include "transfer_app_controller_test_access.h"

#include <QQuickItem>
#include <QQuickItemGrabResult>

#include <functional>

namespace tavvel::test {
namespace {

using EmojiWindowTest = DialogsWindowTest;

bool holdsEmoji(const QString &text) {
    for (const char32_t c : text.toUcs4()) {
        if (c >= 0x1F300 || c == 0x2764) {
            return true;
        }
    }
    return false;
}

// The item's own pixels, on a transparent ground (so nothing behind it counts).
QImage grabbed(QQuickItem *item) {
    const QSharedPointer<QQuickItemGrabResult> result = item->grabToImage();
    if (!result) {
        return {};
    }
    bool ready = false;
    QObject::connect(result.data(), &QQuickItemGrabResult::ready, [&ready] { ready = true; });
    waitUntil([&ready] { return ready; }, std::chrono::seconds(5));
    return result->image().convertToFormat(QImage::Format_ARGB32);
}

// Opaque pixels far from the text's own colour: a plain glyph has none, a colour emoji many.
int colouredPixels(const QImage &image, QColor textColour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = QColor::fromRgba(image.pixel(x, y));
            const int distance = std::abs(pixel.red() - textColour.red()) +
                                 std::abs(pixel.green() - textColour.green()) +
                                 std::abs(pixel.blue() - textColour.blue());
            const int spread = std::max({pixel.red(), pixel.green(), pixel.blue()}) -
                               std::min({pixel.red(), pixel.green(), pixel.blue()});
            if (pixel.alpha() > 200 && distance > 120 && spread > 80) {
                ++count;
            }
        }
    }
    return count;
}

TEST_F(EmojiWindowTest, AvatarsNamesStickersAndMessagesDrawEmojiInColour) {
    const QString deviceId = QStringLiteral("d1");
    History history;
    IncomingMessage sticker = makeMessage(QStringLiteral("m-sticker"), deviceId, std::nullopt, QStringLiteral("😂"));
    sticker.kind = MessageKind::sticker;
    history.messages = {sticker,
                        makeMessage(QStringLiteral("m-text"), deviceId, std::nullopt, QStringLiteral("Hi ❤️"))};
    ControllerUnderTest &app = controllers.emplace_back(history);
    app.start();
    RemoteDevice device = makeDevice(deviceId, QStringLiteral("Studio 😎"), 53000);
    device.avatarEmoji = QStringLiteral("😀");
    TransferAppControllerTestAccess::rememberDevice(*app.controller, device);
    open(app, QSize(1280, 800));
    click(QByteArray("deviceTile_" + deviceId.toLatin1()).constData());
    click("stickerButtonFace");
    screenshot(QStringLiteral("emoji-1280"));

    QStringList plain;
    QSet<QString> checked;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *node) {
        if (!node->isVisible() || node->opacity() < 0.5) {
            return;
        }
        const QString text = node->property("text").toString();
        if ((node->inherits("QQuickText") || node->inherits("QQuickTextEdit")) && holdsEmoji(text) &&
            node->width() > 0) {
            checked.insert(text);
            if (colouredPixels(grabbed(node), node->property("color").value<QColor>()) < 20) {
                plain.append(text);
            }
        }
        for (QQuickItem *child : node->childItems()) {
            walk(child);
        }
    };
    walk(window()->contentItem());
    // On a phone-width screen too (its own rows, header and composer).
    window()->resize(400, 800);
    settle();
    click("stickerButtonFace");
    screenshot(QStringLiteral("emoji-400"));
    walk(window()->contentItem());

    EXPECT_TRUE(plain.isEmpty()) << "drawn without colour: " << plain.join(QStringLiteral(" | ")).toStdString();
    // The avatar, the name, the sticker, the message and the sticker menu were all looked at.
    for (const QString &expected : {QStringLiteral("😀"), QStringLiteral("Studio 😎"), QStringLiteral("😂"),
                                    QStringLiteral("Hi ❤️"), QStringLiteral("👍")}) {
        EXPECT_TRUE(checked.contains(expected)) << expected.toStdString();
    }
}

}  // namespace
}  // namespace tavvel::test
