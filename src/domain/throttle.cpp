#include "domain/throttle.h"

#include <algorithm>
#include <utility>

namespace tavvel {

Throttle::Throttle(std::chrono::milliseconds window, int burst, std::function<void()> action)
    : _window(window), _burst(std::max(1, burst)), _action(std::move(action)) {
    _trailing.setSingleShot(true);
    QObject::connect(&_trailing, &QTimer::timeout, [this] { _run(); });
}

void Throttle::request() {
    if (_trailing.isActive()) {
        return;  // the run at the window's end takes this request along
    }
    if (!_windowStart.isValid() || _windowStart.elapsed() >= _window.count()) {
        _windowStart.start();
        _runsInWindow = 0;
    }
    if (_runsInWindow < _burst) {
        ++_runsInWindow;
        _action();
        return;
    }
    _trailing.start(int(std::max<qint64>(0, _window.count() - _windowStart.elapsed())));
}

void Throttle::flush() {
    if (_trailing.isActive()) {
        _run();
    }
}

void Throttle::ranNow() {
    _trailing.stop();
    _windowStart.start();
    _runsInWindow = 1;
}

void Throttle::_run() {
    ranNow();
    _action();
}

}  // namespace tavvel
