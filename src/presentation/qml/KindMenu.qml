import QtQuick
import QtQuick.Controls
import Tavvel

// The chip that shows the kind of the next message and opens the menu to change it.
Item {
    id: root
    property string kind            // "text", "link" or "audio"
    property transferStrings strings
    property bool active            // a conversation is open
    property bool voiceAllowed      // and no file is being sent
    property bool compact           // the icon alone, where the composer is narrow
    signal kindChosen(string kind)

    readonly property string chipGlyph: kind === "link" ? "link" : (kind === "audio" ? "mic_none" : "notes")
    readonly property string chipLabel: kind === "link" ? strings.link : (kind === "audio" ? strings.voice : strings.text)

    implicitWidth: compact ? 40 : Math.max(76, chip.implicitWidth + 8)
    implicitHeight: 40

    HoverHandler { id: hover }
    ToolTip.text: strings.messageType
    ToolTip.visible: hover.hovered && !menu.visible
    ToolTip.delay: 500
    readonly property string tooltip: strings.messageType

    AbstractButton {
        id: chip
        objectName: "kindChip"
        anchors.centerIn: parent
        enabled: root.active
        focusPolicy: Qt.TabFocus  // Tab reaches it; a click leaves the focus in the field
        implicitHeight: 32
        leftPadding: Theme.spacingMedium
        rightPadding: Theme.spacingMedium
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        readonly property color foreground: enabled ? Theme.onPrimaryContainer : Theme.onSurfaceVariant
        readonly property string label: root.chipLabel
        Accessible.name: root.strings.messageType

        background: Rectangle {
            radius: 16
            color: chip.enabled ? Theme.withAlpha(Theme.primaryContainer, 0.72) : Theme.surfaceContainerHighest
            border.width: chip.visualFocus ? 2 : 0
            border.color: Theme.onSurface
        }
        contentItem: Row {
            spacing: Theme.spacingCompact
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                glyph: root.chipGlyph
                size: 16
                color: chip.foreground
            }
            PlainLabel {
                objectName: "kindChipLabel"
                visible: !root.compact
                anchors.verticalCenter: parent.verticalCenter
                text: root.chipLabel
                font.pixelSize: 14
                font.weight: Font.Medium
                color: chip.foreground
            }
        }
        onClicked: menu.open()
    }

    Menu {
        id: menu
        objectName: "kindMenu"
        y: -height
        onAboutToShow: currentIndex = root.kind === "link" ? 1 : (root.kind === "audio" ? 2 : 0)

        KindMenuItem {
            objectName: "kindMenuText"
            glyph: "notes"
            text: root.strings.text
            onTriggered: root.kindChosen("text")
        }
        KindMenuItem {
            objectName: "kindMenuLink"
            glyph: "link"
            text: root.strings.link
            onTriggered: root.kindChosen("link")
        }
        KindMenuItem {
            objectName: "kindMenuVoice"
            glyph: "mic_none"
            text: root.strings.voice
            enabled: root.voiceAllowed
            onTriggered: root.kindChosen("audio")
        }
    }
}
