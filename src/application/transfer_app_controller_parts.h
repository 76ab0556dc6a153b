#pragma once
// What the source files of TransferAppController share; included by them only.

#include "application/app_log.h"
#include "domain/errors.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>

namespace tavvel::controller_parts {

inline const QString kIdentityNotReady = QStringLiteral("Local identity is not ready yet.");

// Runs `task` to its end without anyone waiting for it; its failure is dropped.
template <typename T>
QCoro::Task<void> detachQuietly(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        qCWarning(lcApp) << "A detached operation failed:" << errorText(std::current_exception());
    }
}

}  // namespace tavvel::controller_parts
