#pragma once
// List models over the controller's records. A rebuild hands each model the new list and the
// model changes only the rows that differ, so a progress update repaints one row and views
// keep their scroll position and delegates.

#include "application/transfer_app_controller.h"
#include "domain/file_transfer_task.h"
#include "domain/group_conversation.h"
#include "domain/incoming_message.h"
#include "domain/remote_device.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QtQml/qqmlregistration.h>

namespace tavvel {

// A list model whose rows are updated by key, so that views keep their delegates.
class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;
    int count() const { return rowCount(); }

Q_SIGNALS:
    void countChanged();

protected:
    // Makes `rows`, the rows this model shows, equal to `next` by key (`keyOf(row)`): rows whose
    // key is gone are removed, new keys inserted, moved keys moved, and a row that compares
    // unequal to its new value reports dataChanged; countChanged follows a change of size.
    template <typename Row, typename KeyOf>
    void updateRowsByKey(QList<Row> &rows, const QList<Row> &next, KeyOf keyOf);
};

template <typename Row, typename KeyOf>
void KeyedListModel::updateRowsByKey(QList<Row> &rows, const QList<Row> &next, KeyOf keyOf) {
    const qsizetype countBefore = rows.size();
    QSet<QString> nextKeys;
    nextKeys.reserve(next.size());
    for (const Row &row : next) {
        nextKeys.insert(keyOf(row));
    }
    // Rows that left, in runs from the end.
    for (qsizetype last = rows.size() - 1; last >= 0; --last) {
        if (nextKeys.contains(keyOf(rows.at(last)))) {
            continue;
        }
        qsizetype first = last;
        while (first > 0 && !nextKeys.contains(keyOf(rows.at(first - 1)))) {
            --first;
        }
        beginRemoveRows({}, int(first), int(last));
        rows.remove(first, last - first + 1);
        endRemoveRows();
        last = first;
    }
    // Then row by row: insert new keys, move keys that changed place, report changed rows.
    for (qsizetype i = 0; i < next.size(); ++i) {
        const QString key = keyOf(next.at(i));
        if (i >= rows.size() || keyOf(rows.at(i)) != key) {
            qsizetype from = -1;
            for (qsizetype j = i + 1; j < rows.size(); ++j) {
                if (keyOf(rows.at(j)) == key) {
                    from = j;
                    break;
                }
            }
            if (from < 0) {
                beginInsertRows({}, int(i), int(i));
                rows.insert(i, next.at(i));
                endInsertRows();
                continue;
            }
            beginMoveRows({}, int(from), int(from), {}, int(i));
            rows.move(from, i);
            endMoveRows();
        }
        if (!(rows.at(i) == next.at(i))) {
            rows[i] = next.at(i);
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
    }
    if (rows.size() > next.size()) {  // only with duplicate keys in `next`
        beginRemoveRows({}, int(next.size()), int(rows.size() - 1));
        rows.erase(rows.begin() + next.size(), rows.end());
        endRemoveRows();
    }
    if (rows.size() != countBefore) {
        Q_EMIT countChanged();
    }
}

// What a conversation's row marks besides its record, by device or group id: how many
// messages and offers arrived while it was not open, and whether an offer awaits a decision.
struct ConversationBadges {
    QHash<QString, int> unread;
    QSet<QString> pending;
    bool operator==(const ConversationBadges &) const = default;
};

template <typename T>
class RecordListModel : public KeyedListModel {
public:
    using KeyedListModel::KeyedListModel;

    const QList<T> &items() const { return m_items; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : int(m_items.size());
    }

    QVariant data(const QModelIndex &index, int role) const override {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
            return {};
        }
        return valueOf(m_items.at(index.row()), role);
    }

    // Makes the rows equal to `next` by key (see updateRowsByKey).
    void setItems(const QList<T> &next) {
        updateRowsByKey(m_items, next, [this](const T &item) { return keyOf(item); });
    }

protected:
    virtual QString keyOf(const T &item) const = 0;
    virtual QVariant valueOf(const T &item, int role) const = 0;

    // Rows whose "selected" role flips when the selected key changes.
    void updateSelectedKey(QString &current, const QString &key, int role) {
        if (current == key) {
            return;
        }
        const QString before = current;
        current = key;
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            const QString itemKey = keyOf(m_items.at(i));
            if (itemKey == before || itemKey == key) {
                Q_EMIT dataChanged(index(int(i)), index(int(i)), {role});
            }
        }
    }

    // Takes the new badges; rows whose badges differ report dataChanged for `roles`.
    void updateBadges(ConversationBadges &current, ConversationBadges next, const QList<int> &roles) {
        std::swap(current, next);
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            const QString key = keyOf(m_items.at(i));
            if (current.unread.value(key) != next.unread.value(key) ||
                current.pending.contains(key) != next.pending.contains(key)) {
                Q_EMIT dataChanged(index(int(i)), index(int(i)), roles);
            }
        }
    }

    QList<T> m_items;
};

