#pragma once
// Driving a real QML window offscreen as a person would: find items by object name, click,
// type, read what is shown, and keep pictures. Shared by every window-level test.

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include "coro_test.h"

namespace tavvel::test {

// Lets bindings, layouts and the scene catch up (grabbing renders a frame); with
// `transitions`, also waits out popup enter and exit transitions.
inline void settleWindow(QQuickWindow *window, int rounds = 1, bool transitions = false) {
    // The dashboard shows controller changes that follow each other closely together, at
    // most every 100 ms; a settled window shows them all.
    spinFor(std::chrono::milliseconds(120));
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents();
        window->grabWindow();
    }
    if (transitions) {
        spinFor(std::chrono::milliseconds(300));
        window->grabWindow();
    }
    QCoreApplication::processEvents();
}

// The first item named `name` under `root` (depth first), skipping hidden branches when asked.
inline QQuickItem *findItem(QQuickItem *root, const QString &name, bool visibleOnly = true) {
    if (!root || (visibleOnly && !root->isVisible())) {
        return nullptr;
    }
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, name, visibleOnly)) {
            return found;
        }
    }
    return nullptr;
}

// The item named `name` that a person would see: the popup overlay is searched first, since an
// open dialog covers the screen behind it, which may show items of the same name.
inline QQuickItem *findTopmostItem(QQuickWindow *window, const QString &name, bool visibleOnly = true) {
    QList<QQuickItem *> layers = window->contentItem()->childItems();
    std::stable_sort(layers.begin(), layers.end(), [](QQuickItem *a, QQuickItem *b) { return a->z() > b->z(); });
    for (QQuickItem *layer : layers) {
        if (QQuickItem *found = findItem(layer, name, visibleOnly)) {
            return found;
        }
    }
    return nullptr;
}

// A left click on `target`, in its middle unless `at` gives another point (as fractions of its size).
inline void clickItem(QQuickWindow *window, QQuickItem *target, QPointF at = QPointF(0.5, 0.5)) {
    ASSERT_NE(target, nullptr);
    const QPointF point = target->mapToScene(QPointF(target->width() * at.x(), target->height() * at.y()));
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, point, point, window->mapToGlobal(point), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &event);
    }
}

// Types into the focused item as a keyboard would.
inline void typeText(QQuickWindow *window, const QString &text) {
    for (const QChar c : text) {
        for (auto kind : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(kind, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(window, &event);
        }
    }
}

inline void pressKey(QQuickWindow *window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                     const QString &text = QString()) {
    for (auto kind : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(kind, key, modifiers, text);
        QCoreApplication::sendEvent(window, &event);
    }
}

// Every text a person can read: visible labels, field hints and labels, tooltips and titles.
inline QSet<QString> visibleTexts(QQuickWindow *window) {
    QSet<QString> texts;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *node) {
        if (!node->isVisible()) {
            return;
        }
        for (const char *property : {"text", "placeholderText", "tooltip", "label", "title"}) {
            const QVariant value = node->property(property);
            if (value.typeId() == QMetaType::QString && !value.toString().isEmpty()) {
                texts.insert(value.toString());
            }
        }
        for (QQuickItem *child : node->childItems()) {
            walk(child);
        }
    };
    walk(window->contentItem());
    return texts;
}

// The window as drawn now, cut to one item.
inline QImage grabItem(QQuickWindow *window, QQuickItem *target) {
    const QImage frame = window->grabWindow();
    const QRectF rect = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
    const qreal ratio = frame.devicePixelRatio();
    return frame.copy(QRect(qRound(rect.x() * ratio), qRound(rect.y() * ratio), qRound(rect.width() * ratio),
                            qRound(rect.height() * ratio)));
}

// Where to keep a picture of a state: set TAVVEL_SCREENSHOT_DIR to keep them, else nowhere.
inline std::optional<QString> screenshotPath(const QString &name) {
    const QString dir = qEnvironmentVariable("TAVVEL_SCREENSHOT_DIR");
    if (dir.isEmpty()) {
        return std::nullopt;
    }
    QDir().mkpath(dir);
    return dir + u'/' + name + QStringLiteral(".png");
}

}  // namespace tavvel::test
