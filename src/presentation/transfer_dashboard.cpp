#include "presentation/transfer_dashboard.h"

#include "application/transfer_app_controller.h"
#include "domain/errors.h"
#include "presentation/ui_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTimer>

#include <algorithm>

namespace tavvel {
namespace {

constexpr char kEngineProperty[] = "tavvelDashboard";

// Raised when a screen capture produced no usable picture; it ends the action without a message.
struct ScreenshotCancelled {};

// A temporary folder of a capture or recording that produced nothing worth keeping goes away;
// anything else in it stays.
void removeUnusedTemporaryFolder(const QString &file) {
    const QFileInfo info(file);
    if (info.isFile() && info.size() == 0) {
        QFile::remove(file);
    }
    QDir().rmdir(info.absolutePath());  // only when it is empty
}

// Stops a recording and throws it away, with its folder; the recorder lives until that has happened.
QCoro::Task<void> discardRecording(std::shared_ptr<AudioRecorder> recorder, QString path) {
    try {
        co_await recorder->cancel();
    } catch (const std::exception &error) {
        // Nothing is left to tell anyone about a recording nobody wants.
        qCWarning(lcUi) << "A discarded recording could not be stopped:" << error.what();
    }
    if (!path.isEmpty()) {
        removeUnusedTemporaryFolder(path);
    }
}

template <typename Item>
QList<Item> visibleItems(const QList<Item> &list, const std::optional<RemoteDevice> &device,
                         const std::optional<GroupConversation> &group) {
    if (!group && !device) {
        return list;
    }
    QList<Item> result;
    for (const Item &item : list) {
        const bool keep = group ? item.groupId.value_or(item.deviceId) == group->id
                                : !item.groupId && item.deviceId == device->id;
        if (keep) {
            result.append(item);
        }
    }
    return result;
}

void collectFiles(const QString &path, QStringList &files, QSet<QString> &visitedFolders) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        return;
    }
    if (!info.isDir()) {
        files.append(info.absoluteFilePath());
        return;
    }
    // A link back to an enclosing folder would otherwise recurse forever.
    const QString canonical = info.canonicalFilePath();
    if (visitedFolders.contains(canonical)) {
        return;
    }
    visitedFolders.insert(canonical);
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries) {
        collectFiles(entry.absoluteFilePath(), files, visitedFolders);
    }
}

}  // namespace

TransferDashboard::TransferDashboard(TransferAppController &controller, PlatformServices services,
                                     TransferLanguage language, QObject *parent)
    : QObject(parent),
      m_controller(controller),
      m_controllerAlive(&controller),
      m_services(services.withSystemDefaults()),
      m_devices(new DeviceListModel(this)),
      m_groups(new GroupListModel(this)),
      m_messages(new MessageListModel(this)),
      m_transfers(new TransferListModel(this)),
      m_allTransfers(new TransferListModel(this)),
      m_controllerRedraw(kRedrawInterval, 1, [this] { _rebuild(); }),
      _language(language) {
    _recorder = m_services.recorder;
    _imagePicker = m_services.imagePicker;
    QPointer<TransferDashboard> self(this);
    m_listenerId = m_controller.addListener([self] {
        if (self) {
            self->m_controllerRedraw.request();
        }
    });
    _rebuild();
}

TransferDashboard::~TransferDashboard() {
    if (m_controllerAlive) {
        m_controller.removeListener(m_listenerId);
    }
    if (_recording || m_voiceStarting) {
        discardRecording(_recorder, _recordingPath.value_or(QString()));
    }
}

TransferDashboard *TransferDashboard::create(QQmlEngine *qmlEngine, QJSEngine *) {
    auto *dashboard = qobject_cast<TransferDashboard *>(
        qmlEngine->property(kEngineProperty).value<QObject *>());
    if (!dashboard) {
        qCWarning(lcUi, "TransferDashboard: no dashboard was attached to this QML engine");
        return nullptr;
    }
    QJSEngine::setObjectOwnership(dashboard, QJSEngine::CppOwnership);
    return dashboard;
}

