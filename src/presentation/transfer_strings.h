/*
 * Supplies the user-visible texts of the app in English or Chinese, as a small value that C++ and
 * QML both read. The language to begin with can be worked out from a locale, and a value is then
 * built for that language. The language is the value's only state: plain texts come from getters
 * without arguments, which QML sees as constant properties, while texts that contain a name, a
 * number or an error are methods with arguments. Changing the language means handing out a new
 * value, because the properties carry no change signal of their own.
 */
#pragma once

#include <QLocale>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavvel {

// Two languages are assumed beyond this enum: isChinese() gives a yes or no, and pick() takes
// exactly two texts. A third enumerator would compile and be treated as English in both until they
// are extended.
enum class TransferLanguage { english, chinese };

// A free function rather than a member, so a language can be named without building a
// TransferStrings. It takes the enum itself, since a scoped enum does not turn into a number or a
// string implicitly.
QString transferLanguageName(TransferLanguage language);  // "english" or "chinese"

// The language a fresh dashboard starts with: Chinese for any Chinese locale
// (every region and script), English for everything else.
TransferLanguage _initialLanguage(const QLocale &locale = QLocale::system());

// Every text of the screens in one language. A cheap value: the dashboard makes a new one
// whenever the language changes, and QML reads it as a value type.
class TransferStrings {
    // Q_GADGET gives the class a static meta-object, so QML can read properties and call
    // invokables although this is no QObject. A gadget cannot emit signals, hence CONSTANT on
    // every property: a binding refreshes when the property that hands out the whole value
    // notifies, not when one text changes. A new plain text needs an entry in this list as well as
    // a getter below, with READ naming that getter exactly. Texts that need an argument cannot be
    // properties and are declared Q_INVOKABLE instead.
    Q_GADGET
    QML_VALUE_TYPE(transferStrings)
    Q_PROPERTY(bool chinese READ isChinese CONSTANT)
    Q_PROPERTY(QString accept READ accept CONSTANT)
    Q_PROPERTY(QString addressCopied READ addressCopied CONSTANT)
    Q_PROPERTY(QString annotateImage READ annotateImage CONSTANT)
    Q_PROPERTY(QString audioMessage READ audioMessage CONSTANT)
    Q_PROPERTY(QString avatar READ avatar CONSTANT)
    Q_PROPERTY(QString backToDevices READ backToDevices CONSTANT)
    Q_PROPERTY(QString chooseRecipient READ chooseRecipient CONSTANT)
    Q_PROPERTY(QString clearAddress READ clearAddress CONSTANT)
    Q_PROPERTY(QString clearAnnotations READ clearAnnotations CONSTANT)
    Q_PROPERTY(QString close READ close CONSTANT)
    Q_PROPERTY(QString errorDetails READ errorDetails CONSTANT)
    Q_PROPERTY(QString connect READ connect CONSTANT)
    Q_PROPERTY(QString connecting READ connecting CONSTANT)
    Q_PROPERTY(QString connection READ connection CONSTANT)
    Q_PROPERTY(QString connectionCodeHint READ connectionCodeHint CONSTANT)
    Q_PROPERTY(QString connectionCodeOrAddress READ connectionCodeOrAddress CONSTANT)
    Q_PROPERTY(QString connectionFailed READ connectionFailed CONSTANT)
    Q_PROPERTY(QString manualConnectTimedOut READ manualConnectTimedOut CONSTANT)
    Q_PROPERTY(QString offerAwaitsDecision READ offerAwaitsDecision CONSTANT)
    // The composer's hints where the recipient's name does not fit.
    Q_PROPERTY(QString messageHint READ messageHint CONSTANT)
    Q_PROPERTY(QString pasteLinkHint READ pasteLinkHint CONSTANT)
    Q_PROPERTY(QString conversations READ conversations CONSTANT)
    Q_PROPERTY(QString copied READ copied CONSTANT)
    Q_PROPERTY(QString copyAddress READ copyAddress CONSTANT)
    Q_PROPERTY(QString copyMessage READ copyMessage CONSTANT)
    Q_PROPERTY(QString couldNotOpenFile READ couldNotOpenFile CONSTANT)
    Q_PROPERTY(QString couldNotOpenFolder READ couldNotOpenFolder CONSTANT)
    Q_PROPERTY(QString couldNotOpenLink READ couldNotOpenLink CONSTANT)
    Q_PROPERTY(QString create READ create CONSTANT)
    Q_PROPERTY(QString createGroup READ createGroup CONSTANT)
    Q_PROPERTY(QString cancel READ cancel CONSTANT)
    Q_PROPERTY(QString deleteAction READ deleteAction CONSTANT)
    Q_PROPERTY(QString deleteGroup READ deleteGroup CONSTANT)
    Q_PROPERTY(QString groupDeleted READ groupDeleted CONSTANT)
    Q_PROPERTY(QString deviceConnected READ deviceConnected CONSTANT)
    Q_PROPERTY(QString devices READ devices CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString dropFilesToSend READ dropFilesToSend CONSTANT)
    Q_PROPERTY(QString endpointUnreachable READ endpointUnreachable CONSTANT)
    Q_PROPERTY(QString fileNoLongerAvailable READ fileNoLongerAvailable CONSTANT)
    Q_PROPERTY(QString files READ files CONSTANT)
    Q_PROPERTY(QString fileTransfers READ fileTransfers CONSTANT)
    Q_PROPERTY(QString folderNoLongerAvailable READ folderNoLongerAvailable CONSTANT)
    Q_PROPERTY(QString group READ group CONSTANT)
    Q_PROPERTY(QString groupMembers READ groupMembers CONSTANT)
    Q_PROPERTY(QString groupName READ groupName CONSTANT)
    Q_PROPERTY(QString groups READ groups CONSTANT)
    Q_PROPERTY(QString holdToTalk READ holdToTalk CONSTANT)
    Q_PROPERTY(QString identityReadFailed READ identityReadFailed CONSTANT)
    Q_PROPERTY(QString imageNote READ imageNote CONSTANT)
    Q_PROPERTY(QString invalidEndpoint READ invalidEndpoint CONSTANT)
    Q_PROPERTY(QString ownDeviceAddress READ ownDeviceAddress CONSTANT)
    Q_PROPERTY(QString invalidLink READ invalidLink CONSTANT)
    Q_PROPERTY(QString languageLabel READ languageLabel CONSTANT)
    Q_PROPERTY(QString lineWidth READ lineWidth CONSTANT)
    Q_PROPERTY(QString link READ link CONSTANT)
    Q_PROPERTY(QString manualConnection READ manualConnection CONSTANT)
    Q_PROPERTY(QString me READ me CONSTANT)
    Q_PROPERTY(QString mediaUnavailable READ mediaUnavailable CONSTANT)
    Q_PROPERTY(QString messages READ messages CONSTANT)
    Q_PROPERTY(QString messageType READ messageType CONSTANT)
    Q_PROPERTY(QString microphonePermissionDenied READ microphonePermissionDenied CONSTANT)
    Q_PROPERTY(QString moreActions READ moreActions CONSTANT)
    Q_PROPERTY(QString nearbyDevices READ nearbyDevices CONSTANT)
    Q_PROPERTY(QString noDroppedFiles READ noDroppedFiles CONSTANT)
    Q_PROPERTY(QString noFileTransfersYet READ noFileTransfersYet CONSTANT)
    Q_PROPERTY(QString noGroupsYet READ noGroupsYet CONSTANT)
    Q_PROPERTY(QString noImageNote READ noImageNote CONSTANT)
    Q_PROPERTY(QString noMessagesYet READ noMessagesYet CONSTANT)
    Q_PROPERTY(QString noOnlineDevicesYet READ noOnlineDevicesYet CONSTANT)
    Q_PROPERTY(QString offline READ offline CONSTANT)
    Q_PROPERTY(QString online READ online CONSTANT)
    Q_PROPERTY(QString onlineDevices READ onlineDevices CONSTANT)
    Q_PROPERTY(QString openFile READ openFile CONSTANT)
    Q_PROPERTY(QString openImage READ openImage CONSTANT)
    Q_PROPERTY(QString openLink READ openLink CONSTANT)
    Q_PROPERTY(QString pasteAddress READ pasteAddress CONSTANT)
    Q_PROPERTY(QString pause READ pause CONSTANT)
    Q_PROPERTY(QString play READ play CONSTANT)
    Q_PROPERTY(QString preparingLocalAddress READ preparingLocalAddress CONSTANT)
    Q_PROPERTY(QString profile READ profile CONSTANT)
    Q_PROPERTY(QString reject READ reject CONSTANT)
    Q_PROPERTY(QString acceptFolder READ acceptFolder CONSTANT)
    Q_PROPERTY(QString rejectFolder READ rejectFolder CONSTANT)
    Q_PROPERTY(QString resume READ resume CONSTANT)
    Q_PROPERTY(QString releaseToSend READ releaseToSend CONSTANT)
    Q_PROPERTY(QString retryNetwork READ retryNetwork CONSTANT)
    Q_PROPERTY(QString roomServer READ roomServer CONSTANT)
    Q_PROPERTY(QString save READ save CONSTANT)
    Q_PROPERTY(QString scanQr READ scanQr CONSTANT)
    Q_PROPERTY(QString screenshotFailed READ screenshotFailed CONSTANT)
    Q_PROPERTY(QString selectDeviceBeforeDrop READ selectDeviceBeforeDrop CONSTANT)
    Q_PROPERTY(QString selectDeviceToChat READ selectDeviceToChat CONSTANT)
    Q_PROPERTY(QString selectDeviceToSendFiles READ selectDeviceToSendFiles CONSTANT)
    Q_PROPERTY(QString selectDeviceToSendMessages READ selectDeviceToSendMessages CONSTANT)
    Q_PROPERTY(QString selectOnlineDevice READ selectOnlineDevice CONSTANT)
    Q_PROPERTY(QString send READ send CONSTANT)
    Q_PROPERTY(QString sendFiles READ sendFiles CONSTANT)
    Q_PROPERTY(QString sendImage READ sendImage CONSTANT)
    Q_PROPERTY(QString sendScreenshot READ sendScreenshot CONSTANT)
    Q_PROPERTY(QString sendSticker READ sendSticker CONSTANT)
    Q_PROPERTY(QString sendVideo READ sendVideo CONSTANT)
    Q_PROPERTY(QString settings READ settings CONSTANT)
    Q_PROPERTY(QString showInFolder READ showInFolder CONSTANT)
    Q_PROPERTY(QString showQr READ showQr CONSTANT)
    Q_PROPERTY(QString starting READ starting CONSTANT)
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(QString undo READ undo CONSTANT)
    Q_PROPERTY(QString videoMessage READ videoMessage CONSTANT)
    Q_PROPERTY(QString voice READ voice CONSTANT)
    Q_PROPERTY(QString voiceTooShort READ voiceTooShort CONSTANT)
    Q_PROPERTY(QString roomServerHint READ roomServerHint CONSTANT)
    // Keys and encryption.
    Q_PROPERTY(QString acceptNewKey READ acceptNewKey CONSTANT)
    Q_PROPERTY(QString autoAcceptOffers READ autoAcceptOffers CONSTANT)
    Q_PROPERTY(QString autoAcceptNeedsTrust READ autoAcceptNeedsTrust CONSTANT)
    Q_PROPERTY(QString blockNewKey READ blockNewKey CONSTANT)
    Q_PROPERTY(QString deviceDetails READ deviceDetails CONSTANT)
    Q_PROPERTY(QString keyChanged READ keyChanged CONSTANT)
    Q_PROPERTY(QString keyChangedHint READ keyChangedHint CONSTANT)
    Q_PROPERTY(QString keyChangedSendBlocked READ keyChangedSendBlocked CONSTANT)
    Q_PROPERTY(QString markAsVerified READ markAsVerified CONSTANT)
    Q_PROPERTY(QString newKey READ newKey CONSTANT)
    Q_PROPERTY(QString noKey READ noKey CONSTANT)
    Q_PROPERTY(QString notEncrypted READ notEncrypted CONSTANT)
    Q_PROPERTY(QString refuseUnencryptedPeers READ refuseUnencryptedPeers CONSTANT)
    Q_PROPERTY(QString refuseUnencryptedPeersHint READ refuseUnencryptedPeersHint CONSTANT)
    Q_PROPERTY(QString safetyNumber READ safetyNumber CONSTANT)
    Q_PROPERTY(QString safetyNumberHint READ safetyNumberHint CONSTANT)
    Q_PROPERTY(QString security READ security CONSTANT)
    Q_PROPERTY(QString theirKey READ theirKey CONSTANT)
    Q_PROPERTY(QString trust READ trust CONSTANT)
    Q_PROPERTY(QString trusted READ trusted CONSTANT)
    Q_PROPERTY(QString untrust READ untrust CONSTANT)
    Q_PROPERTY(QString verifiedByYou READ verifiedByYou CONSTANT)
    Q_PROPERTY(QString yourKey READ yourKey CONSTANT)
    Q_PROPERTY(QString peerKeyDifferent READ peerKeyDifferent CONSTANT)
    Q_PROPERTY(QString peerNotEncrypted READ peerNotEncrypted CONSTANT)
    Q_PROPERTY(QString peerKeyUnusable READ peerKeyUnusable CONSTANT)
    Q_PROPERTY(QString peerPlainRefused READ peerPlainRefused CONSTANT)
    // The desktop around the window: its settings and the tray's menu.
    Q_PROPERTY(QString desktop READ desktop CONSTANT)
    Q_PROPERTY(QString closeToTray READ closeToTray CONSTANT)
    Q_PROPERTY(QString closeToTrayHint READ closeToTrayHint CONSTANT)
    Q_PROPERTY(QString startAtLogin READ startAtLogin CONSTANT)
    Q_PROPERTY(QString showNotifications READ showNotifications CONSTANT)
    Q_PROPERTY(QString sendFolder READ sendFolder CONSTANT)
    Q_PROPERTY(QString imageMessage READ imageMessage CONSTANT)
    Q_PROPERTY(QString settingNotSaved READ settingNotSaved CONSTANT)
    Q_PROPERTY(QString openTavvel READ openTavvel CONSTANT)
    Q_PROPERTY(QString quitTavvel READ quitTavvel CONSTANT)

public:
    // The meta-type system and QML value types rely on default construction. The result is English
    // through the initializer of `language`; the system locale is not consulted here, so a caller
    // that wants it passes the result of _initialLanguage() to the other constructor.
    TransferStrings() = default;
    // Explicit, so a bare TransferLanguage never turns into a full set of texts by accident, for
    // example in a comparison or a function argument. In the initializer the outer `language` is
    // the member and the inner one the parameter.
    explicit TransferStrings(TransferLanguage language)
        : language(language) {}

