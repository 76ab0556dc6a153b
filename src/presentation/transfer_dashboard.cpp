/*
 * Holds the state behind the transfer screen and carries data between the controller and QML. A
 * controller notification asks for a delayed redraw; _rebuild then reads the controller, corrects
 * the selection, counts unread items, fills the list models and ends in _announce, which emits the
 * signals of those property groups whose values changed. User actions change the state or call the
 * controller, and many of them rebuild at once. Longer work such as connecting runs through
 * _runBusyAction, and guarded pointers cover the dashboard being destroyed while it waits.
 * attachToEngine must run before QML asks create for the singleton.
 */
#include "presentation/transfer_dashboard.h"

#include "application/transfer_app_controller.h"
#include "domain/errors.h"
#include "presentation/folder_batches.h"
#include "presentation/transfer_dashboard_parts.h"
#include "presentation/ui_log.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

namespace tavvel {

using namespace dashboard_parts;

namespace {

// The dynamic property under which attachToEngine stores the dashboard and create looks it up.
constexpr char kEngineProperty[] = "tavvelDashboard";

// One filter for messages and transfers; it works for any item type with a deviceId and an
// optional groupId. When both a group and a device are given, the group decides.
template <typename Item>
QList<Item> visibleItems(const QList<Item> &list, const std::optional<RemoteDevice> &device,
                         const std::optional<GroupConversation> &group) {
    // With no conversation open, nothing is filtered out.
    if (!group && !device) {
        return list;
    }
    QList<Item> result;
    for (const Item &item : list) {
        // For a group, an item without a groupId is matched by its deviceId instead. With group
        // "g1" open, groupId "g1" is kept, groupId "g2" is dropped, and an item with no groupId
        // but deviceId "g1" is kept. For a device, items that carry a groupId are left out, so
        // what that device sent to a group does not show up in the direct conversation.
        const bool keep =
            group ? item.groupId.value_or(item.deviceId) == group->id : !item.groupId && item.deviceId == device->id;
        if (keep) {
            result.append(item);
        }
    }
    return result;
}

// The properties of one concern, as the values its notify signal announces.
struct Concern {
    // The signal is held as a member pointer and the values as a plain function, so _announce can
    // treat the whole table in one loop.
    void (TransferDashboard::*changed)();
    QVariantList (*values)(const TransferDashboard &);
};

// A property announced by one of these signals needs its value in the matching row, otherwise
// _announce does not notice when it changes. A row's position is also its index in m_announced and
// sets the order in which signals go out.
const Concern kConcerns[] = {
    {&TransferDashboard::languageChanged, [](const TransferDashboard &d) { return QVariantList{d.languageName()}; }},
    {&TransferDashboard::localStateChanged,
     [](const TransferDashboard &d) {
         // Some of these are translated texts, such as the fallbacks of displayName and
         // addressLine, so a change of language can make this row differ although the controller's
         // state is the same.
         return QVariantList{d.isOnline(),         d.isStarting(),        d.statusText(),  d.historyWarning(),
                             d.historySaveError(), d.localEndpointText(), d.displayName(), d.avatarEmoji(),
                             d.addressLine(),      d.addressDetails()};
     }},
    {&TransferDashboard::countsChanged,
     [](const TransferDashboard &d) {
         return QVariantList{d.canCreateGroup(), d.transferCount(), d.unreadCount(), d.hasPendingDecisions()};
     }},
    {&TransferDashboard::selectionChanged,
     [](const TransferDashboard &d) {
         return QVariantList{d.selectedDeviceValue(), d.selectedGroupValue(), d.conversationName()};
     }},
    {&TransferDashboard::keysChanged,
     [](const TransferDashboard &d) {
         // The device keys and the blocked reason depend on the selected device as well as on the
         // controller, so a new selection can trigger this signal too.
         return QVariantList{d.selectedDeviceKeysValue(), d.ownFingerprint(), d.encryptedOnly(), d.sendBlockedReason()};
     }},
    {&TransferDashboard::mobileTabChanged, [](const TransferDashboard &d) { return QVariantList{d.mobileTab()}; }},
    {&TransferDashboard::layoutChanged,
     [](const TransferDashboard &d) {
         return QVariantList{d.windowWidth(), d.bodyWidth(), d.offerAddressActions()};
     }},
    {&TransferDashboard::messageKindChanged,
     [](const TransferDashboard &d) { return QVariantList{d.messageKindName()}; }},
    {&TransferDashboard::busyChanged,
     [](const TransferDashboard &d) {
         return QVariantList{d.sendingMessage(), d.sendingFile(), d.recording(), d.connecting(), d.dragging()};
     }},
    {&TransferDashboard::errorsChanged,
     [](const TransferDashboard &d) {
         return QVariantList{d.messageError(), d.fileError(), d.manualConnectError()};
     }},
};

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
    // Held apart from m_services because the destructor and the recording state work with these
    // members directly.
    _recorder = m_services.recorder;
    _imagePicker = m_services.imagePicker;
    QPointer<TransferDashboard> self(this);
    // The listener asks for a redraw instead of rebuilding directly, so a burst of notifications
    // does not refill the models each time. It captures a guarded pointer, which makes a call that
    // arrives after the dashboard's end do nothing.
    m_listenerId = m_controller.addListener([self] {
        if (self) {
            self->m_controllerRedraw.request();
        }
    });
    // The loaded history is read already; only what arrives after it counts as unread.
    connect(&m_controller, &TransferAppController::historyLoadEnded, this,
            [this] { _noteIncoming(false, {}, _shownTransfers()); });
    // Fills the models and the announced values before anybody can read them.
    _rebuild();
}

// Tasks that are still waiting notice the end through their own guarded pointers, so they are not
// stopped here.
TransferDashboard::~TransferDashboard() {
    // m_controller is a reference and cannot tell whether its object still exists, so the separate
    // pointer is asked before the listener is removed.
    if (m_controllerAlive) {
        m_controller.removeListener(m_listenerId);
    }
    // A recording that runs or is just starting has nobody left to finish it, so it is thrown
    // away. The path may not be set yet, in which case an empty one is passed.
    if (_recording || m_voiceStarting) {
        discardRecording(_recorder, _recordingPath.value_or(QString()));
    }
}

// The factory QML calls for the singleton. It hands out the existing dashboard and does not
// construct one.
TransferDashboard *TransferDashboard::create(QQmlEngine *qmlEngine, QJSEngine *) {
    // A property that was never set gives an invalid QVariant, which turns into a null pointer
    // here, so a forgotten attachToEngine ends in the warning below.
    auto *dashboard = qobject_cast<TransferDashboard *>(qmlEngine->property(kEngineProperty).value<QObject *>());
    if (!dashboard) {
        qCWarning(lcUi, "TransferDashboard: no dashboard was attached to this QML engine");
        return nullptr;
    }
    // Without this the engine would take ownership of the object the factory returns and delete
    // it, although C++ code created it and still uses it.
    QJSEngine::setObjectOwnership(dashboard, QJSEngine::CppOwnership);
    return dashboard;
}

void TransferDashboard::attachToEngine(QQmlEngine &engine, TransferDashboard *dashboard) {
    // Stored as QObject*, the same type that create reads back. Passing a null dashboard clears
    // the entry.
    engine.setProperty(kEngineProperty, QVariant::fromValue<QObject *>(dashboard));
    if (dashboard) {
        // Remembered so that _dialogContext can look for the window among this engine's root
        // objects.
        dashboard->m_engine = &engine;
    }
}

// Finds an item in the window that a dialog or chooser should belong to, preferring the window
// loaded by the attached engine.
QQuickItem *TransferDashboard::_dialogContext() const {
    // The engine may be missing or of a plainer type without root objects; the cast then gives
    // null and the search goes on below.
    if (auto *appEngine = qobject_cast<QQmlApplicationEngine *>(m_engine.data())) {
        for (QObject *root : appEngine->rootObjects()) {
            if (auto *window = qobject_cast<QQuickWindow *>(root)) {
                return window->contentItem();
            }
        }
    }
    // Shown some other way: the application's first visible Qt Quick window.
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        // The application can have top-level windows that are not Qt Quick windows, and those have
        // no content item to return.
        auto *quickWindow = qobject_cast<QQuickWindow *>(window);
        if (quickWindow && quickWindow->isVisible()) {
            return quickWindow->contentItem();
        }
    }
    // No suitable window is a possible outcome, so users of this method have to handle null.
    return nullptr;
}

