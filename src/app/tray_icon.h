#pragma once
// The status-notifier icon: whether the peer is online and how much is unread, and a menu that
// opens the window, shows the connection QR code and quits.

#include <QObject>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tavvel {

class DesktopShell;
class TransferDashboard;

class TrayIcon : public QObject {
    Q_OBJECT

public:
    // Needs a QApplication: the menu is a widget.
    TrayIcon(TransferDashboard &dashboard, DesktopShell &shell, QObject *parent = nullptr);
    ~TrayIcon() override;

    const QSystemTrayIcon &systemTrayIcon() const { return *m_icon; }
    QMenu &menu() const { return *m_menu; }

private:
    void _update();

    TransferDashboard &m_dashboard;
    DesktopShell &m_shell;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QAction *m_open = nullptr;
    QAction *m_qr = nullptr;
    QAction *m_quit = nullptr;
};

}  // namespace tavvel