    // The only data member, so copying the object costs no more than copying an enum. Assigning to
    // it switches the texts of this one object, but bindings that have already read the CONSTANT
    // properties are not told; replace the whole value where QML is watching. It has no property
    // of its own, and QML sees just the derived `chinese`.
    TransferLanguage language = TransferLanguage::english;
    // The single test that pick() bases its choice on, also published to QML as `chinese`. Every
    // value other than `chinese` counts as English.
    bool isChinese() const { return language == TransferLanguage::chinese; }

    // From here on, getters without arguments are the READ functions of the properties above and
    // must stay const to serve as such. Many are named like actions (accept, send, undo), but they
    // return text: the object holds nothing except a language, so there is no transfer or device
    // for them to act on. Each returns a QString by value, which the caller may keep after this
    // object is gone.
    QString accept() const;
    QString addressCopied() const;
    QString annotateImage() const;
    QString audioMessage() const;
    QString avatar() const;
    QString backToDevices() const;
    QString chooseRecipient() const;
    QString clearAddress() const;
    QString clearAnnotations() const;
    QString close() const;
    // Harmless as a name because the class is a gadget. If it ever derived from QObject, this
    // declaration would hide QObject::connect() inside the class.
    QString connect() const;
    QString connecting() const;
    QString connection() const;
    QString connectionCodeHint() const;
    QString connectionCodeOrAddress() const;
    QString connectionFailed() const;
    QString manualConnectTimedOut() const;
    QString offerAwaitsDecision() const;
    QString messageHint() const;
    QString pasteLinkHint() const;
    QString conversations() const;
    QString copied() const;
    QString copyAddress() const;
    QString copyMessage() const;
    QString couldNotOpenFile() const;
    QString couldNotOpenFolder() const;
    QString couldNotOpenLink() const;
    QString create() const;
    QString createGroup() const;
    QString cancel() const;
    // Not called plain `delete`, which is a reserved word in C++ and in the JavaScript of QML.
    QString deleteAction() const;
    QString deleteGroup() const;
    QString groupDeleted() const;
    QString deviceConnected() const;
    QString devices() const;
    QString displayName() const;
    QString dropFilesToSend() const;
    QString endpointUnreachable() const;
    QString fileNoLongerAvailable() const;
    QString files() const;
    QString fileTransfers() const;
    QString folderNoLongerAvailable() const;
    QString group() const;
    QString groupMembers() const;
    QString groupName() const;
    QString groups() const;
    QString holdToTalk() const;
    QString identityReadFailed() const;
    QString imageNote() const;
    QString invalidEndpoint() const;
    QString ownDeviceAddress() const;
    QString invalidLink() const;
    QString languageLabel() const;
    QString lineWidth() const;
    QString link() const;
    QString manualConnection() const;
    QString me() const;
    QString mediaUnavailable() const;
    QString messages() const;
    QString messageType() const;
    QString microphonePermissionDenied() const;
    QString moreActions() const;
    QString nearbyDevices() const;
    QString noDroppedFiles() const;
    QString noFileTransfersYet() const;
    QString noGroupsYet() const;
    QString noImageNote() const;
    QString noMessagesYet() const;
    QString noOnlineDevicesYet() const;
    QString offline() const;
    QString online() const;
    QString onlineDevices() const;
    QString openFile() const;
    QString openImage() const;
    QString openLink() const;
    QString pasteAddress() const;
    QString pause() const;
    QString play() const;
    QString preparingLocalAddress() const;
    QString profile() const;
    QString reject() const;
    // The answer to an offer that decides its whole folder.
    QString acceptFolder() const;
    QString rejectFolder() const;
    QString resume() const;
    // A folder received whole: its name and how many files it holds.
    QString receivedFolder(const QString &name, int files) const;
    QString releaseToSend() const;
    QString retryNetwork() const;
    QString roomServer() const;
    QString save() const;
    QString scanQr() const;
    QString screenshotFailed() const;
    QString selectDeviceBeforeDrop() const;
    QString selectDeviceToChat() const;
    QString selectDeviceToSendFiles() const;
    QString selectDeviceToSendMessages() const;
    QString selectOnlineDevice() const;
    QString send() const;
    QString sendFiles() const;
    QString sendImage() const;
    QString sendScreenshot() const;
    QString sendSticker() const;
    QString sendVideo() const;
    QString settings() const;
    QString showInFolder() const;
    QString showQr() const;
    QString starting() const;
    QString text() const;
    QString undo() const;
    QString videoMessage() const;
    QString voice() const;
    QString voiceTooShort() const;
    QString roomServerHint() const;
    // Keys and encryption.
    QString acceptNewKey() const;
    QString autoAcceptOffers() const;
    QString autoAcceptNeedsTrust() const;
    QString blockNewKey() const;
    QString deviceDetails() const;
    // A text in the current language. It is distinct from the state string "keyChanged" that
    // securityLabel() and securityHint() accept, so the result of this getter must not be passed
    // to them.
    QString keyChanged() const;
    QString keyChangedHint() const;
    QString keyChangedSendBlocked() const;
    QString markAsVerified() const;
    QString newKey() const;
    QString noKey() const;
    QString notEncrypted() const;
    QString refuseUnencryptedPeers() const;
    QString refuseUnencryptedPeersHint() const;
    QString safetyNumber() const;
    QString safetyNumberHint() const;
    QString security() const;
    QString theirKey() const;
    // Returns wording only, as do untrust() and markAsVerified(). Calling them from a handler
    // changes no device's trust; that has to be done elsewhere.
    QString trust() const;
    QString trusted() const;
    QString untrust() const;
    QString verifiedByYou() const;
    QString yourKey() const;
    QString peerKeyDifferent() const;
    QString peerNotEncrypted() const;
    QString peerKeyUnusable() const;
    QString peerPlainRefused() const;
    // How a device's connection is shown ("verified", "encrypted", "plain" or "keyChanged", see
    // deviceSecurity): a short label, and the sentence its tooltip says.
    Q_INVOKABLE QString securityLabel(const QString &security) const;
    // Takes the same state string as securityLabel(), not the label that function returned, since
    // a label changes with the language. The parameter is a plain QString, so the compiler cannot
    // catch a misspelt state.
    Q_INVOKABLE QString securityHint(const QString &security) const;

