pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavvel

// Name, avatar, language and room server. The language switches the whole screen at once;
// the rest is kept only by Save. Title and buttons keep the language the dialog opened in.
TavvelDialog {
    id: root
    readonly property TransferDashboard dashboard: TransferDashboard
    property SettingsDialogState dialogState
    // The content follows the screen's language as it changes.
    readonly property transferStrings liveStrings: dashboard.strings

    objectName: "settingsDialog"
    title: dialogState ? dialogState.strings.settings : ""
    width: Math.min(420, parent.width - 80) + leftPadding + rightPadding
    height: Math.min(implicitHeight, parent.height - 48)

    Connections {
        target: root.dialogState
        function onCloseRequested() { root.close() }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        implicitHeight: content.implicitHeight
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            width: scroller.width
            spacing: 0

            SectionHeading {
                objectName: "settingsProfileHeading"
                text: root.liveStrings.profile
            }
            OutlinedTextField {
                objectName: "settingsNameField"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingMedium + Theme.spacingCompact
                label: root.liveStrings.displayName
                text: root.dialogState ? root.dialogState.name : ""
                onTextEdited: root.dialogState.name = text
            }

            SectionHeading {
                Layout.topMargin: Theme.spacingMedium
                text: root.liveStrings.avatar
            }
            Flow {
                objectName: "avatarChoices"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingSmall
                spacing: Theme.spacingSmall
                Repeater {
                    model: root.dialogState ? root.dialogState.avatarChoices : []
                    delegate: ChoiceChip {
                        required property string modelData
                        required property int index
                        objectName: "avatarChip" + index
                        label: modelData
                        selected: root.dialogState !== null && root.dialogState.avatarEmoji === modelData
                        onClicked: root.dialogState.avatarEmoji = modelData
                    }
                }
            }

            SectionHeading {
                Layout.topMargin: Theme.spacingLarge + Theme.spacingTiny
                text: root.liveStrings.languageLabel
            }
            Row {
                objectName: "languageSelector"
                Layout.topMargin: Theme.spacingMedium
                Repeater {
                    model: [{ name: "english", label: "English" }, { name: "chinese", label: "中文" }]
                    delegate: SegmentButton {
                        required property var modelData
                        required property int index
                        objectName: "languageSegment_" + modelData.name
                        label: modelData.label
                        first: index === 0
                        last: index === 1
                        selected: root.dashboard.language === modelData.name
                        onClicked: root.dashboard.language = modelData.name
                    }
                }
            }

            SectionHeading {
                Layout.topMargin: Theme.spacingLarge + Theme.spacingTiny
                text: root.liveStrings.connection
            }
            OutlinedTextField {
                objectName: "settingsRoomServerField"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingMedium + Theme.spacingCompact
                Layout.bottomMargin: Theme.spacingXSmall
                label: root.liveStrings.roomServer
                hint: root.liveStrings.roomServerHint
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                text: root.dialogState ? root.dialogState.roomServerUrl : ""
                onTextEdited: root.dialogState.roomServerUrl = text
            }

            // The desktop app's own settings, applied at once.
            SectionHeading {
                objectName: "settingsDesktopHeading"
                Layout.topMargin: Theme.spacingLarge
                visible: root.dashboard.hasDesktopSettings
                text: root.liveStrings.desktop
            }
            ToggleSwitch {
                objectName: "closeToTraySwitch"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingXSmall
                // Without a tray, closing must quit: a hidden peer could not be reached again.
                visible: root.dashboard.hasDesktopSettings && root.dashboard.trayAvailable
                text: root.liveStrings.closeToTray
                checked: root.dashboard.closeToTray
                onToggled: {
                    root.dashboard.closeToTray = checked
                    checked = Qt.binding(() => root.dashboard.closeToTray)
                }
            }
            PlainLabel {
                Layout.fillWidth: true
                visible: root.dashboard.hasDesktopSettings && root.dashboard.trayAvailable
                text: root.liveStrings.closeToTrayHint
                wrapMode: Text.Wrap
                font.pixelSize: Theme.bodySmall
                color: Theme.onSurfaceVariant
            }
            ToggleSwitch {
                objectName: "notificationsSwitch"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingXSmall
                visible: root.dashboard.hasDesktopSettings
                text: root.liveStrings.showNotifications
                checked: root.dashboard.notificationsEnabled
                onToggled: {
                    root.dashboard.notificationsEnabled = checked
                    checked = Qt.binding(() => root.dashboard.notificationsEnabled)
                }
            }
            ToggleSwitch {
                objectName: "startAtLoginSwitch"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingXSmall
                visible: root.dashboard.hasDesktopSettings
                text: root.liveStrings.startAtLogin
                checked: root.dashboard.startAtLogin
                onToggled: {
                    root.dashboard.startAtLogin = checked
                    checked = Qt.binding(() => root.dashboard.startAtLogin)
                }
            }

            // Applied at once, as the language is: it decides who may reach this device.
            SectionHeading {
                Layout.topMargin: Theme.spacingLarge
                text: root.liveStrings.security
            }
            ToggleSwitch {
                objectName: "encryptedOnlySwitch"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingXSmall
                text: root.liveStrings.refuseUnencryptedPeers
                checked: root.dashboard.encryptedOnly
                onToggled: {
                    root.dashboard.encryptedOnly = checked
                    checked = Qt.binding(() => root.dashboard.encryptedOnly)
                }
            }
            PlainLabel {
                Layout.fillWidth: true
                text: root.liveStrings.refuseUnencryptedPeersHint
                wrapMode: Text.Wrap
                font.pixelSize: Theme.bodySmall
                color: Theme.onSurfaceVariant
            }
            SectionHeading {
                Layout.topMargin: Theme.spacingMedium
                text: root.liveStrings.yourKey
            }
            TextEdit {
                objectName: "settingsOwnFingerprint"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingXSmall
                Layout.bottomMargin: Theme.spacingXSmall
                text: root.dashboard.ownFingerprint
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.family: "monospace"
                font.pixelSize: Theme.bodySmall
                color: Theme.onSurfaceVariant
                selectionColor: Theme.primaryContainer
                selectedTextColor: Theme.onPrimaryContainer
            }
        }
    }

    footer: DialogFooter {
        Button {
            objectName: "settingsCloseButton"
            flat: true
            text: root.dialogState ? root.dialogState.strings.close : ""
            DialogButtonBox.buttonRole: Dialog.ActionRole
            onClicked: root.close()
        }
        Button {
            objectName: "settingsSaveButton"
            highlighted: true
            Material.elevation: 0
            text: root.dialogState ? root.dialogState.strings.save : ""
            DialogButtonBox.buttonRole: Dialog.ActionRole
            onClicked: root.dialogState.save()
        }
    }

    component SectionHeading: PlainLabel {
        Layout.fillWidth: true
        font.pixelSize: Theme.bodyMedium
        font.weight: Font.DemiBold
        color: Theme.onSurface
    }

    // A selectable chip: outlined, filled with a check mark while selected.
    component ChoiceChip: AbstractButton {
        id: chip
        property string label
        property bool selected
        implicitHeight: 32
        leftPadding: Theme.spacingMedium
        rightPadding: Theme.spacingMedium
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        checkable: false
        Accessible.name: label
        Accessible.checked: selected
        background: Rectangle {
            radius: 8
            color: chip.selected ? Theme.primaryContainer
                                 : (chip.hovered ? Theme.withAlpha(Theme.onSurface, 0.06) : "transparent")
            border.width: chip.selected ? 0 : 1
            border.color: Theme.outline
        }
        contentItem: Row {
            spacing: Theme.spacingCompact
            Icon {
                visible: chip.selected
                anchors.verticalCenter: parent.verticalCenter
                glyph: "check"
                size: 18
                color: Theme.onPrimaryContainer
            }
            PlainLabel {
                anchors.verticalCenter: parent.verticalCenter
                text: chip.label
                font.pixelSize: Theme.bodyMedium + 2
            }
        }
    }

    // One part of a segmented selector.
    component SegmentButton: AbstractButton {
        id: segment
        property string label
        property bool selected
        property bool first
        property bool last
        implicitHeight: 40
        implicitWidth: Math.max(112, segmentRow.implicitWidth + 2 * Theme.spacingLarge)
        Accessible.name: label
        Accessible.checked: selected
        background: Item {
            clip: true
            Rectangle {
                // Rounded only on the outer ends: the inner corners are pushed out of view.
                x: segment.first ? 0 : -20
                width: parent.width + (segment.first ? 0 : 20) + (segment.last ? 0 : 20)
                height: parent.height
                radius: height / 2
                color: segment.selected ? Theme.primaryContainer : "transparent"
                border.width: 1
                border.color: Theme.outline
            }
            Rectangle {
                visible: !segment.first
                width: 1
                height: parent.height
                color: Theme.outline
            }
        }
        // A plain child, not the content item: an id inside that deferred item makes it immediate.
        Row {
            id: segmentRow
            anchors.centerIn: parent
            spacing: Theme.spacingSmall
            Icon {
                visible: segment.selected
                anchors.verticalCenter: parent.verticalCenter
                glyph: "check"
                size: 18
                color: Theme.onPrimaryContainer
            }
            PlainLabel {
                anchors.verticalCenter: parent.verticalCenter
                text: segment.label
                font.pixelSize: Theme.bodyMedium
                font.weight: Font.Medium
                color: segment.selected ? Theme.onPrimaryContainer : Theme.onSurface
            }
        }
    }
}
