/*
 * Supplies the interface texts in English and Chinese, chosen at each call by the language of the
 * TransferStrings object. Fixed texts go through pick() with English first and Chinese second;
 * sentences with a value in the middle test isChinese() and fill a placeholder or join parts. The
 * security texts are chosen by a state word, and plainError() turns technical messages into
 * readable ones by a table, with hasErrorDetails() built on its result. The methods are const and
 * return new strings, so a text that has been fetched does not follow a later change of language.
 */
#include "presentation/transfer_strings.h"

#include <algorithm>

namespace tavvel {

// Gives a fixed word that does not depend on the interface language. Values other than chinese
// come out as "english".
QString transferLanguageName(TransferLanguage language) {
    return language == TransferLanguage::chinese ? QStringLiteral("chinese") : QStringLiteral("english");
}

// Looks at the language alone, not at region or script: zh_CN and zh_TW both give Chinese, while
// de_DE gives English like every other language.
TransferLanguage _initialLanguage(const QLocale &locale) {
    // QLocale already maps deprecated codes ("iw", "in", ...) to their canonical form.
    const QString code = QLocale::languageToCode(locale.language()).toLower();
    return code == QStringLiteral("zh") ? TransferLanguage::chinese : TransferLanguage::english;
}

// Both arguments of pick() are the same kind of literal, so the compiler does not notice when they
// are swapped. Keep English first here and in the methods below.
QString TransferStrings::accept() const { return pick(u"Accept", u"接受"); }
QString TransferStrings::addressCopied() const { return pick(u"Address copied", u"地址已复制"); }
QString TransferStrings::annotateImage() const { return pick(u"Annotate image", u"标注图片"); }
QString TransferStrings::audioMessage() const { return pick(u"Audio message", u"语音消息"); }
QString TransferStrings::avatar() const { return pick(u"Avatar", u"头像"); }
QString TransferStrings::backToDevices() const { return pick(u"Back to devices", u"返回设备列表"); }
QString TransferStrings::chooseRecipient() const { return pick(u"Choose a recipient", u"选择接收设备"); }
QString TransferStrings::clearAddress() const { return pick(u"Clear address", u"清空地址"); }
QString TransferStrings::clearAnnotations() const { return pick(u"Clear annotations", u"清空标注"); }
QString TransferStrings::close() const { return pick(u"Close", u"关闭"); }
QString TransferStrings::errorDetails() const { return pick(u"Details", u"详情"); }
QString TransferStrings::connect() const { return pick(u"Connect", u"连接"); }
QString TransferStrings::connecting() const { return pick(u"Connecting", u"连接中"); }
// Chinese has one word for the action and the thing, so this equals connect() there. The English
// texts differ, which is why both methods are needed.
QString TransferStrings::connection() const { return pick(u"Connection", u"连接"); }
// Lists the three accepted forms of input. invalidEndpoint() names them again after a wrong entry,
// so a new form belongs in both texts.
QString TransferStrings::connectionCodeHint() const {
    return pick(u"IP:port, code, or room QR", u"IP:端口、连接码或房间二维码内容");
}
QString TransferStrings::connectionCodeOrAddress() const {
    return pick(u"Connection code or address", u"连接码或地址");
}
// The general message. The more precise ones are manualConnectTimedOut() for silence,
// endpointUnreachable() for an address that cannot be reached and identityReadFailed() for an
// answer that could not be used.
QString TransferStrings::connectionFailed() const {
    return pick(u"Connection failed. Check the address and try again.", u"连接失败，请检查地址后重试。");
}
// The ten seconds are written into both languages and not passed in, so a different time limit
// means editing both texts.
QString TransferStrings::manualConnectTimedOut() const {
    return pick(u"No answer within 10 seconds. Check the address and that Tavvel is open there, then try again.",
                u"10 秒内没有响应，请检查地址以及对方是否已打开 Tavvel，然后重试。");
}
QString TransferStrings::offerAwaitsDecision() const {
    return pick(u"A file waits for Accept or Reject", u"有文件等待接受或拒绝");
}
QString TransferStrings::messageHint() const { return pick(u"Message", u"发消息"); }
QString TransferStrings::pasteLinkHint() const { return pick(u"Paste a link", u"粘贴链接"); }
QString TransferStrings::conversations() const { return pick(u"Chats", u"会话"); }
QString TransferStrings::copied() const { return pick(u"Copied", u"已复制"); }
QString TransferStrings::copyAddress() const { return pick(u"Copy address", u"复制地址"); }
QString TransferStrings::copyMessage() const { return pick(u"Copy message", u"复制消息"); }
QString TransferStrings::couldNotOpenFile() const { return pick(u"Could not open file", u"无法打开文件"); }
QString TransferStrings::couldNotOpenFolder() const { return pick(u"Could not open folder", u"无法打开文件夹"); }
QString TransferStrings::couldNotOpenLink() const { return pick(u"Could not open link", u"无法打开链接"); }
QString TransferStrings::create() const { return pick(u"Create", u"创建"); }
QString TransferStrings::createGroup() const { return pick(u"Create group", u"建群"); }
QString TransferStrings::cancel() const { return pick(u"Cancel", u"取消"); }
QString TransferStrings::deleteAction() const { return pick(u"Delete", u"删除"); }
QString TransferStrings::deleteGroup() const { return pick(u"Delete group", u"删除群聊"); }
QString TransferStrings::groupDeleted() const { return pick(u"Group deleted", u"群聊已删除"); }
QString TransferStrings::deviceConnected() const { return pick(u"Device connected", u"设备已连接"); }
QString TransferStrings::devices() const { return pick(u"Devices", u"设备"); }
QString TransferStrings::displayName() const { return pick(u"Display name", u"显示名称"); }
QString TransferStrings::dropFilesToSend() const { return pick(u"Drop files to send", u"松开发送文件"); }
QString TransferStrings::endpointUnreachable() const {
    return pick(u"Could not reach that address. Check the IP, port, Wi-Fi, and receiver app.",
                u"无法连接该地址，请检查 IP、端口、Wi-Fi 和接收端应用。");
}
// Says that the file is gone, unlike couldNotOpenFile(), which says that opening it failed. The
// two folder texts are divided in the same way.
QString TransferStrings::fileNoLongerAvailable() const { return pick(u"File is no longer available", u"文件已不可用"); }
QString TransferStrings::files() const { return pick(u"Files", u"文件"); }
QString TransferStrings::fileTransfers() const { return pick(u"File transfers", u"文件传输"); }
QString TransferStrings::folderNoLongerAvailable() const {
    return pick(u"Folder is no longer available", u"文件夹已不可用");
}
QString TransferStrings::group() const { return pick(u"Group", u"群聊"); }
QString TransferStrings::groupMembers() const { return pick(u"Group members", u"群成员"); }
QString TransferStrings::groupName() const { return pick(u"Group name", u"群名称"); }
// The same Chinese word as group(), since Chinese marks no plural here; only the English texts
// differ.
QString TransferStrings::groups() const { return pick(u"Groups", u"群聊"); }
QString TransferStrings::holdToTalk() const { return pick(u"Hold to talk", u"按住说话"); }
// Tells the user that the address was right and something did answer, so checking the address
// again would not help.
QString TransferStrings::identityReadFailed() const {
    return pick(u"The device answered, but its identity could not be read.", u"设备有响应，但无法读取身份信息。");
}
QString TransferStrings::imageNote() const { return pick(u"Image note", u"图片备注"); }
QString TransferStrings::ownDeviceAddress() const {
    return pick(u"That is this device's own address. Connect to another device.",
                u"这是本设备自己的地址，请连接其他设备。");
}
QString TransferStrings::invalidEndpoint() const {
    return pick(u"Use IP:port, a Tavvel connection code, or a room code.", u"请输入 IP:端口、Tavvel 连接码或房间码。");
}
QString TransferStrings::invalidLink() const { return pick(u"Invalid link", u"链接无效"); }
QString TransferStrings::languageLabel() const { return pick(u"Language", u"语言"); }
QString TransferStrings::lineWidth() const { return pick(u"Line width", u"线条粗细"); }
QString TransferStrings::link() const { return pick(u"Link", u"链接"); }
QString TransferStrings::manualConnection() const { return pick(u"Manual connection", u"手动连接"); }
QString TransferStrings::me() const { return pick(u"Me", u"我的"); }
QString TransferStrings::mediaUnavailable() const { return pick(u"Media file is unavailable", u"媒体文件不可用"); }
QString TransferStrings::messages() const { return pick(u"Messages", u"消息"); }
QString TransferStrings::messageType() const { return pick(u"Message type", u"消息类型"); }
// _startVoiceRecording() shows this when permission is refused without an exception. An exception
// brings its own text instead.
QString TransferStrings::microphonePermissionDenied() const {
    return pick(u"Could not use the microphone. Check recording permissions.", u"无法使用麦克风，请检查录音权限。");
}
QString TransferStrings::moreActions() const { return pick(u"More actions", u"更多操作"); }
QString TransferStrings::nearbyDevices() const { return pick(u"Nearby devices", u"附近设备"); }
// Also shown when a folder picked in the dialog holds no files, not only after a drop. The Chinese
// text does not mention dropping.
QString TransferStrings::noDroppedFiles() const { return pick(u"No sendable files were dropped", u"没有可发送的文件"); }
QString TransferStrings::noFileTransfersYet() const { return pick(u"No file transfers yet", u"还没有文件传输"); }
QString TransferStrings::noGroupsYet() const { return pick(u"No groups yet", u"还没有群聊"); }
QString TransferStrings::noImageNote() const { return pick(u"No note added", u"未添加备注"); }
QString TransferStrings::noMessagesYet() const { return pick(u"No messages yet", u"还没有消息"); }
QString TransferStrings::noOnlineDevicesYet() const { return pick(u"No online devices yet", u"还没有在线设备"); }
QString TransferStrings::offline() const { return pick(u"Offline", u"离线"); }
QString TransferStrings::online() const { return pick(u"Online", u"在线"); }
QString TransferStrings::onlineDevices() const { return pick(u"Online devices", u"在线设备"); }
QString TransferStrings::openFile() const { return pick(u"Open file", u"打开文件"); }
QString TransferStrings::openImage() const { return pick(u"View image", u"查看图片"); }
QString TransferStrings::openLink() const { return pick(u"Open link", u"打开链接"); }
QString TransferStrings::pasteAddress() const { return pick(u"Paste address", u"粘贴地址"); }
QString TransferStrings::pause() const { return pick(u"Pause", u"暂停"); }
QString TransferStrings::play() const { return pick(u"Play", u"播放"); }
QString TransferStrings::preparingLocalAddress() const { return pick(u"Preparing local address", u"正在准备本机地址"); }
QString TransferStrings::profile() const { return pick(u"Profile", u"个人资料"); }
QString TransferStrings::reject() const { return pick(u"Reject", u"拒绝"); }
// The Chinese text means to go on sending, so it does not suit resuming playback; play() is there
// for that.
QString TransferStrings::resume() const { return pick(u"Resume", u"继续发送"); }
// A folder is answered as a whole, hence separate texts from accept() and reject().
// folderDecisionNote() explains the same to the user.
QString TransferStrings::acceptFolder() const { return pick(u"Accept folder", u"接受文件夹"); }
QString TransferStrings::rejectFolder() const { return pick(u"Reject folder", u"拒绝文件夹"); }
QString TransferStrings::releaseToSend() const { return pick(u"Release to send", u"松开发送"); }
QString TransferStrings::retryNetwork() const { return pick(u"Retry network", u"重试网络"); }
QString TransferStrings::roomServer() const { return pick(u"Room server", u"远程房间服务"); }
QString TransferStrings::save() const { return pick(u"Save", u"保存"); }
QString TransferStrings::scanQr() const { return pick(u"Scan QR", u"扫描二维码"); }
// The dashboard reads this before the capture begins and throws it as the message of an error, so
// it has to stand alone as full sentences.
QString TransferStrings::screenshotFailed() const {
    return pick(u"Could not capture the screen. Check screenshot permissions.", u"无法截取屏幕，请检查系统截图权限。");
}
QString TransferStrings::selectDeviceBeforeDrop() const {
    return pick(u"Select an online device before dropping files", u"请先选择一个在线设备再拖放文件");
}
QString TransferStrings::selectDeviceToChat() const {
    return pick(u"Select a device to start chatting", u"选择设备后开始聊天");
}
QString TransferStrings::selectDeviceToSendFiles() const {
    return pick(u"Select a device to send files", u"请选择设备后再发送文件");
}
QString TransferStrings::selectDeviceToSendMessages() const {
    return pick(u"Select a device to send messages", u"请选择设备后再发送消息");
}
QString TransferStrings::selectOnlineDevice() const {
    return pick(u"Select an online device or scan a connection QR", u"选择在线设备或扫描连接二维码");
}
QString TransferStrings::send() const { return pick(u"Send", u"发送"); }
QString TransferStrings::sendFiles() const { return pick(u"Send files", u"发送文件"); }
QString TransferStrings::sendImage() const { return pick(u"Send image", u"发送图片"); }
// Also serves as the title of the image editor after a capture. The Chinese text mentions sending
// as well as capturing.
QString TransferStrings::sendScreenshot() const { return pick(u"Capture screen", u"截取屏幕并发送"); }
QString TransferStrings::sendSticker() const { return pick(u"Send sticker", u"发送表情"); }
QString TransferStrings::sendVideo() const { return pick(u"Send video", u"发送视频"); }
// peerPlainRefused() refers to this entry by name in both languages, so renaming it here means
// changing that sentence too.
QString TransferStrings::settings() const { return pick(u"Settings", u"软件设置"); }
QString TransferStrings::showInFolder() const { return pick(u"Show in folder", u"在文件夹中显示"); }
QString TransferStrings::showQr() const { return pick(u"Show QR", u"显示二维码"); }
QString TransferStrings::starting() const { return pick(u"Starting", u"启动中"); }
QString TransferStrings::text() const { return pick(u"Text", u"文本"); }
QString TransferStrings::undo() const { return pick(u"Undo", u"撤销"); }
QString TransferStrings::videoMessage() const { return pick(u"Video message", u"视频消息"); }
QString TransferStrings::voice() const { return pick(u"Voice", u"语音"); }
// Covers two cases: a button released before the recorder was running, and a finished recording
// below the shortest permitted length.
QString TransferStrings::voiceTooShort() const { return pick(u"Voice message too short", u"说话时间太短"); }

// An example address that reads the same in both languages, so it does not go through pick().
QString TransferStrings::roomServerHint() const { return QStringLiteral("https://rooms.example.com"); }

// --- Keys and encryption ---------------------------------------------------------------

QString TransferStrings::acceptNewKey() const { return pick(u"Accept new key", u"接受新密钥"); }
QString TransferStrings::autoAcceptOffers() const {
    return pick(u"Accept offers from this device without asking", u"自动接收此设备发来的文件，不再询问");
}
// Names two separate conditions, trust and a proven key; having only one of them does not fit the
// text.
QString TransferStrings::autoAcceptNeedsTrust() const {
    return pick(u"Only for a trusted device whose key was proven.", u"仅适用于已信任且密钥已证实的设备。");
}
// keyChangedHint() and keyChangedSendBlocked() tell the user to accept the new key or block it.
// Those words match this label and acceptNewKey(), so change them together.
QString TransferStrings::blockNewKey() const { return pick(u"Block", u"拦截"); }
QString TransferStrings::deviceDetails() const { return pick(u"Device details", u"设备详情"); }
QString TransferStrings::keyChanged() const { return pick(u"Key changed", u"密钥已变更"); }
// Adjacent literals are joined exactly as they stand. The space at the end of the first part is
// what separates "to" from "it".
QString TransferStrings::keyChangedHint() const {
    return pick(u"This device now presents a different key. Someone may be pretending to be it. Nothing is sent to "
                u"it until you accept the new key or block it.",
                u"此设备现在出示了不同的密钥，可能有人在冒充它。在你接受或拦截新密钥之前，不会向它发送任何内容。");
}
// Explains a refused send in short form, while keyChangedHint() gives the reason and the danger.
QString TransferStrings::keyChangedSendBlocked() const {
    return pick(u"Sending is paused: this device's key changed. Accept the new key or block it first.",
                u"已暂停发送：此设备的密钥已变更，请先接受或拦截新密钥。");
}
QString TransferStrings::markAsVerified() const { return pick(u"Mark as verified", u"标记为已验证"); }
QString TransferStrings::newKey() const { return pick(u"New key", u"新密钥"); }
QString TransferStrings::noKey() const { return pick(u"No key", u"无密钥"); }
QString TransferStrings::notEncrypted() const { return pick(u"Not encrypted", u"未加密"); }
QString TransferStrings::refuseUnencryptedPeers() const {
    return pick(u"Refuse unencrypted peers", u"拒绝未加密的设备");
}
// States both directions: the setting stops incoming as well as outgoing contact.
// peerPlainRefused() is the matching message for a single device.
QString TransferStrings::refuseUnencryptedPeersHint() const {
    return pick(u"Devices without encryption can neither reach this device nor be reached from it.",
                u"不使用加密的设备无法连接本机，本机也不会连接它们。");
}
QString TransferStrings::safetyNumber() const { return pick(u"Safety number", u"安全码"); }
// The comparison works only if the user looks at both screens, so the text has to name the other
// device.
QString TransferStrings::safetyNumberHint() const {
    return pick(u"Compare it with the number on the other device's screen. If both are the same, nobody is between "
                u"you.",
                u"请与对方设备屏幕上的号码比对。两者一致，说明你们之间没有第三方。");
}
QString TransferStrings::security() const { return pick(u"Security", u"安全"); }
QString TransferStrings::theirKey() const { return pick(u"Their key", u"对方密钥"); }
// Trust and verification have separate texts: trust() and untrust() go with trusted(), and
// markAsVerified() goes with verifiedByYou(). Mixing the pairs would tell the user the wrong
// thing.
QString TransferStrings::trust() const { return pick(u"Trust", u"信任"); }
QString TransferStrings::trusted() const { return pick(u"Trusted", u"已信任"); }
QString TransferStrings::untrust() const { return pick(u"Untrust", u"取消信任"); }
QString TransferStrings::verifiedByYou() const { return pick(u"Verified by you", u"已由你验证"); }
QString TransferStrings::yourKey() const { return pick(u"Your key", u"本机密钥"); }
// The first of four reasons why a checked connection was refused: another key, no encryption where
// a key was proven before, a known key that is not valid, and encryption missing while the setting
// demands it.
QString TransferStrings::peerKeyDifferent() const {
    return pick(u"That device presented a different key than the one it is known by. Someone may be pretending to be "
                u"it.",
                u"该设备出示的密钥与已知的不同，可能有人在冒充它。");
}
// Differs from peerPlainRefused() in that this device has proven a key earlier, so an unencrypted
// answer is unexpected whatever the setting says.
QString TransferStrings::peerNotEncrypted() const {
    return pick(u"That device did not answer over an encrypted connection, although it proved its key before.",
                u"该设备没有通过加密连接应答，尽管它此前证实过自己的密钥。");
}
QString TransferStrings::peerKeyUnusable() const {
    return pick(u"The key that device is known by is not valid, so the connection could not be checked.",
                u"该设备的已知密钥无效，无法校验连接。");
}
QString TransferStrings::peerPlainRefused() const {
    return pick(u"That device does not use encryption, and this device refuses unencrypted peers (see Settings).",
                u"该设备不使用加密，而本机设置为拒绝未加密的设备（见软件设置）。");
}

// Compares exact, case-sensitive state words. Anything unknown is shown as not encrypted, so a
// misspelt or new state never claims more protection than it has: "Verified" with a capital gives
// "Not encrypted".
QString TransferStrings::securityLabel(const QString &security) const {
    if (security == u"keyChanged")
        return keyChanged();
    if (security == u"verified")
        return pick(u"Encrypted and verified", u"已加密并验证");
    if (security == u"encrypted")
        return pick(u"Encrypted", u"已加密");
    return notEncrypted();
}

// Tests the same words in the same order as securityLabel(). A state added to only one of them
// would give a label and a hint that disagree.
QString TransferStrings::securityHint(const QString &security) const {
    if (security == u"keyChanged")
        return keyChangedHint();
    if (security == u"verified")
        return pick(u"Encrypted and verified: this device proved its key, so only it can read what you exchange.",
                    u"已加密并验证：此设备已证实其密钥，只有它能读取你们交换的内容。");
    // Encryption alone does not show who is at the other end, so this hint says that the key is
    // still unproven.
    if (security == u"encrypted")
        return pick(u"Encrypted: this device has not proven its key yet.", u"已加密：此设备尚未证实其密钥。");
    return pick(u"Not encrypted: this device does not use encryption; anyone on the network can read what you "
                u"exchange with it, and it cannot prove who it is.",
                u"未加密：此设备不使用加密，网络上的任何人都能读取你们交换的内容，它也无法证明自己的身份。");
}

// The space before the number is part of both texts: 3 gives "LAN group 3" or "局域网群聊 3".
QString TransferStrings::defaultGroupName(int number) const {
    return pick(u"LAN group ", u"局域网群聊 ") + QString::number(number);
}
// The name stands inside the sentence, so a placeholder is used instead of pick() and appending.
// It is filled by a single arg() call, so a "%1" within the name is not replaced again.
QString TransferStrings::deleteGroupQuestion(const QString &name) const {
    return isChinese()
               ? QStringLiteral("删除“%1”及其在本设备上的消息？其他成员不受影响。").arg(name)
               : QStringLiteral("Delete “%1” and its messages from this device? Other members keep theirs.").arg(name);
}
// Here the number comes first, so the space leads the suffix: 5 gives "5 members" or "5 位成员".
// onlineCount() and unreadCount() are built alike.
QString TransferStrings::groupMemberCount(int count) const {
    return QString::number(count) + pick(u" members", u" 位成员");
}
QString TransferStrings::onlineCount(int count) const { return QString::number(count) + pick(u" online", u" 在线"); }
// The name is appended directly, so the space at the end of each text has to stay. The same holds
// for fromDevice() and toDevice().
QString TransferStrings::messageDevice(const QString &name) const { return pick(u"Message ", u"发送消息给 ") + name; }
// In Chinese the name falls in the middle of the phrase, which a prefix from pick() could not
// express.
QString TransferStrings::pasteLinkFor(const QString &name) const {
    return isChinese() ? QStringLiteral("粘贴要发送给 ") + name + QStringLiteral(" 的链接")
                       : QStringLiteral("Paste a link for ") + name;
}
QString TransferStrings::fromDevice(const QString &name) const { return pick(u"From ", u"来自 ") + name; }
QString TransferStrings::toDevice(const QString &name) const { return pick(u"To ", u"发送给 ") + name; }

// Tells the user that one answer decides for the whole folder, before it is given on what looks
// like a single file.
QString TransferStrings::folderDecisionNote(const QString &name) const {
    return isChinese() ? QStringLiteral("属于文件夹“%1”：你的选择适用于其中所有文件。").arg(name)
                       : QStringLiteral("Part of the folder “%1”: your answer covers all of its files.").arg(name);
}

QString TransferStrings::receivedFolder(const QString &name, int files) const {
    if (isChinese()) {
        return QStringLiteral("%1（%2 个文件）").arg(name).arg(files);
    }
    // English needs its own form for one file: 1 gives "(1 file)", while 0 and 2 give "(0 files)"
    // and "(2 files)". The Chinese form above fits every number.
    return files == 1 ? QStringLiteral("%1 (1 file)").arg(name) : QStringLiteral("%1 (%2 files)").arg(name).arg(files);
}

QString TransferStrings::sendFilesTo(int count) const {
    if (isChinese()) {
        return QStringLiteral("发送 %1 个文件到…").arg(count);
    }
    // The singular has the digit written in and takes no argument. Other counts, zero included,
    // use the plural.
    return count == 1 ? QStringLiteral("Send 1 file to…") : QStringLiteral("Send %1 files to…").arg(count);
}

QString TransferStrings::desktop() const { return pick(u"Desktop", u"桌面"); }
QString TransferStrings::closeToTray() const {
    return pick(u"Keep running in the tray when the window is closed", u"关闭窗口后在托盘中继续运行");
}
// Goes with closeToTray(): once closing the window no longer ends the program, the user has to
// learn where to quit it.
QString TransferStrings::closeToTrayHint() const {
    return pick(u"Tavvel keeps receiving messages and files; quit it from the tray icon.",
                u"Tavvel 会继续接收消息和文件；可从托盘图标退出。");
}
QString TransferStrings::startAtLogin() const { return pick(u"Start Tavvel when I log in", u"登录时启动 Tavvel"); }
// The condition is part of the label, so the user does not expect notices while the window is in
// front.
QString TransferStrings::showNotifications() const {
    return pick(u"Notify me of messages and files while Tavvel is in the background",
                u"Tavvel 在后台时通知我新消息和文件");
}
QString TransferStrings::unreadCount(int count) const { return QString::number(count) + pick(u" unread", u" 条未读"); }
QString TransferStrings::sendFolder() const { return pick(u"Send a folder", u"发送文件夹"); }
QString TransferStrings::imageMessage() const { return pick(u"Image", u"图片"); }
QString TransferStrings::wantsToSend(const QString &fileName) const {
    return isChinese() ? QStringLiteral("想发送给你 %1").arg(fileName)
                       : QStringLiteral("Wants to send you %1").arg(fileName);
}
QString TransferStrings::settingNotSaved() const { return pick(u"Could not save the setting", u"无法保存该设置"); }
QString TransferStrings::openTavvel() const { return pick(u"Open Tavvel", u"打开 Tavvel"); }
QString TransferStrings::quitTavvel() const { return pick(u"Quit Tavvel", u"退出 Tavvel"); }

// Finds a readable text for a technical message by the first matching table row. Without a match
// the message itself is returned, trimmed, or a general sentence if it would be foreign on a
// Chinese screen.
QString TransferStrings::plainError(const QString &technical) const {
    // The prefixes errorText() puts before each kind's message, and the fixed sentences of the
    // kinds without one.
    struct Kind {
        // The views point at string literals, which last as long as the program, so the static
        // table owns no text and copies none.
        QStringView marker;
        // True when the marker is followed by details that vary; false when the marker has to be
        // the whole message.
        bool prefix;
        QStringView english;
        QStringView chinese;
    };
    // The markers have to match the wording of the errors letter for letter. If a message is
    // reworded elsewhere, its row stops matching without any error and the fallback below takes
    // over.
    static const Kind kinds[] = {
        {u"Bad state: ", true, u"Tavvel is not ready for that yet. Try again in a moment.",
         u"Tavvel 还没有准备好，请稍后再试。"},
        {u"FormatException: ", true, u"The data did not have the expected form.", u"数据格式不正确。"},
        {u"SocketException: ", true, u"The network connection failed. Check that the devices share a network.",
         u"网络连接失败。请确认设备处于同一网络中。"},
        {u"HttpException: ", true, u"The other device answered with an error.", u"对方设备返回了错误。"},
        {u"TimeoutException: ", true, u"It took too long and was stopped.", u"等待时间过长，已停止。"},
        {u"FileSystemException: ", true, u"A file or folder could not be read or written.",
         u"无法读取或写入文件或文件夹。"},
        {u"The receiver rejected the file.", false, u"The receiver declined the file.", u"对方拒绝了文件。"},
        {u"Remote room is waiting for another device.", false, u"The room is waiting for another device.",
         u"房间正在等待另一台设备。"},
        {u"That address is this device itself; connect to another device.", false,
         u"That address is this device; connect to another device.", u"该地址就是本机，请连接其他设备。"},
        {u"Transfer interrupted before the app closed.", false, u"Transfer interrupted before the app closed.",
         u"传输在应用关闭前被中断。"},
        {u"Unknown error.", false, u"Something went wrong.", u"出现了未知错误。"},
    };
    const QString trimmed = technical.trimmed();
    for (const Kind &kind : kinds) {
        // "SocketException: refused" matches by its beginning, and its details are dropped from
        // the result. "Unknown error. Code 5" matches nothing, because that row wants the whole
        // message.
        if (kind.prefix ? trimmed.startsWith(kind.marker) : trimmed == kind.marker) {
            return pick(kind.english, kind.chinese);
        }
    }
    // A sentence already written for people: in English as it is; on the Chinese screen only if
    // it is Chinese.
    const bool han =
        std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar ch) { return ch.script() == QChar::Script_Han; });
    // One Han character is enough to count as Chinese. On a Chinese screen "Disk full" is replaced
    // by the general sentence below, while an empty message stays empty and does not turn into a
    // reported failure.
    if (!isChinese() || han || trimmed.isEmpty()) {
        return trimmed;
    }
    return QStringLiteral("操作没有完成。");
}

// The English text ends in a space to separate it from the reason; the Chinese full stop needs
// none. The reason is appended unchanged, without going through plainError().
QString TransferStrings::startupFailed(const QString &reason) const {
    return pick(u"Tavvel could not start. ", u"Tavvel 无法启动。") + reason;
}

// True when plainError() replaced the message, so the technical wording is worth offering
// separately. Both sides are trimmed, or stray spaces alone would count as details. The answer
// depends on the language: "Transfer interrupted before the app closed." reads the same in
// English, giving false, but is translated in Chinese, giving true.
bool TransferStrings::hasErrorDetails(const QString &technical) const {
    return plainError(technical) != technical.trimmed();
}

}  // namespace tavvel
