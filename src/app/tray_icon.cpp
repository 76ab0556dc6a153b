#include "app/tray_icon.h"

#include "app/desktop_shell.h"
#include "presentation/transfer_dashboard.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace tavvel {

TrayIcon::TrayIcon(TransferDashboard &dashboard, DesktopShell &shell, QObject *parent)
    : QObject(parent),
      m_dashboard(dashboard),
      m_shell(shell),
      m_menu(std::make_unique<QMenu>()),
      m_icon(std::make_unique<QSystemTrayIcon>()) {
    m_open = m_menu->addAction(QString(), &m_shell, &DesktopShell::bringWindowForward);
    m_qr = m_menu->addAction(QString(), this, [this] {
        m_shell.bringWindowForward();
        m_dashboard.showLocalQr();
    });
    m_menu->addSeparator();
    m_quit = m_menu->addAction(QString(), qApp, &QCoreApplication::quit);
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            m_shell.bringWindowForward();
        }
    });
    connect(&m_dashboard, &TransferDashboard::localStateChanged, this, &TrayIcon::_update);
    connect(&m_dashboard, &TransferDashboard::languageChanged, this, &TrayIcon::_update);
    _update();
    m_icon->show();
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::_update() {
    const TransferStrings strings = m_dashboard.strings();
    m_open->setText(strings.openTavvel());
    m_qr->setText(strings.showQr());
    m_qr->setEnabled(m_dashboard.hasLocalEndpoint());
    m_quit->setText(strings.quitTavvel());
    // Offline shows the icon greyed, as the desktop greys what is not available.
    const QIcon icon = QGuiApplication::windowIcon();
    m_icon->setIcon(m_dashboard.isOnline() ? icon : QIcon(icon.pixmap(64, QIcon::Disabled)));
    const QString state = m_dashboard.isStarting() ? strings.starting()
                          : m_dashboard.isOnline() ? strings.online()
                                                   : strings.offline();
    m_icon->setToolTip(QStringLiteral("Tavvel · ") + state);
}

}  // namespace tavvel
