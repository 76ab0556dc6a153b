import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavvel

// The "me" tab's list of actions: settings.
Card {
    id: root
    property transferStrings strings
    signal settings()

    padding: Theme.spacingXSmall

    ItemDelegate {
        objectName: "meSettingsRow"
        Layout.fillWidth: true
        onClicked: root.settings()
        contentItem: RowLayout {
            spacing: Theme.spacingLarge
            Icon {
                glyph: "settings_outline"
                color: Theme.primary
            }
            PlainLabel {
                Layout.fillWidth: true
                text: root.strings.settings
                font.pixelSize: Theme.bodyMedium + 1
                color: Theme.onSurface
            }
            Icon {
                glyph: "chevron_right"
                color: Theme.onSurfaceVariant
            }
        }
    }
}
