/*
 * Defines the logging category under which storage warnings can be filtered.
 */
#include "infrastructure/storage/storage_log.h"

Q_LOGGING_CATEGORY(lcStorage, "tavvel.storage")