    // The invokables from here on are called from QML as functions, for example
    // strings.defaultGroupName(3) on a value named strings. The caller passes the bare number or
    // name and gets the finished text back, so word order stays a matter of this class and QML
    // need not join fragments that fit only one language.
    Q_INVOKABLE QString defaultGroupName(int number) const;
    Q_INVOKABLE QString groupMemberCount(int count) const;
    Q_INVOKABLE QString deleteGroupQuestion(const QString &name) const;
    Q_INVOKABLE QString onlineCount(int count) const;
    // The variant for when the recipient's name fits in the composer; messageHint() is the one
    // without a name. pasteLinkFor() and pasteLinkHint() form the same kind of pair.
    Q_INVOKABLE QString messageDevice(const QString &name) const;
    Q_INVOKABLE QString pasteLinkFor(const QString &name) const;
    Q_INVOKABLE QString fromDevice(const QString &name) const;
    Q_INVOKABLE QString toDevice(const QString &name) const;
    // Above the answer to an offer that decides the whole folder `name`.
    Q_INVOKABLE QString folderDecisionNote(const QString &name) const;
    // Takes a number, although the similarly named toDevice() and pasteLinkFor() take a name. QML
    // converts arguments between types at run time, so a mix-up would not be stopped by the C++
    // compiler.
    Q_INVOKABLE QString sendFilesTo(int count) const;
    Q_INVOKABLE QString wantsToSend(const QString &fileName) const;
    Q_INVOKABLE QString unreadCount(int count) const;
    // A failure's text (errorText()) as one plain sentence of this language, by its kind; a text
    // that is already a sentence of this language stays as it is.
    Q_INVOKABLE QString plainError(const QString &technical) const;
    // Whether plainError() said it in other words, so the original is worth offering as details.
    Q_INVOKABLE bool hasErrorDetails(const QString &technical) const;
    // Neither Q_INVOKABLE nor backed by a property, just like receivedFolder(), so QML cannot
    // reach it. C++ code has to build the text and pass on the finished string.
    QString startupFailed(const QString &reason) const;
    QString errorDetails() const;  // "Tavvel could not start. <reason>"

