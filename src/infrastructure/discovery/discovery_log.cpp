/*
 * Defines the logging category under which discovery code reports its warnings.
 */
#include "infrastructure/discovery/discovery_log.h"

Q_LOGGING_CATEGORY(lcDiscovery, "tavvel.discovery")
