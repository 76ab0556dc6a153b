/*
 * Puts a status icon with a menu in the system tray and keeps both in step with the dashboard. The
 * constructor creates the menu entries without text, connects the dashboard's change signals to
 * `_update` and calls it once before the icon is shown. `_update` rebuilds texts, picture and
 * tooltip from the dashboard's current state, so no earlier state is tracked here.
 */
#include "app/tray_icon.h"

#include "app/desktop_shell.h"
#include "presentation/transfer_dashboard.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace tavvel {

namespace {

// A red disc with the count in the icon's top right corner, as docks and launchers show it.
void drawUnreadBadge(QPixmap &picture, int unread) {
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The disc scales with the picture: a width of 64 gives a disc of 35.84 that starts at x =
    // 28.16.
    const qreal size = picture.width() * 0.56;
    const QRectF disc(picture.width() - size, 0, size, size);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xd9, 0x30, 0x25));
    painter.drawEllipse(disc);
    QFont font = painter.font();
    font.setBold(true);
    // Longer texts need smaller type: on a disc of 35.84, a count of 5 is drawn at 22 pixels and
    // 12 at 16.
    font.setPixelSize(int(size * (unread > 9 ? 0.45 : 0.62)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(disc, Qt::AlignCenter, unread > 99 ? QStringLiteral("99+") : QString::number(unread));
}

}  // namespace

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
    // The tray icon does not own the menu. `m_icon` is declared after `m_menu`, so it is destroyed
    // first and does not outlive the menu it points to.
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            m_shell.bringWindowForward();
        }
    });
    connect(&m_dashboard, &TransferDashboard::localStateChanged, this, &TrayIcon::_update);
    connect(&m_dashboard, &TransferDashboard::languageChanged, this, &TrayIcon::_update);
    connect(&m_dashboard, &TransferDashboard::countsChanged, this, &TrayIcon::_update);
    _update();
    m_icon->show();
}

// Defined here because the header only forward-declares the menu and icon classes, and
// `unique_ptr` needs the complete types to delete them.
TrayIcon::~TrayIcon() = default;

void TrayIcon::_update() {
    const TransferStrings strings = m_dashboard.strings();
    m_open->setText(strings.openTavvel());
    m_qr->setText(strings.showQr());
    m_qr->setEnabled(m_dashboard.hasLocalEndpoint());
    m_quit->setText(strings.quitTavvel());
    const int unread = m_dashboard.unreadCount();
    // Offline shows the icon greyed, as the desktop greys what is not available; unread
    // messages put a count on it.
    const QIcon icon = QGuiApplication::windowIcon();
    QPixmap picture = icon.pixmap(64, m_dashboard.isOnline() ? QIcon::Normal : QIcon::Disabled);
    if (unread > 0) {
        drawUnreadBadge(picture, unread);
    }
    m_icon->setIcon(QIcon(picture));
    // Starting wins over online in the tooltip, while the greyed picture follows `isOnline()`
    // alone.
    const QString state = m_dashboard.isStarting() ? strings.starting()
                          : m_dashboard.isOnline() ? strings.online()
                                                   : strings.offline();
    m_icon->setToolTip(QStringLiteral("Tavvel · ") + state +
                       (unread > 0 ? QStringLiteral(" · ") + strings.unreadCount(unread) : QString()));
}

}  // namespace tavvel
