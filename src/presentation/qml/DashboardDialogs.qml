import QtQuick
import Tavvel

// Opens the dashboard's dialogs when it asks for them. Every opening makes a new dialog, which
// is destroyed (with the state the dashboard made for it) once it has closed.
Item {
    id: root
    readonly property TransferDashboard dashboard: TransferDashboard
    // The dialog opened last, while it is open (tests and screenshots look at it).
    property QtObject current: null
    // The states of the dialogs still open: should this item go first (with its window), the
    // dialogs go with it and their states end here.
    property var openStates: []

    function dialogClosed(dialog, dialogState) {
        if (current === dialog) {
            current = null
        }
        if (dialogState) {
            openStates = openStates.filter(state => state !== dialogState)
            dialogState.dispose()
        }
        dialog.destroy()
    }

    Component.onDestruction: {
        for (const dialogState of openStates) {
            dialogState.dispose()
        }
    }

    function openDialog(component, properties, dialogState) {
        const dialog = component.createObject(root, properties)
        if (!dialog) {
            if (dialogState) {
                dialogState.dispose()
            }
            return
        }
        // Bound to this item, so nothing runs once the window is being torn down.
        dialog.closed.connect(root, () => { if (root) root.dialogClosed(dialog, dialogState) })
        if (dialogState) {
            openStates = openStates.concat([dialogState])
        }
        root.current = dialog
        dialog.open()
    }

    Component { id: manualConnectionDialog; ManualConnectionDialog {} }
    Component { id: connectionQrDialog; ConnectionQrDialog {} }
    Component { id: settingsDialog; SettingsDialog {} }
    Component { id: createGroupDialog; CreateGroupDialog {} }
    Component { id: fileHistoryDialog; FileHistoryDialog {} }
    Component { id: deviceDetailsDialog; DeviceDetailsDialog {} }
    Component { id: shareFilesDialog; ShareFilesDialog {} }

    Connections {
        target: root.dashboard
        function onManualConnectionDialogRequested() {
            root.openDialog(manualConnectionDialog, { strings: root.dashboard.strings })
        }
        function onLocalQrRequested(endpoint, payload) {
            root.openDialog(connectionQrDialog, { endpoint: endpoint, payload: payload })
        }
        function onSettingsDialogRequested(dialogState) {
            root.openDialog(settingsDialog, { dialogState: dialogState }, dialogState)
        }
        function onCreateGroupDialogRequested(dialogState) {
            root.openDialog(createGroupDialog, { dialogState: dialogState }, dialogState)
        }
        function onFileHistoryDialogRequested() {
            root.openDialog(fileHistoryDialog, { strings: root.dashboard.strings })
        }
        function onAllFilesDialogRequested() {
            root.openDialog(fileHistoryDialog, { strings: root.dashboard.strings, everyConversation: true })
        }
        function onDeviceDetailsRequested() {
            root.openDialog(deviceDetailsDialog, {})
        }
        function onShareFilesDialogRequested(dialogState) {
            root.openDialog(shareFilesDialog, { dialogState: dialogState }, dialogState)
        }
    }
}