// --- Rebuild ---------------------------------------------------------------------------

void TransferDashboard::_rebuild() {
    // The order of the steps below matters: the selection is corrected first because the unread
    // counts and the filtered lists depend on it, and the property signals go out last, when all
    // models already match.
    m_controllerRedraw.cancel();  // whatever change was waiting is shown now
    const QList<RemoteDevice> devices = m_controller.devices();
    const QList<GroupConversation> groups = m_controller.groups();

    // The selected device keeps the record it was selected with while its id is listed.
    if (_selectedDevice && std::none_of(devices.begin(), devices.end(),
                                        [&](const RemoteDevice &d) { return d.id == _selectedDevice->id; })) {
        // With the selection gone, and no group open, the filters further down show the items of
        // all conversations again.
        _selectedDevice.reset();
    }
    // The selected group follows its latest record, so new members and names show at once.
    if (_selectedGroup) {
        const auto found = std::find_if(groups.begin(), groups.end(),
                                        [&](const GroupConversation &g) { return g.id == _selectedGroup->id; });
        // A group that is no longer listed closes; otherwise the copy is replaced by the current
        // record.
        _selectedGroup = found == groups.end() ? std::nullopt : std::optional(*found);
    }

    // Send errors speak of the conversation they happened in: another one, or none after the
    // device went away, starts without them.
    const QString target = _selectedGroup ? _selectedGroup->id : _selectedDevice ? _selectedDevice->id : QString();
    // A redraw of the same conversation keeps its errors: going from "a" to "b" clears them, while
    // "a" followed by "a" does not.
    if (target != m_errorsTarget) {
        m_errorsTarget = target;
        _messageError.reset();
        _fileError.reset();
    }

    // Folded once and used three times below, so the unread counts, the conversation's list and
    // the full list agree on what one row is.
    const QList<FileTransferTask> transfers = _shownTransfers();
    // Has to run before the badges are handed to the models, because it is what updates m_badges.
    _noteIncoming(m_countingUnread, target, transfers);

    QHash<QString, DeviceKeyState> keyStates;
    keyStates.reserve(devices.size());
    for (const RemoteDevice &device : devices) {
        keyStates.insert(device.id, m_controller.deviceKeyState(device.id));
    }
    // Key states and badges are handed over before the rows they belong to, so that new rows do
    // not first appear with old ones.
    m_devices->setKeyStates(std::move(keyStates));
    m_devices->setBadges(m_badges);
    m_devices->setItems(deviceListOrder(devices));
    m_devices->setSelectedId(_selectedDevice ? _selectedDevice->id : QString());
    m_groups->setBadges(m_badges);
    m_groups->setItems(groups);
    m_groups->setSelectedId(_selectedGroup ? _selectedGroup->id : QString());
    m_messages->setItems(_visibleMessages(m_controller.messages()));
    // The same rows go to two models: here limited to the open conversation, on the next line
    // complete.
    m_transfers->setItems(_visibleTransfers(transfers));
    m_allTransfers->setItems(transfers);
    // Tells listeners that the models are filled; the signals for single properties follow from
    // _announce.
    Q_EMIT rebuilt();
    _announce();
}

