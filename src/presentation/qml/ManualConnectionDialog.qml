import QtQuick
import Tavvel

// The manual connection panel in a dialog. Its connecting state and error are those of the
// moment its last action (connect, paste, clear) finished; the field itself is always live.
TavvelDialog {
    id: root
    readonly property TransferDashboard dashboard: TransferDashboard
    // The texts of the language the dialog was opened in.
    property transferStrings strings
    property bool shownConnecting
    property string shownError

    function refresh() {
        shownConnecting = dashboard.connecting
        shownError = dashboard.manualConnectError
    }

    objectName: "manualConnectionDialog"
    leftPadding: Theme.spacingSmall
    rightPadding: Theme.spacingSmall
    topPadding: Theme.spacingSmall
    bottomPadding: Theme.spacingSmall
    header: null
    width: Math.min(440, parent.width - 80)
    Component.onCompleted: refresh()

    Connections {
        target: root.dashboard
        function onManualConnectionActionFinished() {
            root.refresh()
        }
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
        connecting: root.shownConnecting
        errorText: root.shownError
        strings: root.strings
        onTextEdited: (text) => root.dashboard.manualEndpointText = text
        onConnectRequested: root.dashboard.connectManually()
        onPasteRequested: root.dashboard.pasteManualEndpoint()
        onClearRequested: root.dashboard.clearManualEndpoint()
    }
}