void TransferDashboard::attachToEngine(QQmlEngine &engine, TransferDashboard *dashboard) {
    engine.setProperty(kEngineProperty, QVariant::fromValue<QObject *>(dashboard));
    if (dashboard) {
        dashboard->m_engine = &engine;
    }
}

QQuickItem *TransferDashboard::_dialogContext() const {
    if (auto *appEngine = qobject_cast<QQmlApplicationEngine *>(m_engine.data())) {
        for (QObject *root : appEngine->rootObjects()) {
            if (auto *window = qobject_cast<QQuickWindow *>(root)) {
                return window->contentItem();
            }
        }
    }
    // Shown some other way: the application's first visible Qt Quick window.
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *quickWindow = qobject_cast<QQuickWindow *>(window);
        if (quickWindow && quickWindow->isVisible()) {
            return quickWindow->contentItem();
        }
    }
    return nullptr;
}

// --- Rebuild ---------------------------------------------------------------------------

void TransferDashboard::_rebuild() {
    m_controllerRedraw.cancel();  // whatever change was waiting is shown now
    const QList<RemoteDevice> devices = m_controller.devices();
    const QList<GroupConversation> groups = m_controller.groups();

    // The selected device keeps the record it was selected with while its id is listed.
    if (_selectedDevice
        && std::none_of(devices.begin(), devices.end(),
                        [&](const RemoteDevice &d) { return d.id == _selectedDevice->id; })) {
        _selectedDevice.reset();
    }
    // The selected group follows its latest record, so new members and names show at once.
    if (_selectedGroup) {
        const auto found = std::find_if(groups.begin(), groups.end(), [&](const GroupConversation &g) {
            return g.id == _selectedGroup->id;
        });
        _selectedGroup = found == groups.end() ? std::nullopt : std::optional(*found);
    }

    m_devices->setItems(devices);
    m_devices->setSelectedId(_selectedDevice ? _selectedDevice->id : QString());
    m_groups->setItems(groups);
    m_groups->setSelectedId(_selectedGroup ? _selectedGroup->id : QString());
    m_messages->setItems(_visibleMessages(m_controller.messages()));
    const QList<FileTransferTask> transfers = m_controller.transfers();
    m_transfers->setItems(_visibleTransfers(transfers));
    m_allTransfers->setItems(transfers);
    Q_EMIT rebuilt();
}

QList<IncomingMessage> TransferDashboard::_visibleMessages(const QList<IncomingMessage> &list) const {
    return visibleItems(list, _selectedDevice, _selectedGroup);
}

QList<FileTransferTask> TransferDashboard::_visibleTransfers(const QList<FileTransferTask> &list) const {
    return visibleItems(list, _selectedDevice, _selectedGroup);
}

// --- Values read from the controller ---------------------------------------------------

bool TransferDashboard::isOnline() const { return m_controller.isOnline(); }
bool TransferDashboard::isStarting() const { return m_controller.isStarting(); }
QString TransferDashboard::statusText() const { return m_controller.status().value_or(QString()); }

QString TransferDashboard::historyWarning() const { return m_controller.historyWarning(); }

QString TransferDashboard::historySaveError() const { return m_controller.historySaveError(); }

void TransferDashboard::dismissHistoryWarning() { m_controller.dismissHistoryWarning(); }
QString TransferDashboard::localEndpointText() const {
    return m_controller.localEndpoint().value_or(QString());
}

QString TransferDashboard::displayName() const {
    const auto identity = m_controller.identity();
    return identity ? identity->name : strings().starting();
}

QString TransferDashboard::avatarEmoji() const {
    const auto identity = m_controller.identity();
    return identity ? identity->avatarEmoji : kDefaultAvatarEmoji;
}

QString TransferDashboard::addressLine() const {
    if (const auto endpoint = m_controller.localEndpoint()) {
        return *endpoint;
    }
    if (const auto status = m_controller.status()) {
        return *status;
    }
    return strings().preparingLocalAddress();
}

// --- Screen state ----------------------------------------------------------------------

