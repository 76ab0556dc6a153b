#pragma once
// Running one operation per item with a bound on how many run at once, so that one slow item
// delays none of the others while a long list never opens unbounded connections.

#include <QCoro/QCoroTask>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace tavvel {

namespace bounded_concurrency_detail {

struct Run {
    int next = 0;
    bool stopped = false;
    std::exception_ptr error;
};

// Takes the next item as soon as its previous one ended, until none is left or one failed.
inline QCoro::Task<void> work(std::shared_ptr<Run> run, int count,
                              std::shared_ptr<const std::function<QCoro::Task<void>(int)>> operation) {
    while (!run->stopped && run->next < count) {
        const int index = run->next++;
        try {
            auto running = (*operation)(index);
            co_await std::move(running);
        } catch (...) {
            if (!run->error) {
                run->error = std::current_exception();
            }
            run->stopped = true;
        }
    }
}

}  // namespace bounded_concurrency_detail

// Runs `operation` for the indexes 0 to count - 1 in order of their start, at most `limit` at a
// time, and returns when all have ended. An operation that throws stops the start of further
// ones; its error is rethrown once the running ones have ended.
inline QCoro::Task<void> forEachBounded(int count, int limit, std::function<QCoro::Task<void>(int)> operation) {
    using namespace bounded_concurrency_detail;
    auto run = std::make_shared<Run>();
    auto shared = std::make_shared<const std::function<QCoro::Task<void>(int)>>(std::move(operation));
    std::vector<QCoro::Task<void>> workers;
    for (int i = 0; i < std::min(count, limit); ++i) {
        workers.push_back(work(run, count, shared));
    }
    for (QCoro::Task<void> &worker : workers) {
        co_await std::move(worker);
    }
    if (run->error) {
        std::rethrow_exception(run->error);
    }
}

}  // namespace tavvel
