import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavvel

// Connect by typing or pasting an address, a connection code or a room code. On a card in the
// phone layout, plain inside the manual connection dialog.
Rectangle {
    id: root
    property string text
    property bool connecting
    property string errorText
    property bool asCard: true
    property transferStrings strings

    signal textEdited(string text)
    signal connectRequested()
    signal cancelRequested()
    signal pasteRequested()
    signal clearRequested()

    color: asCard ? Theme.cardColor : "transparent"
    radius: asCard ? Theme.cardRadius : 0
    implicitHeight: column.implicitHeight + 2 * Theme.spacingLarge
    implicitWidth: 360

    // Puts the field's cursor at `position`, at most at the end (after a paste: behind the text).
    function placeCursor(position) {
        field.cursorPosition = Math.min(position, field.length)
    }

    ColumnLayout {
        id: column
        x: Theme.spacingLarge
        y: Theme.spacingLarge
        width: root.width - 2 * Theme.spacingLarge
        spacing: Theme.spacingMedium

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            Icon {
                glyph: "add_link"
                color: Theme.primary
            }
            PlainLabel {
                objectName: "manualConnectionTitle"
                Layout.fillWidth: true
                text: root.strings.manualConnection
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.titleMedium
                font.weight: Font.Medium
                color: Theme.onSurface
            }
        }
        OutlinedTextField {
            id: field
            objectName: "manualEndpointField"
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingXSmall
            text: root.text
            label: root.strings.connectionCodeOrAddress
            hint: root.strings.connectionCodeHint
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            EnterKey.type: Qt.EnterKeyDone
            trailingWidth: fieldButtons.width
            onTextEdited: root.textEdited(text)
            onAccepted: root.connectRequested()

            Row {
                id: fieldButtons
                anchors.right: parent.right
                anchors.rightMargin: Theme.spacingXSmall
                anchors.verticalCenter: parent.verticalCenter
                IconButton {
                    objectName: "manualPasteButton"
                    iconName: "content_paste"
                    tooltip: root.strings.pasteAddress
                    focusPolicy: Qt.NoFocus
                    onClicked: root.pasteRequested()
                }
                IconButton {
                    objectName: "manualClearButton"
                    iconName: "close"
                    tooltip: root.strings.clearAddress
                    focusPolicy: Qt.NoFocus
                    onClicked: root.clearRequested()
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall
            Item { Layout.fillWidth: true }
            Button {
                objectName: "manualCancelButton"
                visible: root.connecting
                flat: true
                text: root.strings.cancel
                onClicked: root.cancelRequested()
            }
            Button {
                id: connectButton
                objectName: "manualConnectButton"
                enabled: !root.connecting
                highlighted: true
                Material.elevation: 0
                text: root.connecting ? root.strings.connecting : root.strings.connect
                leftPadding: Theme.spacingLarge
                rightPadding: Theme.spacingRoomy
                contentItem: Row {
                    spacing: Theme.spacingSmall
                    Item {
                        width: 18
                        height: 18
                        anchors.verticalCenter: parent.verticalCenter
                        Icon {
                            anchors.centerIn: parent
                            visible: !root.connecting
                            glyph: "link"
                            size: 18
                            color: Theme.onPrimary
                        }
                        BusyIndicator {
                            objectName: "manualConnectProgress"
                            anchors.fill: parent
                            padding: 0
                            visible: root.connecting
                            running: root.connecting
                            Material.accent: Theme.onSurfaceVariant
                        }
                    }
                    PlainLabel {
                        objectName: "manualConnectButtonText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: connectButton.text
                        font.pixelSize: Theme.bodyMedium
                        font.weight: Font.Medium
                        color: root.connecting ? Theme.withAlpha(Theme.onSurface, 0.38) : Theme.onPrimary
                    }
                }
                onClicked: root.connectRequested()
            }
        }
        ErrorText {
            objectName: "manualConnectError"
            Layout.fillWidth: true
            visible: root.errorText.length > 0
            technical: root.errorText
            strings: root.strings
            color: Theme.error
            fontSize: Theme.bodyMedium
        }
    }
}
