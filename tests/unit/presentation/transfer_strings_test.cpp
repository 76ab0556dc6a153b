// Screen texts: the language chosen from the locale, the texts that take a value, and that
// every text reaches QML in both languages.
#include "presentation/transfer_strings.h"

#include <QMetaProperty>

#include <gtest/gtest.h>

namespace tavvel {
namespace {

// Region and script play no part: zh_CN, zh_TW and zh_Hant_TW all give Chinese. The other
// languages tried, and the "C" locale, fall back to English.
TEST(TransferStringsTest, InitialLanguageFollowsTheLocaleLanguageOnly) {
    const struct {
        const char *locale;
        TransferLanguage expected;
    } cases[] = {
        {"zh_CN", TransferLanguage::chinese},      {"zh_TW", TransferLanguage::chinese},
        {"zh_HK", TransferLanguage::chinese},      {"zh_Hant_TW", TransferLanguage::chinese},
        {"zh_Hans_SG", TransferLanguage::chinese}, {"en_US", TransferLanguage::english},
        {"en_GB", TransferLanguage::english},      {"ja_JP", TransferLanguage::english},
        {"ko_KR", TransferLanguage::english},      {"C", TransferLanguage::english},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(_initialLanguage(QLocale(QString::fromLatin1(c.locale))), c.expected) << c.locale;
    }
}

// The value goes into the text unchanged, and its place depends on the language: the device name
// ends the English paste prompt but stands in the middle of the Chinese one. The English counts
// have no singular form, so one member reads "1 members".
TEST(TransferStringsTest, TextsWithValues) {
    const TransferStrings en(TransferLanguage::english);
    const TransferStrings zh(TransferLanguage::chinese);
    const QString name = QStringLiteral("Mac studio");
    const struct {
        QString actual;
        QString expected;
    } cases[] = {
        {en.defaultGroupName(3), QStringLiteral("LAN group 3")},
        {zh.defaultGroupName(12), QStringLiteral("局域网群聊 12")},
        {en.groupMemberCount(1), QStringLiteral("1 members")},
        {zh.groupMemberCount(4), QStringLiteral("4 位成员")},
        {en.deleteGroupQuestion(name),
         QStringLiteral("Delete “Mac studio” and its messages from this device? Other members keep theirs.")},
        {zh.deleteGroupQuestion(name), QStringLiteral("删除“Mac studio”及其在本设备上的消息？其他成员不受影响。")},
        {en.onlineCount(0), QStringLiteral("0 online")},
        {zh.onlineCount(1), QStringLiteral("1 在线")},
        {en.messageDevice(name), QStringLiteral("Message Mac studio")},
        {zh.messageDevice(name), QStringLiteral("发送消息给 Mac studio")},
        {en.pasteLinkFor(name), QStringLiteral("Paste a link for Mac studio")},
        {zh.pasteLinkFor(name), QStringLiteral("粘贴要发送给 Mac studio 的链接")},
        {en.fromDevice(name), QStringLiteral("From Mac studio")},
        {zh.fromDevice(name), QStringLiteral("来自 Mac studio")},
        {en.toDevice(name), QStringLiteral("To Mac studio")},
        {zh.toDevice(name), QStringLiteral("发送给 Mac studio")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

// QML reads the texts through the value type's properties, so each getter must be one.
TEST(TransferStringsTest, EveryTextIsAPropertyInBothLanguages) {
    const QMetaObject &meta = TransferStrings::staticMetaObject;
    const TransferStrings en(TransferLanguage::english);
    const TransferStrings zh(TransferLanguage::chinese);
    int texts = 0;
    // Starting at propertyOffset leaves out properties inherited from a base type and visits those
    // the class declares itself.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        // Properties of other types are passed over and not counted, so a property that isn't a
        // QString affects neither the checks nor the total.
        if (property.metaType() != QMetaType::fromType<QString>()) {
            continue;
        }
        ++texts;
        // The strings type is a gadget and not a QObject, so the property is read through a
        // pointer to the value. A property that can't be read gives an invalid QVariant, whose
        // text is empty, and so fails the checks below.
        const QString english = property.readOnGadget(&en).toString();
        const QString chinese = property.readOnGadget(&zh).toString();
        EXPECT_FALSE(english.isEmpty()) << property.name();
        EXPECT_FALSE(chinese.isEmpty()) << property.name();
        // Equal texts in both languages usually mean that one was copied and never translated. The
        // room server hint is the one exception: it shows a web address, which has to be the same
        // in both.
        if (QByteArrayView(property.name()) != "roomServerHint") {
            EXPECT_NE(english, chinese) << property.name();
        } else {
            EXPECT_EQ(english, chinese);
            EXPECT_TRUE(english.startsWith(QStringLiteral("https://")));
        }
    }
    // The loop sees only the properties that exist, so a getter that lost its property would go
    // unnoticed without this total. Adding or removing a text property means changing the number
    // here.
    EXPECT_EQ(texts, 149);  // 148 texts that differ by language and the room server hint
    // The loop would still pass if the two languages were swapped, as the texts would be filled
    // and different. These exact wordings tie each language to its own texts.
    EXPECT_EQ(en.settings(), QStringLiteral("Settings"));
    EXPECT_EQ(zh.settings(), QStringLiteral("软件设置"));
    EXPECT_EQ(en.conversations(), QStringLiteral("Chats"));
    EXPECT_EQ(zh.selectDeviceBeforeDrop(), QStringLiteral("请先选择一个在线设备再拖放文件"));
}

}  // namespace
}  // namespace tavvel
