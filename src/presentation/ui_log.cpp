/*
 * Defines the lcUi logging category, which logging rules address as tavvel.ui.
 */
#include "presentation/ui_log.h"

Q_LOGGING_CATEGORY(lcUi, "tavvel.ui")
