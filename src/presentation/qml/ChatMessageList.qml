pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Tavvel

// One conversation as a timeline of bubbles, newest at the bottom: messages of every kind and
// file transfers merged by time. What each bubble shows is decided by ChatTimelineModel; this
// view draws it and passes the user's choices on.
Item {
    id: root
    property MessageListModel messagesModel      // the conversation's messages
    property TransferListModel transfersModel    // the conversation's transfers
    property transferStrings strings
    property bool framed: true
    property bool showHeader: true

    signal imageNoteChanged(string messageId, string note)
    signal acceptTransfer(string transferId)
    signal resumeTransfer(string transferId)
    signal rejectTransfer(string transferId)

    readonly property alias timeline: timeline

    ChatTimelineModel {
        id: timeline
        messages: root.messagesModel
        transfers: root.transfersModel
        strings: root.strings
    }
    ChatMessageActions {
        id: actions
        dashboard: TransferDashboard
    }
    // Every rebuild looks at the media files again, so a deleted file shows as unavailable.
    Connections {
        target: TransferDashboard
        function onRebuilt() { timeline.scheduleRefresh() }
        // Another conversation opens at its newest bubble.
        function onSelectionChanged() {
            list.followsNewest = true
            pinAgain.restart()
        }
    }

    Rectangle {
        objectName: "messageListCard"
        anchors.fill: parent
        anchors.margins: root.framed ? Theme.spacingLarge : 0
        visible: root.framed
        color: Theme.cardColor
        radius: Theme.cardRadius
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: root.framed ? Theme.spacingXXLarge : 0
        spacing: Theme.spacingLarge

        RowLayout {
            objectName: "messageListHeader"
            visible: root.showHeader
            Layout.fillWidth: true
            spacing: Theme.spacingSmall
            Icon {
                glyph: "chat_bubble"
                size: 20
                color: Theme.primary
            }
            PlainLabel {
                Layout.fillWidth: true
                text: root.strings.messages
                elide: Text.ElideRight
                font.pixelSize: Theme.titleMedium
                font.weight: Font.DemiBold
                color: Theme.onSurface
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            EmptyMessagesState {
                objectName: "emptyMessagesState"
                anchors.centerIn: parent
                visible: timeline.count === 0
                strings: root.strings
            }

            ListView {
                id: list
                objectName: "messageBubbleList"
                anchors.fill: parent
                visible: timeline.count > 0
                model: timeline
                // Item 0 is the newest and sits lowest; the view opens there.
                verticalLayoutDirection: ListView.BottomToTop
                reuseItems: true
                cacheBuffer: 600
                clip: true
                spacing: 0
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { id: scrollBar }
                // The scroll bar lies over the view's right edge; the bubbles keep clear of it.
                readonly property real bubbleWidth: width - scrollBar.width

                // How far the newest bubble's bottom lies below sight: 0 at the bottom, the whole
                // content while that bubble is too far away to be made.
                function hiddenBelow() {
                    const newest = itemAtIndex(0)
                    return newest ? newest.y + newest.height - (contentY + height) : contentHeight
                }
                // While the user is at the newest bubble the view stays there, whatever changes
                // its height or the bubbles' (sending, a growing composer, an error line, a
                // narrower window). Only the user's own scrolling lets go of it or takes it back.
                property bool followsNewest: true
                function userScrolled() {
                    if (moving || dragging || flicking || scrollBar.pressed)
                        followsNewest = hiddenBelow() < 2
                }
                function keepNewestInView() {
                    if (followsNewest && count > 0 && !moving && Math.abs(hiddenBelow()) >= 0.5)
                        positionViewAtBeginning()
                }
                // Height changes come in bursts (a layout pass); one look after them is enough.
                Timer {
                    id: pinAgain
                    interval: 0
                    onTriggered: list.keepNewestInView()
                }
                onContentYChanged: userScrolled()
                onMovementEnded: userScrolled()
                onHeightChanged: pinAgain.restart()
                onContentHeightChanged: pinAgain.restart()
                onCountChanged: pinAgain.restart()
                onWidthChanged: pinAgain.restart()
                onVisibleChanged: pinAgain.restart()

                delegate: DelegateChooser {
                    role: "bubble"
                    DelegateChoice {
                        roleValue: "transfer"
                        ChatTransferBubble {
                            width: list.bubbleWidth
                            strings: root.strings
                            onAcceptRequested: (transferId) => root.acceptTransfer(transferId)
                            onResumeRequested: (transferId) => root.resumeTransfer(transferId)
                            onRejectRequested: (transferId) => root.rejectTransfer(transferId)
                            onOpenFileRequested: (path) => actions.openLocalFile(path)
                            onShowInFolderRequested: (path) => actions.openContainingFolder(path)
                        }
                    }
                    DelegateChoice {
                        roleValue: "text"
                        ChatTextBubble {
                            width: list.bubbleWidth
                            strings: root.strings
                            onCopyRequested: (content) => actions.copyMessage(content)
                            onOpenLinkRequested: (content) => actions.openLink(content)
                        }
                    }
                    DelegateChoice {
                        roleValue: "image"
                        ChatImageBubble {
                            width: list.bubbleWidth
                            strings: root.strings
                            onCopyRequested: (content) => actions.copyMessage(content)
                            onViewImageRequested: (messageId, fileUrl, imageNote) =>
                                                  previewDialog.openFor(messageId, fileUrl, imageNote)
                        }
                    }
                    DelegateChoice {
                        roleValue: "media"
                        ChatMediaBubble {
                            width: list.bubbleWidth
                            strings: root.strings
                            onCopyRequested: (content) => actions.copyMessage(content)
                        }
                    }
                }
            }
        }
    }

    ImagePreviewDialog {
        id: previewDialog
        parent: Overlay.overlay
        strings: root.strings
        onNoteSaved: (messageId, note) => root.imageNoteChanged(messageId, note)
    }
}
