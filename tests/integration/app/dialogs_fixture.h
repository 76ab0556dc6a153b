#pragma once
// The real window offscreen, for the dashboard's dialogs: open the app, find items (dialogs
// included, they live in the window's overlay), click and type, and look at the dialog the
// dashboard opened last. Set TAVVEL_SCREENSHOT_DIR to keep a picture of each state.

#include "app_window_test_support.h"
#include "dashboard_test_support.h"
#include "qt_print.h"
#include "transfer_app_controller_test_access.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>

namespace tavvel::test {

class DialogsWindowTest : public AppWindowTest {
protected:
    void open(ControllerUnderTest &app, QSize size, TransferLanguage language = TransferLanguage::english) {
        openWindow(*app.controller, {clipboard, launcher}, size, language);
        settle();
    }

    // Lets bindings, layouts, popup transitions and the scene catch up.
    void settle(int rounds = 3) const { settleWindow(window(), rounds, true); }

    // The device "Studio" (d1) heard just now. A test that opens dialog after dialog hears it
    // again before each that needs it: a slow run outlasts the silence after which a device
    // drops out.
    static void hearStudio(ControllerUnderTest &app) {
        TransferAppControllerTestAccess::rememberDevice(
            *app.controller,
            makeDevice(QStringLiteral("d1"), QStringLiteral("Studio"), 53000, QStringLiteral("macos")));
    }
    // The same, with its conversation open.
    void openStudio(ControllerUnderTest &app) {
        hearStudio(app);
        settle();
        dashboard().selectDevice(QStringLiteral("d1"));
        settle();
    }

    // The visible item with that name that a person would see, or null.
    QQuickItem *item(const QString &name) const { return findTopmostItem(window(), name); }
    QQuickItem *item(const char *name) const { return item(QString::fromLatin1(name)); }
    bool shown(const char *name) const { return item(name) != nullptr; }
    QString text(const char *name) const {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString()
                     : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
    }

    // The dialog the dashboard opened last while it is open; null otherwise.
    QObject *currentDialog() const {
        QObject *dialogs = findItem(window()->contentItem(), QStringLiteral("dashboardDialogs"), false);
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
        clickItem(window(), target);
        settle();
    }
    void click(const char *name) const {
        QQuickItem *target = item(name);
        ASSERT_NE(target, nullptr) << name;
        click(target);
    }
    void type(const QString &text) const {
        typeText(window(), text);
        settle(1);
    }
    void selectAllAndDelete() const {
        pressKey(window(), Qt::Key_A, Qt::ControlModifier);
        pressKey(window(), Qt::Key_Delete);
        settle(1);
    }
    QSet<QString> visibleTexts() const { return test::visibleTexts(window()); }
    QImage grab(QQuickItem *target) const { return grabItem(window(), target); }

    // Controllers belong to the fixture, so the window (which listens to one) goes first.
    ControllerUnderTest &makeController() { return controllers.emplace_back(); }

    std::list<ControllerUnderTest> controllers;
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
};

}  // namespace tavvel::test