void TransferDashboard::setLanguage(TransferLanguage language) {
    if (_language == language) {
        return;
    }
    _language = language;
    _rebuild();
}

void TransferDashboard::setLanguageName(const QString &name) {
    setLanguage(name == u"chinese" ? TransferLanguage::chinese : TransferLanguage::english);
}

QString TransferDashboard::_platformIcon(const QString &platform) {
    if (platform == u"android") return QStringLiteral("android");
    if (platform == u"ios") return QStringLiteral("phone_iphone");
    if (platform == u"macos") return QStringLiteral("laptop_mac");
    if (platform == u"windows") return QStringLiteral("desktop_windows");
    return QStringLiteral("devices_other");
}

QVariant TransferDashboard::selectedDeviceValue() const {
    if (!_selectedDevice) {
        return {};
    }
    const RemoteDevice &d = *_selectedDevice;
    return QVariantMap{{QStringLiteral("id"), d.id},
                       {QStringLiteral("name"), d.name},
                       {QStringLiteral("platform"), d.platform},
                       {QStringLiteral("platformIcon"), _platformIcon(d.platform)},
                       {QStringLiteral("host"), d.host},
                       {QStringLiteral("port"), d.port},
                       {QStringLiteral("endpoint"), d.host + u':' + QString::number(d.port)},
                       {QStringLiteral("avatarEmoji"), d.avatarEmoji}};
}

QVariant TransferDashboard::selectedGroupValue() const {
    if (!_selectedGroup) {
        return {};
    }
    return QVariantMap{{QStringLiteral("id"), _selectedGroup->id},
                       {QStringLiteral("name"), _selectedGroup->name},
                       {QStringLiteral("memberCount"), _selectedGroup->memberCount()}};
}

QString TransferDashboard::conversationName() const {
    if (_selectedGroup) {
        return _selectedGroup->name;
    }
    return _selectedDevice ? _selectedDevice->name : QString();
}

void TransferDashboard::setMobileTab(int tab) {
    const auto value = _MobileTab(std::clamp(tab, 0, 2));
    if (value == _mobileTab) {
        return;
    }
    _mobileTab = value;
    _rebuild();
}

void TransferDashboard::setWindowWidth(qreal width) {
    if (qFuzzyCompare(width, m_windowWidth)) {
        return;
    }
    m_windowWidth = width;
    Q_EMIT rebuilt();
}

void TransferDashboard::setBodyWidth(qreal width) {
    if (qFuzzyCompare(width, m_bodyWidth)) {
        return;
    }
    m_bodyWidth = width;
    Q_EMIT rebuilt();
}

void TransferDashboard::setMessageKindName(const QString &kind) {
    const MessageKind value = parseMessageKind(kind);
    if (value == _messageKind) {
        return;
    }
    _messageKind = value;
    _rebuild();
}

void TransferDashboard::setMessageText(const QString &text) {
    if (text == _messageText) {
        return;
    }
    _messageText = text;
    Q_EMIT messageTextChanged();
}

void TransferDashboard::setManualEndpointText(const QString &text) {
    if (text == _manualEndpointText) {
        return;
    }
    _manualEndpointText = text;
    Q_EMIT manualEndpointTextChanged();
}

// --- Selection -------------------------------------------------------------------------
// A selection picks from the newest lists, not from the ones still on screen: a redraw that
// waits for its interval is done first.

void TransferDashboard::selectDevice(const QString &deviceId) {
    m_controllerRedraw.flush();
    const auto &items = m_devices->items();
    const auto found = std::find_if(items.begin(), items.end(),
                                    [&](const RemoteDevice &d) { return d.id == deviceId; });
    if (found == items.end()) {
        return;
    }
    _mobileTab = _MobileTab::conversations;
    _selectedDevice = *found;
    _selectedGroup.reset();
    _messageError.reset();
    _rebuild();
}

void TransferDashboard::selectGroup(const QString &groupId) {
    m_controllerRedraw.flush();
    const auto &items = m_groups->items();
    const auto found = std::find_if(items.begin(), items.end(),
                                    [&](const GroupConversation &g) { return g.id == groupId; });
    if (found == items.end()) {
        return;
    }
    _mobileTab = _MobileTab::conversations;
    _selectedDevice.reset();
    _selectedGroup = *found;
    _messageError.reset();
    _rebuild();
}

