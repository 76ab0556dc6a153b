#pragma once
// Runs an action at most `burst` times per window. Requests past that within a window are
// folded into one run when the window ends, so a flood of changes is followed steadily
// (the first ones at once, then once per window) and the last change is never missed.

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <functional>

namespace tavvel {

class Throttle {
public:
    Throttle(std::chrono::milliseconds window, int burst, std::function<void()> action);
    Throttle(const Throttle &) = delete;
    Throttle &operator=(const Throttle &) = delete;

    // Runs the action now if the window allows, otherwise once when the window ends.
    void request();
    // Runs a run that is waiting for the window's end now.
    void flush();
    // The owner did what the action does by other means: a waiting run is no longer needed,
    // and the window starts again from this run.
    void ranNow();
    // A waiting run is no longer needed; the window goes on as it was.
    void cancel() { m_trailing.stop(); }
    bool isWaiting() const { return m_trailing.isActive(); }

private:
    void _run();

    std::chrono::milliseconds m_window;
    int m_burst;
    std::function<void()> _action;
    QElapsedTimer m_windowStart;
    int m_runsInWindow = 0;
    QTimer m_trailing;
};

}  // namespace tavvel
