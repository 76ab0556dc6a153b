#pragma once
// What the source files of TransferDashboard share; included by them only.

#include "domain/errors.h"
#include "presentation/sending_services.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <memory>

namespace tavvel::dashboard_parts {

// Stops a recording and throws it away, with its folder; the recorder lives until that has happened.
QCoro::Task<void> discardRecording(std::shared_ptr<AudioRecorder> recorder, QString path);

}  // namespace tavvel::dashboard_parts