    // These getters, down to quitTavvel(), also back properties, so C++ code that calls them
    // directly and QML that reads the property get the same wording. C++ code that has stored such
    // a string must fetch it again from the new value after a language change, because a QString
    // copy does not follow it.
    QString desktop() const;
    QString closeToTray() const;
    QString closeToTrayHint() const;
    QString startAtLogin() const;
    QString showNotifications() const;
    QString sendFolder() const;
    QString imageMessage() const;
    QString settingNotSaved() const;
    QString openTavvel() const;
    QString quitTavvel() const;

    // Comparing the language is enough because the texts follow from it: two values built for
    // Chinese are equal, and a default-constructed one equals one built for English. A setter can
    // use this to skip a change signal when nothing would look different. Any further data member
    // that affects the texts must be compared here too, or such changes would go unnoticed.
    bool operator==(const TransferStrings &other) const { return language == other.language; }

private:
    // Chooses between the two wordings of one text, English first and Chinese second; swapped
    // arguments compile without complaint and show the wrong language. For example, pick(a, b)
    // gives a on a default-constructed object and b when `language` is chinese. The parameters are
    // views, so passing both copies no characters, and toString() then copies just the chosen one.
    // The result owns its characters, which means the arguments need to stay alive only until the
    // call returns.
    QString pick(QStringView english, QStringView chinese) const {
        return (isChinese() ? chinese : english).toString();
    }
};

}  // namespace tavvel

// Has to stand outside the namespace, with the qualified name, because the macro specializes a
// template of Qt's own. It also has to follow the complete class. With it the value can be stored
// in a QVariant, including when a property hands it to QML.
Q_DECLARE_METATYPE(tavvel::TransferStrings)
