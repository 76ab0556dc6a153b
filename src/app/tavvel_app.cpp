#include "app/tavvel_app.h"

#include "presentation/interface_font.h"
#include "presentation/transfer_dashboard.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(TavvelPlugin)

namespace tavvel {

TavvelApp::TavvelApp(TransferAppController &controller, QObject *parent)
    : TavvelApp(controller, Options(), parent) {}

TavvelApp::TavvelApp(TransferAppController &controller, Options options, QObject *parent)
    : QObject(parent),
      m_controller(controller),
      m_options(std::move(options)) {}

TavvelApp::~TavvelApp() {
    // The window's bindings read the dashboard, so the engine goes first.
    m_engine.reset();
    m_dashboard.reset();
}

bool TavvelApp::load() {
    if (m_engine) {
        return m_window != nullptr;
    }
    // The language comes from the system locale before the app pins its own locale.
    const TransferLanguage language = m_options.language.value_or(_initialLanguage(QLocale::system()));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The style is fixed once per process; a second app in the same process (tests) keeps it.
    if (QQuickStyle::name() != QStringLiteral("Material")) {
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }
    if (m_options.softwareRendering) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tavvel"));
    useInterfaceFont();  // before the style reads the application font
    // The installed theme's icon where there is one (its PNG sizes are drawn for small places).
    QGuiApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("org.tavvel.Tavvel"), QIcon(QStringLiteral(":/icons/org.tavvel.Tavvel.svg"))));

    m_dashboard = std::make_unique<TransferDashboard>(m_controller, m_options.services, language);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->setUiLanguage(QStringLiteral("en_US"));
    TransferDashboard::attachToEngine(*m_engine, m_dashboard.get());
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Tavvel/qml/Main.qml")));
    const auto roots = m_engine->rootObjects();
    m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    return m_window != nullptr;
}

bool TavvelApp::saveScreenshot(const QString &path) const {
    if (!m_window) {
        return false;
    }
    const QImage image = m_window->grabWindow();
    return !image.isNull() && image.save(path, "PNG");
}

std::optional<QSize> parseWindowSize(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{2,5})[xX](\\d{2,5})$"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QSize size(match.captured(1).toInt(), match.captured(2).toInt());
    if (size.width() < 100 || size.height() < 100) {
        return std::nullopt;
    }
    return size;
}

}  // namespace tavvel