void TransferDashboard::leaveConversation() {
    _selectedDevice.reset();
    _selectedGroup.reset();
    _messageError.reset();
    _fileError.reset();
    _rebuild();
}

// --- Controller operations -------------------------------------------------------------

void TransferDashboard::refreshNearbyDevices() {
    if (m_controller.isStarting()) {
        return;
    }
    m_controller.refreshNearbyDevices();  // runs on; its progress arrives as notifications
}

void TransferDashboard::acceptTransfer(const QString &transferId) { m_controller.acceptTransfer(transferId); }
void TransferDashboard::deleteGroup(const QString &groupId) {
    if (m_controller.deleteGroup(groupId)) {
        _showSnackBar(strings().groupDeleted());
    }
}
void TransferDashboard::rejectTransfer(const QString &transferId) { m_controller.rejectTransfer(transferId); }
void TransferDashboard::updateMessageImageNote(const QString &messageId, const QString &note) {
    m_controller.updateMessageImageNote(note, messageId);
}

// --- Actions ---------------------------------------------------------------------------

void TransferDashboard::sendMessage() { _sendMessage(); }

QCoro::Task<void> TransferDashboard::_sendMessage() {
    const std::optional<RemoteDevice> device = _selectedDevice;
    const std::optional<GroupConversation> group = _selectedGroup;
    const QString text = _messageText.trimmed();
    if ((!device && !group) || text.isEmpty() || _sendingMessage) {
        co_return;
    }
    _sendingMessage = true;
    _messageError.reset();
    _rebuild();

    QPointer<TransferDashboard> self(this);
    TransferAppController *controller = &m_controller;
    const MessageKind kind = _messageKind;
    std::optional<QString> failure;
    try {
        if (group) {
            co_await controller->sendGroupMessage(text, *group, kind);
        } else {
            co_await controller->sendMessage(text, *device, kind);
        }
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        _messageError = failure;
    } else {
        setMessageText(QString());
    }
    _sendingMessage = false;
    _rebuild();
}

void TransferDashboard::sendSticker(const QString &sticker) { _sendSticker(sticker); }

QCoro::Task<void> TransferDashboard::_sendSticker(QString sticker) {
    const std::optional<RemoteDevice> device = _selectedDevice;
    const std::optional<GroupConversation> group = _selectedGroup;
    if ((!device && !group) || _sendingMessage) {
        co_return;
    }
    _sendingMessage = true;
    _messageError.reset();
    _rebuild();

    QPointer<TransferDashboard> self(this);
    TransferAppController *controller = &m_controller;
    std::optional<QString> failure;
    try {
        if (group) {
            co_await controller->sendGroupSticker(*group, sticker);
        } else {
            co_await controller->sendSticker(*device, sticker);
        }
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        _messageError = failure;
    }
    _sendingMessage = false;
    _rebuild();
}

void TransferDashboard::copyLocalEndpoint() {
    const QString endpoint = localEndpointText();
    if (!endpoint.isEmpty()) {
        _copyLocalEndpoint(endpoint);
    }
}

void TransferDashboard::_copyLocalEndpoint(const QString &endpoint) {
    m_services.clipboard->setText(endpoint);
    _showSnackBar(strings().addressCopied());
}

// The address the dialog shows, which is the one it copies, never its code.
void TransferDashboard::copyEndpointFromDialog(const QString &endpoint) { _copyLocalEndpoint(endpoint); }

// --- Manual connection -----------------------------------------------------------------

void TransferDashboard::connectManually() { _connectManually(); }

QCoro::Task<void> TransferDashboard::_connectManually() { return _connectToEndpoint(_manualEndpointText); }

