// GoogleTest main with a Qt application, so tests can run the event loop and await coroutines.
#include <gtest/gtest.h>

#ifdef TAVVEL_TEST_GUI
#include <QtQml/QQmlExtensionPlugin>
#ifdef TAVVEL_TEST_WIDGETS
// The app's own tests: its tray menu is a widget, as in the executable.
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif
// Tests that load the app's QML themselves find its module (the app registers it the same way).
Q_IMPORT_QML_PLUGIN(TavvelPlugin)
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char **argv) {
#ifdef TAVVEL_TEST_GUI
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#endif
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
