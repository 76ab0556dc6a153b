#pragma once
// The root of the desktop app: the QML engine with its style, theme and language, showing the
// dashboard bound to the controller.

#include "presentation/platform_services.h"
#include "presentation/transfer_strings.h"

#include <QObject>
#include <QSize>

#include <memory>
#include <optional>

class QQmlApplicationEngine;
class QQuickWindow;

namespace tavvel {

class TransferAppController;
class TransferDashboard;

class TavvelApp : public QObject {
    Q_OBJECT

public:
    struct Options {
        PlatformServices services = PlatformServices::system();
        // Empty: the language of the system locale.
        std::optional<TransferLanguage> language;
        // Draw with Qt Quick's software renderer (screenshots, tests without a GPU).
        bool softwareRendering = false;
    };

    explicit TavvelApp(TransferAppController &controller, QObject *parent = nullptr);
    TavvelApp(TransferAppController &controller, Options options, QObject *parent = nullptr);
    ~TavvelApp() override;

    // Creates the window; false (with the reason on stderr) when the QML failed to load.
    bool load();

    QQuickWindow *window() const { return m_window; }
    TransferDashboard &dashboard() const { return *m_dashboard; }
    QQmlApplicationEngine &engine() const { return *m_engine; }

    // Renders the window as it is now and writes it to `path` as PNG.
    bool saveScreenshot(const QString &path) const;

private:
    TransferAppController &m_controller;
    Options m_options;
    std::unique_ptr<TransferDashboard> m_dashboard;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};

// Parses "WxH" (for example "1180x760"); nothing for anything else.
std::optional<QSize> parseWindowSize(const QString &text);

}  // namespace tavvel
