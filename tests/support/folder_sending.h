#pragma once
// Sending a folder through a controller as the desktop does: its files one after the other.

#include "application/transfer_app_controller.h"

#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QStringList>

namespace tavvel::test {

// Sends the files one after the other as the folder `folder` of `batch` ("<folder>/<file name>").
inline QCoro::Task<void> sendAsFolder(TransferAppController *sender, RemoteDevice target, QStringList files,
                                      QString folder, QString batch) {
    for (const QString &file : files) {
        // co_await takes names only: see "Coroutines and g++ 12" in README.md.
        QCoro::Task<void> sending = sender->sendFile(
            target, file, std::nullopt, FolderPlacement{folder + QLatin1Char('/') + QFileInfo(file).fileName(), batch});
        co_await std::move(sending);
    }
}

}  // namespace tavvel::test
