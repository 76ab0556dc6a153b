#pragma once
// The rows of the transfers panel: every transfer of a transfer list with what its tile shows
// decided here (status word, size text, progress, which buttons it offers).

#include "domain/file_transfer_task.h"
#include "presentation/record_list_models.h"

#include <QIdentityProxyModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tavvel {

// While transferring "<done> / <total>", otherwise the total, each as byte-size text.
QString _transferTileSizeText(const FileTransferTask &task);
// A finished file that can be opened or shown in its folder.
bool _transferTileCanOpen(const FileTransferTask &task);

class TransferTileModel : public QIdentityProxyModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavvel::TransferListModel *transfers READ transfers WRITE setTransfers NOTIFY transfersChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        StatusWordRole = TransferListModel::GroupNameRole + 100,
        SizeTextRole,
        ShowProgressRole,
        CanOpenRole,
        CanDecideRole,
        DecisionFolderRole,
        CanResumeRole,
        IsLastRole,
    };
    Q_ENUM(Role)

    explicit TransferTileModel(QObject *parent = nullptr);

    TransferListModel *transfers() const { return m_transfers; }
    void setTransfers(TransferListModel *transfers);
    int count() const { return rowCount(); }

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void transfersChanged();
    void countChanged();

private:
    QPointer<TransferListModel> m_transfers;
};

}  // namespace tavvel