QCoro::Task<void> TransferDashboard::_connectToEndpoint(QString text) {
    if (_connecting) {
        Q_EMIT manualConnectionActionFinished();
        co_return;
    }
    _connecting = true;
    _manualConnectError.reset();
    _rebuild();

    QPointer<TransferDashboard> self(this);
    TransferAppController *controller = &m_controller;
    std::optional<RemoteDevice> device;
    std::optional<QString> failure;
    try {
        device = co_await controller->connectManually(text);
    } catch (const std::exception &error) {
        if (self) {
            failure = _manualConnectErrorText(error);
        }
    }
    if (!self) {
        co_return;
    }
    if (device) {
        _mobileTab = _MobileTab::conversations;
        _selectedDevice = device;
        _selectedGroup.reset();
        setManualEndpointText(QString());
    } else {
        _manualConnectError = failure;
    }
    _connecting = false;
    _rebuild();
    Q_EMIT manualConnectionActionFinished();
}

QString TransferDashboard::_manualConnectErrorText(const std::exception &error) const {
    const TransferStrings texts = strings();
    if (dynamic_cast<const OwnDeviceError *>(&error)) {
        return texts.ownDeviceAddress();
    }
    if (dynamic_cast<const FormatError *>(&error)) {
        return texts.invalidEndpoint();
    }
    if (dynamic_cast<const SocketError *>(&error)) {
        return texts.endpointUnreachable();
    }
    if (dynamic_cast<const HttpError *>(&error)) {
        return texts.identityReadFailed();
    }
    return texts.connectionFailed();
}

void TransferDashboard::pasteManualEndpoint() {
    const QString text = m_services.clipboard->text().trimmed();
    if (!text.isEmpty()) {
        setManualEndpointText(text);
        _manualEndpointCursor = int(text.size());
        Q_EMIT manualEndpointCursorRequested(_manualEndpointCursor);
        _manualConnectError.reset();
        _rebuild();
    }
    Q_EMIT manualConnectionActionFinished();
}

void TransferDashboard::clearManualEndpoint() {
    setManualEndpointText(QString());
    _manualEndpointCursor = 0;
    _manualConnectError.reset();
    _rebuild();
    Q_EMIT manualConnectionActionFinished();
}

// --- Dialogs ---------------------------------------------------------------------------

void TransferDashboard::showManualConnectionDialog() { Q_EMIT manualConnectionDialogRequested(); }

void TransferDashboard::showLocalQr() {
    const QString endpoint = localEndpointText();
    if (!endpoint.isEmpty()) {
        _showLocalQr(endpoint);
    }
}

QCoro::Task<void> TransferDashboard::_showLocalQr(QString endpoint) {
    QString payload = m_controller.localConnectionPayload().value_or(ConnectionPayload::encodeEndpoint(endpoint));
    if (m_controller.canCreateRemoteRoom()) {
        QPointer<TransferDashboard> self(this);
        TransferAppController *controller = &m_controller;
        try {
            payload = co_await controller->createRemoteConnectionPayload();
        } catch (const std::exception &error) {
            // Without a room the dialog shows the direct code; nobody needs to hear why.
            qCWarning(lcUi) << "No remote room for the connection code, the direct code serves:" << error.what();
        }
        if (!self) {
            co_return;
        }
    }
    Q_EMIT localQrRequested(endpoint, payload);
}

void TransferDashboard::showSettingsDialog() { Q_EMIT settingsDialogRequested(new SettingsDialogState(*this, this)); }

void TransferDashboard::showCreateGroupDialog() {
    if (canCreateGroup()) {
        Q_EMIT createGroupDialogRequested(new CreateGroupDialogState(*this, m_devices->items(), this));
    }
}

void TransferDashboard::_openCreatedGroup(const GroupConversation &group) {
    _mobileTab = _MobileTab::conversations;
    _selectedGroup = group;
    _selectedDevice.reset();
    _rebuild();
}

void TransferDashboard::showFileHistoryDialog() { Q_EMIT fileHistoryDialogRequested(); }

// --- Drag and drop ---------------------------------------------------------------------

void TransferDashboard::dragEntered() {
    if (!_dragging) {
        _dragging = true;
        _rebuild();
    }
}

void TransferDashboard::dragExited() {
    if (_dragging) {
        _dragging = false;
        _rebuild();
    }
}

