// Measures how the compiler treats temporaries inside a co_await expression. The coroutine rule in
// README.md ("Coroutines and g++ 12") rests on these numbers: when a check of a broken form fails, the
// compiler changed, so measure again and revisit the rule.
#include "coro_test.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

namespace tavvel {
namespace {

using namespace std::chrono_literals;

struct Counts {
    int made = 0;
    int destroyed = 0;
};
Counts counts;

// Counts only, no heap and no pointers: a second destructor call on the same object (the fault measured
// here) touches nothing but the counter, so the probe cannot crash and sanitizers have nothing to report.
struct Counted {
    Counted() { ++counts.made; }
    Counted(const Counted &) { ++counts.made; }
    Counted(Counted &&) noexcept { ++counts.made; }
    Counted &operator=(const Counted &) = default;
    ~Counted() { ++counts.destroyed; }
};

// An aggregate: no constructor of its own. A lambda's closure is one as well.
struct Bundle {
    Counted counted;

    QCoro::Task<void> run() const { co_await QCoro::sleepFor(1ms); }
};

// Suspends before it ends, as the awaited calls of the app do.
template <typename T>
QCoro::Task<void> takes(T) {
    co_await QCoro::sleepFor(1ms);
}

QCoro::Task<void> takesFunction(std::function<void()> function) {
    co_await QCoro::sleepFor(1ms);
    function();
}

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
constexpr int kBrokenExtra = 1;  // g++ 12 runs one destructor too many
#else
constexpr int kBrokenExtra = 0;
#endif

struct Form {
    const char *name;
    std::function<QCoro::Task<void>()> await;
    int extraDestructions;  // destructions minus constructions once everything has ended
};

void expectCounts(const Form &form, const std::string &meaning) {
    counts = {};
    test::runCoro(form.await());
    EXPECT_EQ(counts.destroyed - counts.made, form.extraDestructions)
        << form.name << ": " << counts.made << " made, " << counts.destroyed << " destroyed. " << meaning;
}

// The named forms the rule prescribes: every object is destroyed exactly once.
TEST(CoroutineRuleTest, NamedArgumentsAndNamedTasksDestroyEachObjectOnce) {
    const Form forms[] = {
        {"an lvalue argument",
         []() -> QCoro::Task<void> {
             const Counted counted;
             co_await takes(counted);
         },
         0},
        {"an aggregate named first",
         []() -> QCoro::Task<void> {
             const Bundle bundle{};
             co_await takes(bundle);
         },
         0},
        {"a task named first, made from an aggregate temporary",
         []() -> QCoro::Task<void> {
             QCoro::Task<void> task = takes(Bundle{});
             co_await std::move(task);
         },
         0},
        {"a std::function named first",
         []() -> QCoro::Task<void> {
             const Counted counted;
             std::function<void()> function = [counted] {};
             co_await takesFunction(std::move(function));
         },
         0},
        {"a task named first, made from a lambda",
         []() -> QCoro::Task<void> {
             const Counted counted;
             QCoro::Task<void> task = takesFunction([counted] {});
             co_await std::move(task);
         },
         0},
        {"a method of a named object",
         []() -> QCoro::Task<void> {
             const Bundle bundle{};
             co_await bundle.run();
         },
         0},
        // Measured fine as well, though the rule still names such temporaries: one syntactic rule is
        // checkable, "which temporaries are aggregates" is not.
        {"a prvalue of a class with a constructor",
         []() -> QCoro::Task<void> { co_await takes(Counted{}); },  // coroutine-rule: reviewed
         0},
    };
    for (const Form &form : forms) {
        expectCounts(form, "The rule's safe form must destroy every object once.");
    }
}

// The forms the rule forbids: an aggregate temporary inside the co_await expression (a lambda's closure,
// also when it becomes a std::function, or `Type{}` of a struct without constructors) is destroyed twice.
// Harmless only while the second destructor runs on a moved-from object; a captured const QString or a
// copied shared_ptr is released twice. The checker lets these through only because they are marked.
TEST(CoroutineRuleTest, AggregateTemporariesInsideCoAwaitAreDestroyedTwiceByGcc12) {
    const Form forms[] = {
        {"a lambda converted to std::function",
         []() -> QCoro::Task<void> {
             const Counted counted;
             co_await takesFunction([counted] {});  // coroutine-rule: reviewed
         },
         kBrokenExtra},
        {"a lambda passed by value",
         []() -> QCoro::Task<void> {
             const Counted counted;
             co_await takes([counted] {});  // coroutine-rule: reviewed
         },
         kBrokenExtra},
        {"an aggregate prvalue argument",
         []() -> QCoro::Task<void> { co_await takes(Bundle{}); },  // coroutine-rule: reviewed
         kBrokenExtra},
        {"a method called on an aggregate temporary",
         []() -> QCoro::Task<void> { co_await Bundle{}.run(); },  // coroutine-rule: reviewed
         kBrokenExtra},
    };
    for (const Form &form : forms) {
        expectCounts(form, "The compiler's handling of temporaries inside co_await changed: measure again and "
                           "revisit \"Coroutines and g++ 12\" in README.md (and scripts/check-coroutine-rule).");
    }
}

}  // namespace
}  // namespace tavvel
