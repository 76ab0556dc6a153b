/*
 * Turns a transfer list into rows for the tiles by passing the source model through and answering
 * some extra roles itself. Those roles are computed on request from the task at the same row, so
 * nothing is cached here. When rows are inserted, removed, moved or reset, the proxy announces its
 * count again and has views re-read which row is last.
 */
#include "presentation/transfer_tile_model.h"

#include "presentation/chat_message_list.h"

namespace tavvel {

QString _transferTileSizeText(const FileTransferTask &task) {
    if (task.status == FileTransferStatus::transferring) {
        return _formatBytes(task.transferredBytes) + QStringLiteral(" / ") + _formatBytes(task.totalBytes);
    }
    return _formatBytes(task.totalBytes);
}

bool _transferTileCanOpen(const FileTransferTask &task) {
    // The path is optional, so its presence is tested before its content; a completed task without
    // a path offers nothing to open.
    return task.status == FileTransferStatus::completed && task.localPath && !task.localPath->isEmpty();
}

TransferTileModel::TransferTileModel(QObject *parent)
    : QIdentityProxyModel(parent) {
    // The divider under each tile depends on which row is last.
    const auto lastRowMayHaveChanged = [this] {
        Q_EMIT countChanged();
        if (rowCount() > 0) {
            // Appending a fourth row turns row 2 from last to not last although row 2 itself was
            // not touched, so the whole range is announced, but for this one role.
            Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0), {IsLastRole});
        }
    };
    connect(this, &QAbstractItemModel::rowsInserted, this, lastRowMayHaveChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, lastRowMayHaveChanged);
    connect(this, &QAbstractItemModel::rowsMoved, this, lastRowMayHaveChanged);
    connect(this, &QAbstractItemModel::modelReset, this, lastRowMayHaveChanged);
}

void TransferTileModel::setTransfers(TransferListModel *transfers) {
    if (transfers == m_transfers) {
        return;
    }
    // Set before the source, since setSourceModel resets the proxy and views may call data()
    // during that reset.
    m_transfers = transfers;
    setSourceModel(transfers);
    Q_EMIT transfersChanged();
    Q_EMIT countChanged();
}

QVariant TransferTileModel::data(const QModelIndex &index, int role) const {
    // Roles below StatusWordRole belong to the source. The row check guards items().at(), which
    // must not get an index past the end.
    if (role < StatusWordRole || !m_transfers || !index.isValid() || index.row() >= m_transfers->items().size()) {
        return QIdentityProxyModel::data(index, role);
    }
    const FileTransferTask &task = m_transfers->items().at(index.row());
    switch (role) {
    case StatusWordRole: return _transferStatusWord(task.status);
    case SizeTextRole: return _transferTileSizeText(task);
    case ShowProgressRole: return task.status == FileTransferStatus::transferring;
    case CanOpenRole: return _transferTileCanOpen(task);
    case CanDecideRole: return _transferAwaitsAnswer(task);
    case DecisionFolderRole: return _transferDecisionFolder(task);
    case CanResumeRole: return task.isResumableSend();
    case IsLastRole: return index.row() == rowCount() - 1;
    default: return {};
    }
}

QHash<int, QByteArray> TransferTileModel::roleNames() const {
    QHash<int, QByteArray> names = QIdentityProxyModel::roleNames();
    names.insert(StatusWordRole, "statusWord");
    names.insert(SizeTextRole, "sizeText");
    names.insert(ShowProgressRole, "showProgress");
    names.insert(CanOpenRole, "canOpen");
    names.insert(CanDecideRole, "canDecide");
    names.insert(DecisionFolderRole, "decisionFolder");
    names.insert(CanResumeRole, "canResume");
    names.insert(IsLastRole, "isLast");
    return names;
}

}  // namespace tavvel