// The callback builds the folder row's title in the current language, so a change of language
// needs a rebuild before these titles change.
QList<FileTransferTask> TransferDashboard::_shownTransfers() const {
    // A folder received whole is one row; its files are not listed one by one. It is one new
    // thing too, so the unread counts take these rows as well.
    return foldReceivedFolders(
        m_controller.transfers(), m_controller.receiveFolder(),
        [strings = strings()](const QString &name, int files) { return strings.receivedFolder(name, files); });
}

// Adds to the unread count for each incoming item that the previous call did not see. With "m1"
// noted, "a" open and a new message 2 in "b", unread["b"] becomes 1; the next call finds "m2"
// noted and leaves it at 1. With `count` false the items are noted without being counted, which is
// how the loaded history becomes the starting point.
void TransferDashboard::_noteIncoming(bool count, const QString &open, const QList<FileTransferTask> &transfers) {
    const QList<IncomingMessage> messages = m_controller.messages();
    // Only ids still listed are kept, so the set stays as small as the history.
    QSet<QString> noted;
    noted.reserve(messages.size() + transfers.size());
    const auto note = [&](const QString &id, const QString &conversation) {
        // The id is noted even when it is not counted, so an item read in the open conversation
        // does not turn unread after the user leaves it.
        noted.insert(id);
        if (count && conversation != open && !m_noted.contains(id)) {
            // The index operator creates a missing entry with 0, so the first unread item gives 1.
            ++m_badges.unread[conversation];
        }
    };
    for (const IncomingMessage &message : messages) {
        if (!message.isOutbound) {
            // The prefixes keep two kinds of id apart in one set: message "7" is noted as "m7" and
            // transfer "7" as "t7", so neither hides the other.
            note(u'm' + message.id, message.groupId.value_or(message.deviceId));
        }
    }
    // Pending decisions are collected anew on every call because they vanish once decided, while
    // unread counts grow from call to call.
    m_badges.pending.clear();
    for (const FileTransferTask &task : transfers) {
        if (task.direction != FileTransferDirection::receive) {
            continue;
        }
        const QString conversation = task.groupId.value_or(task.deviceId);
        note(u't' + task.id, conversation);
        // Unlike the unread count, this mark is also set for the open conversation, as a decision
        // stays due while the user looks at it.
        if (task.status == FileTransferStatus::awaitingDecision) {
            m_badges.pending.insert(conversation);
        }
    }
    // Replaced after both loops, since the lambda compares with the ids of the previous call until
    // then.
    m_noted = std::move(noted);
    // Opening a conversation counts as reading it, so its number goes away here.
    m_badges.unread.remove(open);
    // Counting begins with the call after this one. The pass that finds the history loaded still
    // notes everything silently, whether it came from historyLoadEnded or from an ordinary
    // rebuild.
    if (!count && m_controller.historyLoadHasEnded()) {
        m_countingUnread = true;
    }
}

// The sum over all conversations: 2 unread in one and 3 in another give 5.
int TransferDashboard::unreadCount() const {
    int total = 0;
    for (const int unread : m_badges.unread) {
        total += unread;
    }
    return total;
}

// On the first call the stored lists are empty, so every concern differs and is announced.
void TransferDashboard::_announce() {
    // Every concern is compared before any signal goes out: a slot may change the state again.
    m_announced.resize(std::size(kConcerns));
    std::vector<void (TransferDashboard::*)()> changed;
    for (std::size_t i = 0; i < std::size(kConcerns); ++i) {
        QVariantList values = kConcerns[i].values(*this);
        if (values != m_announced[i]) {
            // Stored before the signals go out, so a slot that leads back into this method does
            // not have the same change announced a second time.
            m_announced[i] = std::move(values);
            changed.push_back(kConcerns[i].changed);
        }
    }
    // A slot may delete the dashboard, so the guard is asked before each signal is emitted through
    // `this`.
    QPointer<TransferDashboard> self(this);
    for (const auto signal : changed) {
        if (!self) {
            return;
        }
        (this->*signal)();
    }
}

// Filters by the current selection, so _rebuild must have corrected the selection before it calls
// this.
QList<IncomingMessage> TransferDashboard::_visibleMessages(const QList<IncomingMessage> &list) const {
    return visibleItems(list, _selectedDevice, _selectedGroup);
}

