import QtQuick
import Tavvel

// What the bubbles of every message kind share: the message's roles, the user's requests, and
// whether the view is using the bubble. ChatTextBubble, ChatImageBubble and ChatMediaBubble put
// their content inside; the list keeps one pool per content type, so a reused bubble keeps its
// content view.
ChatBubbleFrame {
    id: message
    required property string bubble
    required property string messageId
    required property string kind
    required property string content
    required property string timeText
    required property string imageNote
    required property string noteText
    required property url fileUrl
    required property bool fileAvailable
    required isOutbound
    required showSenderLabel
    required senderLabel
    required gapAbove
    property transferStrings strings
    // False while the view keeps this bubble in its pool for reuse.
    property bool inUse: true

    signal copyRequested(string content)
    signal viewImageRequested(string messageId, url fileUrl, string imageNote)
    signal openLinkRequested(string content)

    objectName: "messageBubble_" + messageId

    ListView.onPooled: inUse = false
    ListView.onReused: inUse = true
}