// Icon names of the device list: the platform compared in lower case, with its own icons
// for Linux and the web.
QString deviceListPlatformIcon(const QString &platform);

// How a device's connection is shown: "keyChanged" while another key waits for the user,
// "verified" once it proved its key over TLS, "encrypted" while it speaks TLS without that
// proof yet, "plain" otherwise.
QString deviceSecurity(const DeviceKeyState &state);

// The order the device list shows: by name ignoring case, then by id. Discovery refreshes
// last-seen times every few seconds, so an order by them would move rows under the pointer.
QList<RemoteDevice> deviceListOrder(QList<RemoteDevice> devices);

class DeviceListModel : public RecordListModel<RemoteDevice> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the dashboard")

public:
    enum Role {
        DeviceIdRole = Qt::UserRole + 1,
        NameRole,
        PlatformRole,
        PlatformIconRole,
        HostRole,
        PortRole,
        EndpointRole,
        AvatarEmojiRole,
        SelectedRole,
        SecurityRole,  // see deviceSecurity
        TrustedRole,
        UnreadCountRole,
        PendingDecisionRole,
    };
    Q_ENUM(Role)

    using RecordListModel::RecordListModel;
    QHash<int, QByteArray> roleNames() const override;
    void setSelectedId(const QString &id) { updateSelectedKey(m_selectedId, id, SelectedRole); }
    QString selectedId() const { return m_selectedId; }
    // The key state of each device by id (a device missing here has none); rows whose state
    // differs from before report dataChanged. Set before the rows, so new rows show theirs.
    void setKeyStates(QHash<QString, DeviceKeyState> states);
    void setBadges(ConversationBadges badges) {
        updateBadges(m_badges, std::move(badges), {UnreadCountRole, PendingDecisionRole});
    }

protected:
    QString keyOf(const RemoteDevice &device) const override { return device.id; }
    QVariant valueOf(const RemoteDevice &device, int role) const override;

private:
    QString m_selectedId;
    QHash<QString, DeviceKeyState> m_keyStates;
    ConversationBadges m_badges;
};

class GroupListModel : public RecordListModel<GroupConversation> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the dashboard")

public:
    enum Role {
        GroupIdRole = Qt::UserRole + 1,
        NameRole,
        MemberCountRole,
        SelectedRole,
        UnreadCountRole,
        PendingDecisionRole
    };
    Q_ENUM(Role)

    using RecordListModel::RecordListModel;
    QHash<int, QByteArray> roleNames() const override;
    void setSelectedId(const QString &id) { updateSelectedKey(m_selectedId, id, SelectedRole); }
    void setBadges(ConversationBadges badges) {
        updateBadges(m_badges, std::move(badges), {UnreadCountRole, PendingDecisionRole});
    }

protected:
    QString keyOf(const GroupConversation &group) const override { return group.id; }
    QVariant valueOf(const GroupConversation &group, int role) const override;

private:
    QString m_selectedId;
    ConversationBadges m_badges;
};

class MessageListModel : public RecordListModel<IncomingMessage> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the dashboard")

public:
    enum Role {
        MessageIdRole = Qt::UserRole + 1,
        DeviceIdRole,
        DeviceNameRole,
        KindRole,  // wire name
        ContentRole,
        ReceivedAtRole,
        IsOutboundRole,
        GroupIdRole,    // "" when none
        GroupNameRole,  // "" when none
        ImageNoteRole,
    };
    Q_ENUM(Role)

    using RecordListModel::RecordListModel;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QString keyOf(const IncomingMessage &message) const override { return message.id; }
    QVariant valueOf(const IncomingMessage &message, int role) const override;
};

class TransferListModel : public RecordListModel<FileTransferTask> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the dashboard")

public:
    enum Role {
        TransferIdRole = Qt::UserRole + 1,
        DirectionRole,  // wire name
        DeviceIdRole,
        DeviceNameRole,
        FileNameRole,
        TotalBytesRole,
        TransferredBytesRole,
        StatusRole,    // wire name
        ProgressRole,  // 0..1, or -1 while the size is unknown
        CreatedAtRole,
        LocalPathRole,     // "" when none
        ErrorMessageRole,  // "" when none
        GroupIdRole,
        GroupNameRole,
    };
    Q_ENUM(Role)

    using RecordListModel::RecordListModel;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QString keyOf(const FileTransferTask &task) const override { return task.id; }
    QVariant valueOf(const FileTransferTask &task, int role) const override;
};

}  // namespace tavvel
