#pragma once
// Rebuilds a list model's row keys from its signals alone and counts what they said: if the
// signals describe every change correctly, the replica ends equal to the model.

#include <QAbstractItemModel>
#include <QStringList>

#include <gtest/gtest.h>

namespace tavvel::test {

struct ModelReplica {
    // `keyRole` is the role whose text tells the rows apart.
    ModelReplica(QAbstractItemModel &model, int keyRole)
        : model(model),
          keyRole(keyRole) {
        keys = modelKeys();
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex &, int first, int last) {
            for (int row = first; row <= last; ++row) {
                keys.insert(row, key(row));
            }
            ++structural;
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex &, int first, int last) {
            keys.remove(first, last - first + 1);
            ++structural;
        });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                         [this](const QModelIndex &, int first, int last, const QModelIndex &, int destination) {
                             ASSERT_EQ(first, last);
                             const QString moved = keys.takeAt(first);
                             keys.insert(destination > first ? destination - 1 : destination, moved);
                             ++structural;
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                             for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                                 changed.append(keys.at(row));
                             }
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
    }

    QString key(int row) const { return model.data(model.index(row, 0), keyRole).toString(); }
    // The keys as the model holds them now.
    QStringList modelKeys() const {
        QStringList result;
        for (int row = 0; row < model.rowCount(); ++row) {
            result.append(key(row));
        }
        return result;
    }

    QAbstractItemModel &model;
    int keyRole;
    QStringList keys;
    QStringList changed;  // the key of each row reported changed, in order
    int structural = 0;   // inserts, removals and moves
    int resets = 0;
};

}  // namespace tavvel::test