QList<FileTransferTask> TransferDashboard::_visibleTransfers(const QList<FileTransferTask> &list) const {
    return visibleItems(list, _selectedDevice, _selectedGroup);
}

// --- Values read from the controller ---------------------------------------------------

bool TransferDashboard::isOnline() const { return m_controller.isOnline(); }
bool TransferDashboard::isStarting() const { return m_controller.isStarting(); }
// An absent status becomes an empty string, as QML reads a plain QString.
QString TransferDashboard::statusText() const { return m_controller.status().value_or(QString()); }

QString TransferDashboard::historyWarning() const { return m_controller.historyWarning(); }

QString TransferDashboard::historySaveError() const { return m_controller.historySaveError(); }

void TransferDashboard::dismissHistoryWarning() { m_controller.dismissHistoryWarning(); }
QString TransferDashboard::localEndpointText() const { return m_controller.localEndpoint().value_or(QString()); }

// Until the identity is known the name is a translated starting text, so this must not be taken as
// proof that an identity exists.
QString TransferDashboard::displayName() const {
    const auto identity = m_controller.identity();
    return identity ? identity->name : strings().starting();
}

QString TransferDashboard::avatarEmoji() const {
    const auto identity = m_controller.identity();
    return identity ? identity->avatarEmoji : kDefaultAvatarEmoji;
}

namespace {
// How the controller's status begins when the local service could not start.
const QString kStartupFailed = QStringLiteral("Startup failed: ");
}  // namespace

// The endpoint wins over any status, a status wins over the preparing text, and a startup failure
// is reworded for the user.
QString TransferDashboard::addressLine() const {
    if (const auto endpoint = m_controller.localEndpoint()) {
        return *endpoint;
    }
    if (const auto status = m_controller.status()) {
        // The prefix has to match the controller's status text exactly. It is 16 characters long,
        // so mid(16) leaves the bare reason, which plainError turns into the shown wording.
        if (status->startsWith(kStartupFailed)) {
            return strings().startupFailed(strings().plainError(status->mid(kStartupFailed.size())));
        }
        return *status;
    }
    return strings().preparingLocalAddress();
}

// Gives the untouched status in just the case where addressLine shows a reworded one, so the exact
// wording stays available; otherwise it is empty.
QString TransferDashboard::addressDetails() const {
    const auto status = m_controller.status();
    return !m_controller.localEndpoint() && status && status->startsWith(kStartupFailed) ? *status : QString();
}

// --- Screen state ----------------------------------------------------------------------

void TransferDashboard::setLanguage(TransferLanguage language) {
    if (_language == language) {
        return;
    }
    _language = language;
    // A rebuild and not just an announcement, because the titles of folded folders inside the
    // models are translated too.
    _rebuild();
}

void TransferDashboard::setLanguageName(const QString &name) {
    // Any name other than "chinese" selects English, an empty or unknown one included.
    setLanguage(name == u"chinese" ? TransferLanguage::chinese : TransferLanguage::english);
}

// Compares exact lower-case names, so "Android" would get the general icon like any unknown
// platform.
QString TransferDashboard::_platformIcon(const QString &platform) {
    if (platform == u"android")
        return QStringLiteral("android");
    if (platform == u"ios")
        return QStringLiteral("phone_iphone");
    if (platform == u"macos")
        return QStringLiteral("laptop_mac");
    if (platform == u"windows")
        return QStringLiteral("desktop_windows");
    return QStringLiteral("devices_other");
}

// Without a selected device the value is an invalid QVariant, which QML sees as undefined.
// Otherwise it is a snapshot, and _announce compares these maps to find changes.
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

QVariant TransferDashboard::selectedDeviceKeysValue() const {
    if (!_selectedDevice) {
        return {};
    }
    // Asked of the controller on every call, because the selected record itself carries no key
    // state.
    const DeviceKeyState state = m_controller.deviceKeyState(_selectedDevice->id);
    const QString security = deviceSecurity(state);
    const TransferStrings texts = strings();
    const QString fingerprint = state.fingerprint();
    const QString safetyNumber = state.safetyNumber();
    // A non-empty fingerprint is what counts as a pinned key below. For example, an encrypted
    // device with a pinned key, a safety number and keyChanged set still shows the number, but
    // canMarkVerified is false.
    const bool pinned = !fingerprint.isEmpty();
    return QVariantMap{{QStringLiteral("security"), security},
                       {QStringLiteral("securityLabel"), texts.securityLabel(security)},
                       {QStringLiteral("securityHint"), texts.securityHint(security)},
                       {QStringLiteral("encrypted"), state.encrypted},
                       {QStringLiteral("verified"), state.verified},
                       {QStringLiteral("verifiedByUser"), state.verifiedByUser},
                       {QStringLiteral("trusted"), state.trusted},
                       {QStringLiteral("autoAcceptOffers"), state.autoAcceptOffers},
                       {QStringLiteral("keyChanged"), state.keyChanged},
                       {QStringLiteral("fingerprint"), fingerprint},
                       {QStringLiteral("pendingFingerprint"), state.pendingFingerprint()},
                       {QStringLiteral("safetyNumber"), safetyNumber},
                       // The controller takes these only for a pinned key, and auto-acceptance
                       // only from a trusted device that proved it. Comparing numbers proves
                       // nothing about a plain device: no connection to it is bound to its key.
                       {QStringLiteral("canTrust"), pinned},
                       {QStringLiteral("canAutoAccept"), pinned && state.trusted && state.verified},
                       {QStringLiteral("showSafetyNumber"), state.encrypted && !safetyNumber.isEmpty()},
                       {QStringLiteral("canMarkVerified"), pinned && state.encrypted && !state.keyChanged &&
                                                               !state.verifiedByUser && !safetyNumber.isEmpty()}};
}