void TransferDashboard::dropFiles(const QList<QUrl> &items) { _sendDroppedFiles(items); }

QStringList TransferDashboard::_dropItemsToFiles(const QList<QUrl> &items) {
    QStringList files;
    QSet<QString> visitedFolders;
    for (const QUrl &item : items) {
        collectFiles(item.isLocalFile() ? item.toLocalFile() : QString(), files, visitedFolders);
    }
    return files;
}

QCoro::Task<void> TransferDashboard::_sendDroppedFiles(QList<QUrl> items) {
    _dragging = false;
    _rebuild();
    if (!_selectedDevice && !_selectedGroup) {
        _showSnackBar(strings().selectDeviceBeforeDrop());
        co_return;
    }
    if (_sendingFile) {
        co_return;
    }
    const QStringList files = _dropItemsToFiles(items);
    if (files.isEmpty()) {
        _showSnackBar(strings().noDroppedFiles());
        co_return;
    }
    QPointer<TransferDashboard> self(this);
    // co_await takes names only: see "Coroutines and g++ 12" in README.md.
    QCoro::Task<void> sending =
        _runFileAction([self, files](SendTarget target) { return self->_sendFiles(std::move(target), files); });
    co_await std::move(sending);
}

QCoro::Task<void> TransferDashboard::_sendFiles(SendTarget target, QStringList files) {
    // The sending goes on if the screen goes away.
    TransferAppController *controller = &m_controller;
    for (const QString &file : files) {
        if (target.group) {
            co_await controller->sendGroupFile(file, *target.group);
        } else if (target.device) {
            co_await controller->sendFile(*target.device, file);
        }
    }
}


// --- File-type actions -----------------------------------------------------------------

QCoro::Task<void> TransferDashboard::_runFileAction(std::function<QCoro::Task<void>(SendTarget)> body) {
    SendTarget target{_selectedDevice, _selectedGroup};
    if ((!target.device && !target.group) || _sendingFile) {
        co_return;
    }
    _sendingFile = true;
    _fileError.reset();
    _rebuild();
    QPointer<TransferDashboard> self(this);
    std::optional<QString> failure;
    try {
        // co_await takes names only: see "Coroutines and g++ 12" in README.md.
        QCoro::Task<void> running = body(std::move(target));
        co_await std::move(running);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        self->_fileError = failure;
    }
    self->_sendingFile = false;
    self->_rebuild();
}

void TransferDashboard::sendFile() { _sendFile(); }
void TransferDashboard::sendImage() { _sendImage(); }
void TransferDashboard::takePhoto() { _takePhoto(); }
void TransferDashboard::sendVideo() { _sendVideo(); }
void TransferDashboard::sendScreenshot() { _sendScreenshot(); }

QCoro::Task<void> TransferDashboard::_sendFile() {
    QPointer<TransferDashboard> self(this);
    const std::shared_ptr<FileChooser> chooser = m_services.fileChooser;
    return _runFileAction([self, chooser](SendTarget target) -> QCoro::Task<void> {
        const QList<FileTypeGroup> anyType;
        QCoro::Task<QStringList> choosing = chooser->openFiles(self->_dialogContext(), anyType);
        const QStringList files = co_await std::move(choosing);
        if (self && !files.isEmpty()) {
            co_await self->_sendFiles(target, files);
        }
    });
}

QCoro::Task<void> TransferDashboard::_sendImage() {
    QPointer<TransferDashboard> self(this);
    const std::shared_ptr<FileChooser> chooser = m_services.fileChooser;
    return _runFileAction([self, chooser](SendTarget target) -> QCoro::Task<void> {
        const QList<FileTypeGroup> typeGroups{imagesTypeGroup()};
        QCoro::Task<QStringList> choosing = chooser->openFiles(self->_dialogContext(), typeGroups);
        const QStringList files = co_await std::move(choosing);
        // One editor after the other, each image sent before the next one opens.
        for (const QString &file : files) {
            if (!self) {
                break;
            }
            QCoro::Task<void> sending = self->_annotateAndSendImage(target, file, QString());
            co_await std::move(sending);
        }
    });
}

