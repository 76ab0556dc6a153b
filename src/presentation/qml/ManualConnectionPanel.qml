import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavvel

// Connect by typing or pasting an address, a connection code or a room code.
Rectangle {
    id: root
    property string text
    property bool connecting
    property string errorText
    property bool asCard: true
    property var strings

    signal textEdited(string text)
    signal connectRequested()
    signal pasteRequested()
    signal clearRequested()

    color: asCard ? Theme.cardColor : "transparent"
    radius: Theme.cardRadius
    implicitHeight: column.implicitHeight + 32

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: root.width - 32
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Icon {
                glyph: "add_link"
                color: Theme.primary
            }
            Label {
                Layout.fillWidth: true
                text: root.strings.manualConnection
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.titleMedium
                font.weight: Font.DemiBold
                color: Theme.onSurface
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 0
            TextField {
                objectName: "manualEndpointField"
                Layout.fillWidth: true
                text: root.text
                placeholderText: root.strings.connectionCodeHint
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                Accessible.name: root.strings.connectionCodeOrAddress
                onTextEdited: root.textEdited(text)
                onAccepted: root.connectRequested()
            }
            IconButton {
                objectName: "manualPasteButton"
                iconName: "content_paste"
                tooltip: root.strings.pasteAddress
                onClicked: root.pasteRequested()
            }
            IconButton {
                objectName: "manualClearButton"
                iconName: "close"
                tooltip: root.strings.clearAddress
                onClicked: root.clearRequested()
            }
        }
        Button {
            objectName: "manualConnectButton"
            Layout.alignment: Qt.AlignRight
            enabled: !root.connecting
            highlighted: true
            text: root.connecting ? root.strings.connecting : root.strings.connect
            icon.source: root.connecting ? "" : "icons/add_link.svg"
            onClicked: root.connectRequested()
            BusyIndicator {
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 18
                visible: root.connecting
                running: root.connecting
            }
        }
        Label {
            objectName: "manualConnectError"
            Layout.fillWidth: true
            visible: root.errorText.length > 0
            text: root.errorText
            wrapMode: Text.Wrap
            color: Theme.error
            font.pixelSize: Theme.bodySmall
        }
    }
}
