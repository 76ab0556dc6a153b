#pragma once
// The storage log: failures this layer tolerates by design (the behaviour goes on) leave a warning here.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcStorage)
