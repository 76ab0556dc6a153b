#pragma once
// The real window offscreen, for the dashboard's dialogs: open the app, find items (dialogs
// included, they live in the window's overlay), click and type, and look at the dialog the
// dashboard opened last. Set TAVVEL_SCREENSHOT_DIR to keep a picture of each state.

#include "app/tavvel_app.h"
#include "presentation/transfer_dashboard.h"

#include "dashboard_test_support.h"

#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace tavvel::test {

class DialogsWindowTest : public ::testing::Test {
protected:
    void open(ControllerUnderTest &app, QSize size, TransferLanguage language = TransferLanguage::english) {
        TavvelApp::Options options;
        options.services = {clipboard, launcher};
        options.language = language;
        options.softwareRendering = true;
        tavvel = std::make_unique<TavvelApp>(*app.controller, options);
        ASSERT_TRUE(tavvel->load());
        window()->resize(size);
        settle();
    }

    void TearDown() override { tavvel.reset(); }

    QQuickWindow *window() const { return tavvel->window(); }
    TransferDashboard &dashboard() const { return tavvel->dashboard(); }

    // Lets bindings, layouts, popup transitions and the scene catch up.
    void settle(int rounds = 3) const {
        for (int i = 0; i < rounds; ++i) {
            QCoreApplication::processEvents();
            window()->grabWindow();
        }
        spinFor(std::chrono::milliseconds(300));  // popup enter and exit transitions
        window()->grabWindow();
        QCoreApplication::processEvents();
    }

    static QQuickItem *findIn(QQuickItem *root, const QString &name) {
        if (!root || !root->isVisible()) {
            return nullptr;
        }
        if (root->objectName() == name) {
            return root;
        }
        for (QQuickItem *child : root->childItems()) {
            if (QQuickItem *found = findIn(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
    // The visible item with that name, or null. The popup overlay is searched first: an open
    // dialog covers the screen behind it, which may show items of the same name.
    QQuickItem *item(const QString &name) const {
        QList<QQuickItem *> layers = window()->contentItem()->childItems();
        std::stable_sort(layers.begin(), layers.end(),
                         [](QQuickItem *a, QQuickItem *b) { return a->z() > b->z(); });
        for (QQuickItem *layer : layers) {
            if (QQuickItem *found = findIn(layer, name)) {
                return found;
            }
        }
        return nullptr;
    }
    QQuickItem *item(const char *name) const { return item(QString::fromLatin1(name)); }
    bool shown(const char *name) const { return item(name) != nullptr; }
    QString text(const char *name) const {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
    }

    // The dialog the dashboard opened last while it is open; null otherwise.
    QObject *currentDialog() const {
        QObject *dialogs = nullptr;
        std::function<QObject *(QQuickItem *)> find = [&](QQuickItem *node) -> QObject * {
            if (node->objectName() == u"dashboardDialogs") {
                return node;
            }
            for (QQuickItem *child : node->childItems()) {
                if (QObject *found = find(child)) {
                    return found;
                }
            }
            return nullptr;
        };
        dialogs = find(window()->contentItem());
        return dialogs ? dialogs->property("current").value<QObject *>() : nullptr;
    }
    QString currentDialogName() const {
        QObject *dialog = currentDialog();
        return dialog && dialog->property("visible").toBool() ? dialog->objectName() : QString();
    }
    void closeCurrentDialog() const {
        if (QObject *dialog = currentDialog()) {
            QMetaObject::invokeMethod(dialog, "close");
        }
        settle();
    }

    void click(QQuickItem *target) const {
        ASSERT_NE(target, nullptr);
        const QPointF point = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, point, point, window()->mapToGlobal(point), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(window(), &event);
        }
        settle();
    }
    void click(const char *name) const {
        QQuickItem *target = item(name);
        ASSERT_NE(target, nullptr) << name;
        click(target);
    }

    // Types into the focused item as a keyboard would.
    void type(const QString &text) const {
        for (const QChar c : text) {
            for (auto kind : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QKeyEvent event(kind, 0, Qt::NoModifier, QString(c));
                QCoreApplication::sendEvent(window(), &event);
            }
        }
        settle(1);
    }
    void selectAllAndDelete() const {
        for (const auto &[key, modifiers] : {std::pair{Qt::Key_A, Qt::ControlModifier}, std::pair{Qt::Key_Delete, Qt::NoModifier}}) {
            for (auto kind : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QKeyEvent event(kind, key, modifiers);
                QCoreApplication::sendEvent(window(), &event);
            }
        }
        settle(1);
    }

    // Every text a person can read: visible labels, field labels and hints, and tooltips.
    QSet<QString> visibleTexts() const {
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
        walk(window()->contentItem());
        return texts;
    }

    // The window as drawn now, cut to one item.
    QImage grab(QQuickItem *target) const {
        const QImage frame = window()->grabWindow();
        const QRectF rect = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
        const qreal ratio = frame.devicePixelRatio();
        return frame.copy(QRect(qRound(rect.x() * ratio), qRound(rect.y() * ratio), qRound(rect.width() * ratio),
                                qRound(rect.height() * ratio)));
    }

    void screenshot(const QString &name) const {
        const QString dir = qEnvironmentVariable("TAVVEL_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            EXPECT_TRUE(tavvel->saveScreenshot(dir + u'/' + name + QStringLiteral(".png")));
        }
    }

    // Controllers belong to the fixture, so the window (which listens to one) goes first.
    ControllerUnderTest &makeController() { return controllers.emplace_back(); }

    std::list<ControllerUnderTest> controllers;
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::unique_ptr<TavvelApp> tavvel;
};

}  // namespace tavvel::test