QCoro::Task<void> TransferDashboard::_takePhoto() {
    QPointer<TransferDashboard> self(this);
    const std::shared_ptr<ImagePicker> picker = _imagePicker;
    return _runFileAction([self, picker](SendTarget target) -> QCoro::Task<void> {
        const std::optional<QString> photo = co_await picker->takePhoto();
        if (photo && self) {
            QCoro::Task<void> sending = self->_annotateAndSendImage(target, *photo, QString());
            co_await std::move(sending);
        }
    });
}

QCoro::Task<void> TransferDashboard::_sendVideo() {
    QPointer<TransferDashboard> self(this);
    const std::shared_ptr<FileChooser> chooser = m_services.fileChooser;
    TransferAppController *controller = &m_controller;
    return _runFileAction([self, chooser, controller](SendTarget target) -> QCoro::Task<void> {
        const QList<FileTypeGroup> typeGroups{videoTypeGroup()};
        QCoro::Task<QStringList> choosing = chooser->openFiles(self->_dialogContext(), typeGroups);
        const QStringList files = co_await std::move(choosing);
        for (const QString &file : files) {
            if (target.group) {
                co_await controller->sendGroupVideo(file, *target.group);
            } else {
                co_await controller->sendVideo(*target.device, file);
            }
        }
    });
}

QCoro::Task<void> TransferDashboard::_annotateAndSendImage(SendTarget target, QString file, QString title) {
    // Called only while the dashboard exists; after the editor nothing here touches it again.
    const std::shared_ptr<ImageAnnotator> annotator = m_services.imageAnnotator;
    TransferAppController *controller = &m_controller;
    QCoro::Task<std::optional<AnnotatedImageResult>> annotating =
        annotator->annotate(_dialogContext(), file, title, strings());
    const std::optional<AnnotatedImageResult> result = co_await std::move(annotating);
    if (!result) {
        co_return;
    }
    if (target.group) {
        co_await controller->sendGroupImage(result->file, *target.group, result->note);
    } else if (target.device) {
        co_await controller->sendImage(*target.device, result->file, result->note);
    }
}

// --- Screen capture --------------------------------------------------------------------

QCoro::Task<void> TransferDashboard::_sendScreenshot() {
    QPointer<TransferDashboard> self(this);
    return _runFileAction([self](SendTarget target) -> QCoro::Task<void> {
        try {
            const QString file = co_await self->_captureScreen();
            if (self) {
                const QString title = self->strings().sendScreenshot();
                co_await self->_annotateAndSendImage(target, file, title);
            }
        } catch (const ScreenshotCancelled &) {
            // The user cancelled, or there was no picture: nothing to say.
        }
    });
}

QCoro::Task<QString> TransferDashboard::_captureScreen() {
    // Read before the wait: the dashboard may be gone when the capture ends.
    const QString failedText = strings().screenshotFailed();
    const std::shared_ptr<ScreenCapturer> capturer = m_services.screenCapturer;
    const QString path = newTemporaryFilePath(QStringLiteral("tavvel_screenshot_"), QStringLiteral("screen-"),
                                              QStringLiteral(".png"));
    ScreenCaptureResult result = ScreenCaptureResult::failed;
    try {
        result = co_await capturer->capture(path);
        if (result == ScreenCaptureResult::captured) {
            co_return _validatedScreenshot(path);
        }
    } catch (...) {
        removeUnusedTemporaryFolder(path);
        throw;
    }
    removeUnusedTemporaryFolder(path);
    if (result == ScreenCaptureResult::failed) {
        throw TavvelError(failedText);
    }
    throw ScreenshotCancelled{};
}

QString TransferDashboard::_validatedScreenshot(const QString &path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() == 0) {
        throw ScreenshotCancelled{};
    }
    return path;
}

// --- Voice messages --------------------------------------------------------------------

void TransferDashboard::startVoiceRecording() { _startVoiceRecording(); }
void TransferDashboard::stopVoiceRecordingAndSend() { _stopVoiceRecordingAndSend(); }
void TransferDashboard::cancelVoiceRecording() { _cancelVoiceRecording(); }

