import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavvel

// A failure as one plain sentence in the screen's language, wrapped, with the original text
// (what a log or a bug report needs) behind a Details toggle.
ColumnLayout {
    id: root
    property string technical
    property string plainOverride  // a sentence the caller composed from plainError(), if any
    property transferStrings strings
    property color color: Theme.onErrorContainer
    property real fontSize: Theme.bodySmall
    readonly property bool hasDetails: technical.length > 0
                                       && (plainOverride.length > 0 || strings.hasErrorDetails(technical))
    property alias showDetails: toggle.checked
    readonly property alias text: plainText.text  // the sentence shown

    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingSmall
        PlainLabel {
            id: plainText
            objectName: root.objectName + "Plain"
            Layout.fillWidth: true
            text: root.plainOverride.length > 0 ? root.plainOverride : root.strings.plainError(root.technical)
            wrapMode: Text.Wrap
            font.pixelSize: root.fontSize
            color: root.color
            Accessible.description: root.hasDetails ? root.technical : ""
        }
        AbstractButton {
            id: toggle
            objectName: root.objectName + "DetailsToggle"
            Layout.alignment: Qt.AlignTop
            visible: root.hasDetails
            checkable: true
            hoverEnabled: true
            text: root.strings.errorDetails
            Accessible.name: text
            padding: 0
            contentItem: PlainLabel {
                text: toggle.text
                font.pixelSize: root.fontSize
                font.underline: toggle.hovered || toggle.visualFocus
                color: root.color
            }
            background: null
        }
    }
    PlainLabel {
        objectName: root.objectName + "Details"
        Layout.fillWidth: true
        visible: root.hasDetails && toggle.checked
        text: root.technical
        wrapMode: Text.WrapAnywhere
        font.pixelSize: root.fontSize - 1
        color: root.color
        opacity: 0.8
    }
}
