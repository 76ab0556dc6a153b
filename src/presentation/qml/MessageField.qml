import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavvel

// The text field of the composer, one line high at first and growing to five, with the kind
// chip at its right end. Enter sends (Shift+Enter starts a new line), Tab leaves; the composer decides
// whether a send is possible.
Rectangle {
    id: root
    property string text
    property string kind
    property transferStrings strings
    property string recipientName
    property bool hasTarget
    property bool voiceAllowed
    property bool compact           // a narrow composer: the kind chip shows its icon alone
    property alias field: field

    signal textEdited(string text)
    signal submitted()
    signal kindChosen(string kind)

    readonly property real maxFieldHeight: 5 * fontMetrics.lineSpacing + field.topPadding + field.bottomPadding

    radius: 20
    color: hasTarget ? Theme.surface : Theme.withAlpha(Theme.surfaceContainerHighest, 0.64)
    implicitHeight: Math.max(44, row.implicitHeight)

    FontMetrics {
        id: fontMetrics
        font: field.font
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: Theme.spacingXSmall
        anchors.rightMargin: Theme.spacingTiny
        spacing: 0

        ScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(field.implicitHeight, root.maxFieldHeight)
            Layout.alignment: Qt.AlignVCenter
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            TextArea {
                id: field
                objectName: "composerField"
                enabled: root.hasTarget
                text: root.text
                // The hint names the peer, so it is drawn by a plain label below: the style's own
                // placeholder would read the name as markup.
                readonly property string hint: root.recipientName.length === 0
                                               ? root.strings.selectDeviceToChat
                                               : (root.kind === "link" ? root.strings.pasteLinkFor(root.recipientName)
                                                                       : root.strings.messageDevice(root.recipientName))
                // Without the name, for a field too narrow to show it whole.
                readonly property string shortHint: root.recipientName.length === 0
                                                    ? root.strings.selectDeviceToChat
                                                    : (root.kind === "link" ? root.strings.pasteLinkHint
                                                                            : root.strings.messageHint)
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                inputMethodHints: root.kind === "link" ? Qt.ImhUrlCharactersOnly : Qt.ImhNone
                font.pixelSize: 16
                color: Theme.onSurface
                leftPadding: Theme.spacingMedium
                rightPadding: Theme.spacingSmall
                topPadding: 11
                bottomPadding: 11
                background: null
                onTextChanged: if (text !== root.text) root.textEdited(text)

                PlainLabel {
                    objectName: "composerPlaceholder"
                    x: field.leftPadding
                    y: field.topPadding
                    width: field.width - field.leftPadding - field.rightPadding
                    height: field.height - field.topPadding - field.bottomPadding
                    visible: !field.length && !field.preeditText
                    text: fontMetrics.advanceWidth(field.hint) <= width ? field.hint : field.shortHint
                    font: field.font
                    color: Theme.onSurfaceVariant
                    elide: Text.ElideRight
                }

                Keys.onPressed: (event) => {
                    // Tab moves on through the screen, as in any other field: a message has no use
                    // for tab characters and keyboard users must be able to leave the box.
                    if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) {
                        event.accepted = true
                        const forward = event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier)
                        const next = field.nextItemInFocusChain(forward)
                        if (next && next !== field)
                            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                        return
                    }
                    if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                        return
                    event.accepted = true
                    if (event.modifiers & Qt.ShiftModifier)
                        field.insert(field.cursorPosition, "\n")
                    else
                        root.submitted()
                }
            }
        }

        KindMenu {
            Layout.alignment: Qt.AlignBottom
            Layout.bottomMargin: Theme.spacingTiny
            kind: root.kind
            compact: root.compact
            strings: root.strings
            active: root.hasTarget
            voiceAllowed: root.voiceAllowed
            onKindChosen: (kind) => root.kindChosen(kind)
        }
    }
}
