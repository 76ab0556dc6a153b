#include "infrastructure/http/open_file_limit.h"

#include <QtGlobal>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace tavvel {

std::int64_t openFileLimit() {
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return -1;
    }
    return std::int64_t(limit.rlim_cur);
#else
    return -1;
#endif
}

std::int64_t raiseOpenFileLimit() {
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0 && limit.rlim_max == RLIM_INFINITY) {
            // An unlimited hard limit is not accepted as a soft one everywhere (macOS caps it,
            // Linux at fs.nr_open); a generous fixed figure is.
            raised.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 10240);
            ::setrlimit(RLIMIT_NOFILE, &raised);
        }
    }
#endif
    return openFileLimit();
}

}  // namespace tavvel
