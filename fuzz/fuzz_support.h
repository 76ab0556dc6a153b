#pragma once
// Shared pieces of the fuzz targets: one Qt application per process, running asynchronous
// code to its end, and the rule that every failure a reader reports is one of our error kinds.

#include "domain/errors.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeinfo>

namespace tavvel::fuzz {

inline QCoreApplication &application() {
    static int argc = 1;
    static char name[] = "tavvel-fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = [] {
        // The plain Unix dispatcher is faster than GLib's and reports whether it did anything.
        qputenv("QT_NO_GLIB", "1");
        // Local date-times are written without a zone; a zone without daylight saving keeps
        // every local time unambiguous, so records read back exactly.
        qputenv("TZ", "UTC");
        return new QCoreApplication(argc, argv);
    }();
    return *app;
}

// One round of the event loop; true when it handled something.
inline bool pumpOnce() {
    const bool handled = QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return handled;
}

// Handles events until two rounds in a row find nothing to do.
inline void pumpUntilIdle(int maxRounds = 10000) {
    int idle = 0;
    for (int round = 0; round < maxRounds && idle < 2; ++round) {
        idle = pumpOnce() ? 0 : idle + 1;
    }
}

[[noreturn]] inline void finding(const char *what) {
    std::fprintf(stderr, "FUZZ FINDING: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// Rethrows `error` and aborts unless it is one of the program's error kinds: readers of
// outside input report every failure as one of those, never as a library's own exception.
inline void requireOwnErrorKind(std::exception_ptr error) {
    if (!error) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const TavvelError &) {
        return;
    } catch (const std::exception &other) {
        std::fprintf(stderr, "FUZZ FINDING: foreign exception %s: %s\n", typeid(other).name(), other.what());
        std::fflush(stderr);
        std::abort();
    } catch (...) {
        finding("exception of an unknown type");
    }
}

template <typename T>
struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
};

namespace detail {
template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = true;
        } else {
            outcome->value = co_await std::move(task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}
}  // namespace detail

// Runs `task` to its end on the event loop (most readers finish without waiting at all).
template <typename T>
Outcome<T> runToEnd(QCoro::Task<T> task, int limitMs = 5000) {
    auto outcome = std::make_shared<Outcome<T>>();
    auto driver = detail::drive<T>(std::move(task), outcome);
    QElapsedTimer clock;
    clock.start();
    while (!outcome->done) {
        if (clock.elapsed() > limitMs) {
            finding("an asynchronous reader never finished");
        }
        pumpOnce();
    }
    return std::move(*outcome);
}

}  // namespace tavvel::fuzz
