#pragma once
// Helpers shared by the storage tests.

#include "qt_print.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <functional>

#ifdef Q_OS_LINUX
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tavvel::test {

// Every entry of a folder, hidden ones included, so stray temporary files show up.
inline QStringList entriesOf(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Runs `body` on this thread without the capabilities that let root ignore file
// permissions, so permission failures happen even when the tests run as root.
inline void withoutFileCapabilities(const std::function<void()> &body) {
#ifdef Q_OS_LINUX
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    const bool dropped = syscall(SYS_capget, &header, saved) == 0;
    if (dropped) {
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        syscall(SYS_capset, &header, reduced);
    }
    try {
        body();
    } catch (...) {
        if (dropped) {
            syscall(SYS_capset, &header, saved);
        }
        throw;
    }
    if (dropped) {
        syscall(SYS_capset, &header, saved);
    }
#else
    body();
#endif
}

}  // namespace tavvel::test