QString TransferDashboard::ownFingerprint() const { return m_controller.keyFingerprint(); }

bool TransferDashboard::encryptedOnly() const { return m_controller.encryptedOnly(); }

void TransferDashboard::setEncryptedOnly(bool encryptedOnly) {
    m_controller.setEncryptedOnly(encryptedOnly);
    // The choice can change values in the keys row, so they are compared at once without waiting
    // for a controller notification.
    _rebuild();
}

// Reads one setting through a pointer to its getter. Where no desktop settings were supplied every
// setting reads as false.
bool TransferDashboard::_desktopSetting(bool (DesktopSettings::*read)() const) const {
    return m_services.desktopSettings && (*m_services.desktopSettings.*read)();
}

// The setter returns false when the value could not be saved, and the user is told. Without
// desktop settings nothing is written and no message appears.
void TransferDashboard::_setDesktopSetting(bool (DesktopSettings::*write)(bool), bool enabled) {
    if (m_services.desktopSettings && !(*m_services.desktopSettings.*write)(enabled)) {
        _showSnackBar(strings().settingNotSaved());
    }
    // Sent after a failure as well, so QML reads the value again and a switch does not keep
    // showing a choice that was not stored.
    Q_EMIT desktopSettingsChanged();
}

bool TransferDashboard::trayAvailable() const { return _desktopSetting(&DesktopSettings::trayAvailable); }
bool TransferDashboard::closeToTray() const { return _desktopSetting(&DesktopSettings::closeToTray); }
void TransferDashboard::setCloseToTray(bool enabled) { _setDesktopSetting(&DesktopSettings::setCloseToTray, enabled); }
bool TransferDashboard::notificationsEnabled() const { return _desktopSetting(&DesktopSettings::notificationsEnabled); }
void TransferDashboard::setNotificationsEnabled(bool enabled) {
    _setDesktopSetting(&DesktopSettings::setNotificationsEnabled, enabled);
}
bool TransferDashboard::startAtLogin() const { return _desktopSetting(&DesktopSettings::startAtLogin); }
void TransferDashboard::setStartAtLogin(bool enabled) {
    _setDesktopSetting(&DesktopSettings::setStartAtLogin, enabled);
}

// An empty text means that nothing blocks sending. A group conversation has no selected device, so
// a changed key of one member is not reported here.
QString TransferDashboard::sendBlockedReason() const {
    if (_selectedDevice && m_controller.deviceKeyState(_selectedDevice->id).keyChanged) {
        return strings().keyChangedSendBlocked();
    }
    return QString();
}

QVariant TransferDashboard::selectedGroupValue() const {
    if (!_selectedGroup) {
        return {};
    }
    return QVariantMap{{QStringLiteral("id"), _selectedGroup->id},
                       {QStringLiteral("name"), _selectedGroup->name},
                       {QStringLiteral("memberCount"), _selectedGroup->memberCount()}};
}

// The group is asked first, in the same order of precedence that the list filters use.
QString TransferDashboard::conversationName() const {
    if (_selectedGroup) {
        return _selectedGroup->name;
    }
    return _selectedDevice ? _selectedDevice->name : QString();
}

void TransferDashboard::setMobileTab(int tab) {
    // Limited to 0..2 before the cast, so the enum does not receive a number without a tab: -1
    // becomes 0 and 5 becomes 2.
    const auto value = MobileTab(std::clamp(tab, 0, 2));
    if (value == _mobileTab) {
        return;
    }
    _mobileTab = value;
    _rebuild();
}

void TransferDashboard::setWindowWidth(qreal width) {
    // Layout widths can differ by tiny rounding errors; the fuzzy comparison keeps those from
    // causing announcements.
    if (qFuzzyCompare(width, m_windowWidth)) {
        return;
    }
    m_windowWidth = width;
    // No list model depends on the width, so comparing the properties is enough and a full rebuild
    // during resizing is avoided.
    _announce();
}

void TransferDashboard::setBodyWidth(qreal width) {
    if (qFuzzyCompare(width, m_bodyWidth)) {
        return;
    }
    m_bodyWidth = width;
    _announce();
}

void TransferDashboard::setMessageKindName(const QString &kind) {
    const MessageKind value = parseMessageKind(kind);
    if (value == _messageKind) {
        return;
    }
    _messageKind = value;
    _rebuild();
}

// This text has its own signal and is not in the table of concerns, so typing does not rebuild the
// lists. The equality check also ends the loop when a text field and this property update each
// other.
void TransferDashboard::setMessageText(const QString &text) {
    if (text == m_messageText) {
        return;
    }
    m_messageText = text;
    Q_EMIT messageTextChanged();
}

void TransferDashboard::setManualEndpointText(const QString &text) {
    if (text == m_manualEndpointText) {
        return;
    }
    m_manualEndpointText = text;
    Q_EMIT manualEndpointTextChanged();
}

