import QtQuick
import Tavvel

// The manual connection panel in a dialog; it shows the same state as the phone layout's card.
TavvelDialog {
    id: root
    readonly property TransferDashboard dashboard: TransferDashboard
    // The texts of the language the dialog was opened in.
    property transferStrings strings

    objectName: "manualConnectionDialog"
    leftPadding: Theme.spacingSmall
    rightPadding: Theme.spacingSmall
    topPadding: Theme.spacingSmall
    bottomPadding: Theme.spacingSmall
    header: null
    width: Math.min(440, parent.width - 80)

    Connections {
        target: root.dashboard
        function onManualEndpointCursorRequested(position) {
            panel.placeCursor(position)
        }
    }

    ManualConnectionPanel {
        id: panel
        objectName: "dialogManualConnectionPanel"
        anchors.fill: parent
        asCard: false
        text: root.dashboard.manualEndpointText
        connecting: root.dashboard.connecting
        errorText: root.dashboard.manualConnectError
        strings: root.strings
        onTextEdited: (text) => root.dashboard.manualEndpointText = text
        onConnectRequested: root.dashboard.connectManually()
        onCancelRequested: root.dashboard.cancelManualConnection()
        onPasteRequested: root.dashboard.pasteManualEndpoint()
        onClearRequested: root.dashboard.clearManualEndpoint()
    }
}
