// Qt Quick Test main for the QML component tests (tst_*.qml). The setup gives every test engine
// what the components need: the Tavvel module, the Material style on the software renderer, a
// real dashboard over a controller in a temporary folder (DashboardDialogs and the dialogs it
// opens read it), and TestTexts with the strings of both languages.
#include "dashboard_test_support.h"
#include "presentation/transfer_dashboard.h"
#include "presentation/transfer_strings.h"

#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(TavvelPlugin)

namespace tavvel::test {

// The texts of each language, for components that are handed their strings.
class TestTexts : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavvel::TransferStrings english READ english CONSTANT)
    Q_PROPERTY(tavvel::TransferStrings chinese READ chinese CONSTANT)

public:
    using QObject::QObject;
    static TransferStrings english() { return TransferStrings(TransferLanguage::english); }
    static TransferStrings chinese() { return TransferStrings(TransferLanguage::chinese); }
};

class QmlComponentsSetup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable() {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        qmlRegisterSingletonType<TestTexts>("TavvelTest", 1, 0, "TestTexts",
                                            [](QQmlEngine *, QJSEngine *) { return new TestTexts; });
        m_app = std::make_unique<ControllerUnderTest>();
        m_dashboard = std::make_unique<TransferDashboard>(
            *m_app->controller,
            PlatformServices{std::make_shared<RecordingClipboard>(), std::make_shared<RecordingLauncher>()},
            TransferLanguage::english);
    }

    void qmlEngineAvailable(QQmlEngine *engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        TransferDashboard::attachToEngine(*engine, m_dashboard.get());
    }

    // The dashboard goes before the controller it listens to, both while the application lives.
    void cleanupTestCase() {
        m_dashboard.reset();
        m_app.reset();
    }

private:
    std::unique_ptr<ControllerUnderTest> m_app;
    std::unique_ptr<TransferDashboard> m_dashboard;
};

}  // namespace tavvel::test

QUICK_TEST_MAIN_WITH_SETUP(qml_components, tavvel::test::QmlComponentsSetup)

#include "qml_components_main.moc"