// --- Selection -------------------------------------------------------------------------
// A selection picks from the newest lists, not from the ones still on screen: a redraw that
// waits for its interval is done first.

void TransferDashboard::selectDevice(const QString &deviceId) {
    // Has to come before the items are read, as a pending rebuild would replace the list being
    // searched.
    m_controllerRedraw.flush();
    const auto &items = m_devices->items();
    const auto found =
        std::find_if(items.begin(), items.end(), [&](const RemoteDevice &d) { return d.id == deviceId; });
    // The id may have disappeared with that redraw; the present conversation then stays open.
    if (found == items.end()) {
        return;
    }
    _mobileTab = MobileTab::Conversations;
    // Copied out of the model's list, because _rebuild replaces the items and `found` would then
    // point to old data.
    _selectedDevice = *found;
    // Device and group exclude each other, so choosing one clears the other.
    _selectedGroup.reset();
    // Needed for choosing the same device again: the target does not change then, and _rebuild
    // would keep the old error.
    _messageError.reset();
    _rebuild();
}

void TransferDashboard::selectGroup(const QString &groupId) {
    // The same steps as in selectDevice, with the two roles exchanged.
    m_controllerRedraw.flush();
    const auto &items = m_groups->items();
    const auto found =
        std::find_if(items.begin(), items.end(), [&](const GroupConversation &g) { return g.id == groupId; });
    if (found == items.end()) {
        return;
    }
    _mobileTab = MobileTab::Conversations;
    _selectedDevice.reset();
    _selectedGroup = *found;
    _messageError.reset();
    _rebuild();
}

void TransferDashboard::leaveConversation() {
    _selectedDevice.reset();
    _selectedGroup.reset();
    _messageError.reset();
    // Both errors are cleared here directly, without relying on the target comparison in _rebuild.
    _fileError.reset();
    _rebuild();
}

// --- Controller operations -------------------------------------------------------------

void TransferDashboard::refreshNearbyDevices() {
    // A refresh asked for during startup is dropped, not postponed.
    if (m_controller.isStarting()) {
        return;
    }
    m_controller.refreshNearbyDevices();  // runs on; its progress arrives as notifications
}

void TransferDashboard::acceptTransfer(const QString &transferId) { m_controller.acceptTransfer(transferId); }
void TransferDashboard::deleteGroup(const QString &groupId) {
    // The message appears when the controller reports success. If the deleted group was open, the
    // next rebuild finds it unlisted and closes it.
    if (m_controller.deleteGroup(groupId)) {
        _showSnackBar(strings().groupDeleted());
    }
}
// Every key decision goes to the controller first and passes its answer to _decideOnKey, so they
// all share the same follow-up.
void TransferDashboard::acceptNewKey(const QString &deviceId) { _decideOnKey(m_controller.acceptNewKey(deviceId)); }
void TransferDashboard::blockNewKey(const QString &deviceId) { _decideOnKey(m_controller.blockNewKey(deviceId)); }
void TransferDashboard::setDeviceTrusted(const QString &deviceId, bool trusted) {
    _decideOnKey(m_controller.setDeviceTrusted(deviceId, trusted));
}
void TransferDashboard::setAutoAcceptOffers(const QString &deviceId, bool autoAccept) {
    _decideOnKey(m_controller.setAutoAcceptOffers(deviceId, autoAccept));
}
void TransferDashboard::markKeyVerified(const QString &deviceId) {
    _decideOnKey(m_controller.markKeyVerified(deviceId));
}

// `decided` is the controller's answer. After a refusal the message error stays, while the rebuild
// takes place in both cases.
void TransferDashboard::_decideOnKey(bool decided) {
    if (decided) {
        _messageError.reset();  // a send refused for the old state says nothing now
    }
    _rebuild();
}

void TransferDashboard::rejectTransfer(const QString &transferId) { m_controller.rejectTransfer(transferId); }
void TransferDashboard::updateMessageImageNote(const QString &messageId, const QString &note) {
    // The controller takes the note first and the id second, the reverse of this method. Both are
    // strings, so the compiler would not notice a swap.
    m_controller.updateMessageImageNote(note, messageId);
}

// --- Actions ---------------------------------------------------------------------------

