/*
 * Defines the Qt logging category lcHttp, addressed as tavvel.http in filter rules.
 */
#include "infrastructure/http/http_log.h"

Q_LOGGING_CATEGORY(lcHttp, "tavvel.http")