QCoro::Task<void> TransferDashboard::_startVoiceRecording() {
    if (!hasConversation() || _sendingFile || _recording || m_voiceStarting) {
        co_return;
    }
    m_voiceStarting = true;
    m_voiceReleaseWhileStarting = VoiceRelease::none;
    QPointer<TransferDashboard> self(this);
    const std::shared_ptr<AudioRecorder> recorder = _recorder;
    bool permitted = false;
    bool started = false;
    QString path;
    std::optional<QString> failure;
    try {
        permitted = co_await recorder->hasPermission();
        if (permitted) {
            path = newTemporaryFilePath(QStringLiteral("tavvel_voice_"), QStringLiteral("voice-"),
                                        QStringLiteral(".m4a"));
            QCoro::Task<void> starting = recorder->start(voiceRecordingSettings(), path);
            co_await std::move(starting);
            started = true;
        }
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self) {
        if (started) {
            co_await discardRecording(recorder, path);
        }
        co_return;
    }
    m_voiceStarting = false;
    if (!permitted && !failure) {
        failure = strings().microphonePermissionDenied();
    }
    if (failure) {
        _fileError = failure;
        _rebuild();
        co_return;
    }
    // Let go of before it even ran: the press was too short to be a message.
    const VoiceRelease release = std::exchange(m_voiceReleaseWhileStarting, VoiceRelease::none);
    if (release != VoiceRelease::none) {
        if (release == VoiceRelease::send) {
            _showSnackBar(strings().voiceTooShort());
        }
        co_await discardRecording(recorder, path);
        co_return;
    }
    _recording = true;
    _recordingStartedAt = DateTime::now();
    _recordingPath = path;
    _fileError.reset();
    _rebuild();
}

QCoro::Task<void> TransferDashboard::_stopVoiceRecordingAndSend() {
    if (!_recording) {
        if (m_voiceStarting) {
            m_voiceReleaseWhileStarting = VoiceRelease::send;
        }
        co_return;
    }
    const DateTime startedAt = _recordingStartedAt.value_or(DateTime::now());
    const std::optional<QString> rememberedPath = _recordingPath;
    _recording = false;
    _recordingStartedAt.reset();
    _recordingPath.reset();
    _rebuild();

    QPointer<TransferDashboard> self(this);
    const std::shared_ptr<AudioRecorder> recorder = _recorder;
    std::optional<QString> failure;
    try {
        std::optional<QString> file = co_await recorder->stop();
        if (!file) {
            file = rememberedPath;
        }
        if (file && self) {
            const qint64 length = DateTime::now().microsecondsSinceEpoch() - startedAt.microsecondsSinceEpoch();
            if (length < kShortestVoiceMicroseconds) {
                self->_showSnackBar(self->strings().voiceTooShort());
                if (QFileInfo(*file).isFile()) {
                    QFile::remove(*file);
                }
                removeUnusedTemporaryFolder(*file);
            } else {
                co_await self->_sendRecordedAudio(*file);
            }
        }
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (failure && self) {
        _fileError = failure;
        _rebuild();
    }
}

QCoro::Task<void> TransferDashboard::_sendRecordedAudio(QString file) {
    TransferAppController *controller = &m_controller;
    return _runFileAction([controller, file](SendTarget target) -> QCoro::Task<void> {
        if (target.group) {
            co_await controller->sendGroupAudio(file, *target.group);
        } else {
            co_await controller->sendAudio(*target.device, file);
        }
    });
}

QCoro::Task<void> TransferDashboard::_cancelVoiceRecording() {
    if (!_recording) {
        if (m_voiceStarting) {
            m_voiceReleaseWhileStarting = VoiceRelease::discard;
        }
        co_return;
    }
    const QString path = _recordingPath.value_or(QString());
    _recording = false;
    _recordingStartedAt.reset();
    _recordingPath.reset();
    _rebuild();
    co_await discardRecording(_recorder, path);
}

}  // namespace tavvel
