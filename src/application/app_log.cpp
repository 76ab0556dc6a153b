/*
 * Defines the logging category `lcApp`, which logs under the name tavvel.app.
 */
#include "application/app_log.h"

Q_LOGGING_CATEGORY(lcApp, "tavvel.app")