void TransferDashboard::copyLocalEndpoint() {
    const QString endpoint = localEndpointText();
    // The endpoint text is empty while no local address is known, and copying that would wipe the
    // user's clipboard.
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

// --- The frame of every action ---------------------------------------------------------

QCoro::Task<void> TransferDashboard::_runBusyAction(bool TransferDashboard::*busy,
                                                    std::optional<QString> TransferDashboard::*error,
                                                    std::function<QCoro::Task<void>()> body,
                                                    std::function<QString(const std::exception &)> describe) {
    // A second call during a running action returns without touching its flag or its error. The
    // flag is raised before the first wait, so two quick clicks cannot both get through.
    if (this->*busy) {
        co_return;
    }
    this->*busy = true;
    (this->*error).reset();
    // Shows the busy state and removes the old error before the work begins.
    _rebuild();
    // From here on the dashboard may be destroyed during the wait, so its members must not be used
    // until `self` has been checked.
    QPointer<TransferDashboard> self(this);
    std::optional<QString> failure;
    try {
        // `body` is a parameter and stays in this coroutine's frame. That keeps the lambda's
        // captures alive until its own coroutine has ended, which a temporary lambda would not do.
        QCoro::Task<void> running = body();
        co_await std::move(running);
    } catch (const std::exception &caught) {
        // Peers that fail the key checks are told of in the screen's language.
        const std::optional<QString> security = self ? _peerSecurityErrorText(caught) : std::nullopt;
        // A given `describe` has the whole say, even if it returns an empty text. Without one, a
        // key check failure gets its translated text and any other error the general one.
        failure = describe ? describe(caught) : security.value_or(errorText(caught));
    }
    // The action ended after the dashboard did, so there is no state left to update.
    if (!self) {
        co_return;
    }
    if (failure) {
        this->*error = failure;
    }
    // Reached after success and after a caught error alike, so the next action can start; the
    // rebuild then shows flag and error together.
    this->*busy = false;
    _rebuild();
}

// --- Manual connection -----------------------------------------------------------------

void TransferDashboard::connectManually() { _connectManually(); }

QCoro::Task<void> TransferDashboard::_connectManually() { return _connectToEndpoint(m_manualEndpointText); }

// The text is taken by value because the input field may change or be cleared while the connection
// attempt waits.
QCoro::Task<void> TransferDashboard::_connectToEndpoint(QString text) {
    QPointer<TransferDashboard> self(this);
    // A separate pointer lets the lambda reach the controller without going through the dashboard.
    TransferAppController *controller = &m_controller;
    const std::chrono::milliseconds limit = m_manualConnectLimit;
    QCoro::Task<void> connecting = _runBusyAction(
        &TransferDashboard::_connecting, &TransferDashboard::_manualConnectError,
        [self, controller, text, limit]() -> QCoro::Task<void> {
            // Created inside the body, which an ignored second call does not reach, so that call
            // cannot replace the cancel signal of the running attempt.
            auto cancel = std::make_shared<SettledSignal>();
            if (self) {
                self->m_manualConnectCancel = cancel;
                // Forgets an earlier cancellation; otherwise a real failure of this attempt would
                // be silenced as well.
                self->m_manualConnectCancelled = false;
            }
            // Set when the wait ends early, so an answer that comes later is dropped.
            auto abandoned = std::make_shared<bool>(false);
            // The flag is shared with the controller, which can look at it when an answer arrives
            // after the wait was given up.
            QCoro::Task<RemoteDevice> asking = controller->connectManually(text, abandoned);
            // Ends the wait on the answer, on the time limit or on the cancel signal, whichever
            // comes first.
            QCoro::Task<RemoteDevice> bounded = withinTimeLimit<RemoteDevice>(
                std::move(asking), limit,
                [abandoned] {
                    *abandoned = true;
                    // The error type does not tell a cancellation from a timeout; the description
                    // below looks at m_manualConnectCancelled for that.
                    return std::make_exception_ptr(TimeoutError(QStringLiteral("The device did not answer.")));
                },
                cancel.get());
            // An error leaves the body at this point, so the selection and the typed address below
            // stay untouched and the user can correct the address.
            const RemoteDevice device = co_await std::move(bounded);
            if (self) {
                self->_mobileTab = MobileTab::Conversations;
                // The rebuild at the end of _runBusyAction keeps this selection if the controller
                // lists the device by then, and drops it otherwise.
                self->_selectedDevice = device;
                self->_selectedGroup.reset();
                self->setManualEndpointText(QString());
            }
        },
        [self](const std::exception &error) {
            // The empty text still counts as the description, so the general wording is not used
            // in its place.
            if (!self || self->m_manualConnectCancelled) {
                return QString();  // the user ended it; nothing went wrong
            }
            return self->_manualConnectErrorText(error);
        });
    // Errors have been turned into text inside _runBusyAction, so the steps below also run after a
    // failed attempt.
    co_await std::move(connecting);
    if (self) {
        if (!_connecting) {  // a second connect that was ignored leaves the running one its cancel
            m_manualConnectCancel.reset();
        }
        // Sent after success, failure, cancellation and an ignored second call alike; listeners
        // have to read the properties to learn the outcome.
        Q_EMIT manualConnectionActionFinished();
    }
}

void TransferDashboard::cancelManualConnection() {
    if (!_connecting || !m_manualConnectCancel) {
        return;
    }
    // Set before the signal, because the waiting attempt may resume during the emit and its
    // description reads this flag.
    m_manualConnectCancelled = true;
    // The local copy keeps the signal object alive during the emit, as the attempt that ends may
    // reset the member meanwhile.
    const std::shared_ptr<SettledSignal> cancel = m_manualConnectCancel;
    Q_EMIT cancel->settled();
}

// The first match decides. Key check failures come before the address and network errors, and an
// unknown type ends in the general text.
QString TransferDashboard::_manualConnectErrorText(const std::exception &error) const {
    const TransferStrings texts = strings();
    if (const auto security = _peerSecurityErrorText(error)) {
        return *security;
    }
    if (dynamic_cast<const OwnDeviceError *>(&error)) {
        return texts.ownDeviceAddress();
    }
    if (dynamic_cast<const FormatError *>(&error)) {
        return texts.invalidEndpoint();
    }
    if (dynamic_cast<const TimeoutError *>(&error)) {
        return texts.manualConnectTimedOut();
    }
    if (dynamic_cast<const SocketError *>(&error)) {
        return texts.endpointUnreachable();
    }
    if (dynamic_cast<const HttpError *>(&error)) {
        return texts.identityReadFailed();
    }
    return texts.connectionFailed();
}

// Returns nothing for other kinds of error, so that callers can go on with their own wording.
std::optional<QString> TransferDashboard::_peerSecurityErrorText(const std::exception &error) const {
    const auto *security = dynamic_cast<const PeerSecurityError *>(&error);
    if (!security) {
        return std::nullopt;
    }
    const TransferStrings texts = strings();
    switch (security->reason()) {
    case PeerSecurityError::Reason::differentKey: return texts.peerKeyDifferent();
    case PeerSecurityError::Reason::notEncrypted: return texts.peerNotEncrypted();
    case PeerSecurityError::Reason::unusableKey: return texts.peerKeyUnusable();
    case PeerSecurityError::Reason::plainRefused: return texts.peerPlainRefused();
    }
    // Reached for a reason without a case above; the error's own text then serves, untranslated.
    return security->text();
}

void TransferDashboard::pasteManualEndpoint() {
    // Copied addresses often bring spaces or a line break along. A clipboard with nothing but such
    // characters counts as empty and leaves the typed text and its error alone.
    const QString text = m_services.clipboard->text().trimmed();
    if (!text.isEmpty()) {
        setManualEndpointText(text);
        m_manualEndpointCursor = int(text.size());
        // Requested after the text was set, since the field must hold the new text before its
        // cursor can go to the end.
        Q_EMIT manualEndpointCursorRequested(m_manualEndpointCursor);
        // The old error spoke of the address that was just replaced.
        _manualConnectError.reset();
        _rebuild();
    }
    // Sent even when nothing was pasted, so whoever waits for the action to finish is not left
    // waiting.
    Q_EMIT manualConnectionActionFinished();
}

void TransferDashboard::clearManualEndpoint() {
    setManualEndpointText(QString());
    // An empty field has the cursor at position 0; unlike after pasting, no cursor request is
    // sent.
    m_manualEndpointCursor = 0;
    _manualConnectError.reset();
    _rebuild();
    Q_EMIT manualConnectionActionFinished();
}

// --- Dialogs ---------------------------------------------------------------------------

void TransferDashboard::showManualConnectionDialog() { Q_EMIT manualConnectionDialogRequested(); }

void TransferDashboard::showLocalQr() {
    const QString endpoint = localEndpointText();
    // Without a local address there is nothing to encode, so no dialog opens.
    if (!endpoint.isEmpty()) {
        _showLocalQr(endpoint);
    }
}

QCoro::Task<void> TransferDashboard::_showLocalQr(QString endpoint) {
    // Starts with a code that works without a remote room: the controller's own payload, or else
    // the bare endpoint encoded.
    QString payload = m_controller.localConnectionPayload().value_or(ConnectionPayload::encodeEndpoint(endpoint));
    if (m_controller.canCreateRemoteRoom()) {
        QPointer<TransferDashboard> self(this);
        TransferAppController *controller = &m_controller;
        try {
            // The payload is overwritten after the room was made; if the call throws, the direct
            // code from above is still in place.
            payload = co_await controller->createRemoteConnectionPayload();
        } catch (const std::exception &error) {
            // Without a room the dialog shows the direct code; nobody needs to hear why.
            qCWarning(lcUi) << "No remote room for the connection code, the direct code serves:" << error.what();
        }
        // The check is needed after success and failure alike, because the signal below is emitted
        // through `this`.
        if (!self) {
            co_return;
        }
    }
    // The dialog receives both: the readable address, which it also copies, and the payload for
    // the code, which may lead to a remote room.
    Q_EMIT localQrRequested(endpoint, payload);
}

// The dashboard is the parent of the dialog state, so the state is deleted with it at the latest.
void TransferDashboard::showSettingsDialog() { Q_EMIT settingsDialogRequested(new SettingsDialogState(*this, this)); }

void TransferDashboard::showCreateGroupDialog() {
    // Checked again here, so a request that comes when no group can be made opens nothing.
    if (canCreateGroup()) {
        Q_EMIT createGroupDialogRequested(new CreateGroupDialogState(*this, m_devices->items(), this));
    }
}

// Shows the new group at once. The rebuild looks it up in the controller's list, so the group must
// be listed there before this is called.
void TransferDashboard::_openCreatedGroup(const GroupConversation &group) {
    _mobileTab = MobileTab::Conversations;
    _selectedGroup = group;
    _selectedDevice.reset();
    _rebuild();
}

void TransferDashboard::showFileHistoryDialog() { Q_EMIT fileHistoryDialogRequested(); }
void TransferDashboard::showAllFilesDialog() { Q_EMIT allFilesDialogRequested(); }

void TransferDashboard::chooseRecipientFor(const QStringList &files) {
    // Without files there is nothing to share, so the recipient dialog is not opened.
    if (!files.isEmpty()) {
        Q_EMIT shareFilesDialogRequested(new ShareFilesDialogState(*this, files, this));
    }
}

void TransferDashboard::showDeviceDetails() {
    // The signal carries no device; its receiver reads the selected one, so there has to be a
    // selection.
    if (_selectedDevice) {
        Q_EMIT deviceDetailsRequested();
    }
}

}  // namespace tavvel
