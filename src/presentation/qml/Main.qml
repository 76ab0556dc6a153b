import QtQuick
import QtQuick.Controls.Material

ApplicationWindow {
    id: window
    title: "Tavvel"
    width: 1180
    height: 760
    visible: true
    Material.theme: Material.Light
    Material.accent: "#07C160"
    Material.primary: "#07C160"
    color: "#F5F5F5"

    Label {
        anchors.centerIn: parent
        text: "Tavvel"
        font.pixelSize: 28
    }
}
