/*
 * Counts runs against a window that opens with a run; a request over the limit arms a single-shot
 * timer for what is left of it, and the timer's run opens the next window.
 */
#include "domain/throttle.h"

#include <algorithm>
#include <utility>

namespace tavvel {

Throttle::Throttle(std::chrono::milliseconds window, int burst, std::function<void()> action)
    : m_window(window),
      m_burst(std::max(1, burst)),
      _action(std::move(action)) {
    m_trailing.setSingleShot(true);
    QObject::connect(&m_trailing, &QTimer::timeout, [this] { _run(); });
}

void Throttle::request() {
    if (m_trailing.isActive()) {
        return;  // the run at the window's end takes this request along
    }
    if (!m_windowStart.isValid() || m_windowStart.elapsed() >= m_window.count()) {
        m_windowStart.start();
        m_runsInWindow = 0;
    }
    if (m_runsInWindow < m_burst) {
        ++m_runsInWindow;
        _action();
        return;
    }
    // 300 ms into a 1000 ms window this waits 700 ms; the clamp covers a window that ends between
    // the two clock readings.
    m_trailing.start(int(std::max<qint64>(0, m_window.count() - m_windowStart.elapsed())));
}

void Throttle::flush() {
    if (m_trailing.isActive()) {
        _run();
    }
}

void Throttle::ranNow() {
    m_trailing.stop();
    m_windowStart.start();
    m_runsInWindow = 1;
}

void Throttle::_run() {
    // Resets first, so a request made from inside the action counts against the new window.
    ranNow();
    _action();
}

}  // namespace tavvel
