#pragma once
// Waiting for an operation with an upper bound, without cancelling it: when the bound
// passes first, the wait fails and whatever the operation yields later is dropped.

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tavvel {

// Fires once the raced operation has ended, either way.
class SettledSignal : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void settled();
};

namespace time_limit_detail {

template <typename T>
struct Race {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    SettledSignal signal;
};

// Owns the operation until it ends; the shared state outlives a wait that gave up.
template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<Race<T>> race) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            race->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        race->error = std::current_exception();
    }
    race->done = true;
    Q_EMIT race->signal.settled();
}

}  // namespace time_limit_detail

// Yields the result of `task`, rethrows its error, or throws `onTimeout()` when `limit`
// passes first, or when `giveUp` fires first (a user's cancel). The task keeps running after
// either.
template <typename T>
QCoro::Task<T> withinTimeLimit(QCoro::Task<T> task, std::chrono::milliseconds limit,
                               std::function<std::exception_ptr()> onTimeout, const SettledSignal *giveUp = nullptr) {
    auto race = std::make_shared<time_limit_detail::Race<T>>();
    time_limit_detail::settle<T>(std::move(task), race);
    if (!race->done) {
        QMetaObject::Connection early;
        if (giveUp) {
            early = QObject::connect(giveUp, &SettledSignal::settled, &race->signal, &SettledSignal::settled);
        }
        co_await qCoro(&race->signal, &SettledSignal::settled, limit);
        QObject::disconnect(early);
    }
    if (!race->done) {
        std::rethrow_exception(onTimeout());
    }
    if (race->error) {
        std::rethrow_exception(race->error);
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*race->value);
    }
}

}  // namespace tavvel
