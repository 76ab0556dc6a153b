import QtQuick
import QtQuick.Controls
import QtTest
import Tavvel

// The transient notice on its own: where it shows, what it says, and that it goes by itself
// four seconds after the last message.
Item {
    id: host
    width: 640
    height: 480

    // Made once the window is there, as in the app: the notice places itself in the window's overlay.
    Component {
        id: noticeComponent
        Notice {}
    }

    TestCase {
        name: "Notice"
        when: windowShown

        readonly property Item overlay: host.Overlay.overlay
        property Item notice

        function init() {
            notice = createTemporaryObject(noticeComponent, host)
            verify(notice)
        }

        function text() {
            return findChild(notice, "noticeText").text
        }

        function test_showsAtTheBottomCentreOfTheWindow() {
            verify(!notice.visible)
            notice.show("Address copied")
            verify(notice.visible)
            compare(text(), "Address copied")
            // In the window's overlay, above the content, whatever item holds it.
            compare(notice.parent, overlay)
            const topLeft = notice.mapToItem(overlay, 0, 0)
            compare(Math.round(topLeft.x + notice.width / 2), overlay.width / 2)
            compare(Math.round(topLeft.y + notice.height), overlay.height - Theme.spacingXLarge)
        }

        // Long texts wrap inside the window instead of running off its sides.
        function test_longTextWrapsWithinTheWindow() {
            notice.show("A very long notice ".repeat(20))
            const label = findChild(notice, "noticeText")
            compare(notice.width, overlay.width - 32)
            verify(label.lineCount > 1)
            verify(notice.height > label.implicitHeight)
        }

        function test_hidesByItselfAfterFourSeconds() {
            notice.show("Copied")
            wait(3000)
            verify(notice.visible, "still shown after 3 s")
            tryCompare(notice, "visible", false, 2500)
        }

        // A second message replaces the first and gets its own four seconds.
        function test_aNewMessageRestartsTheTime() {
            notice.show("First")
            wait(2500)
            notice.show("Second")
            compare(text(), "Second")
            wait(3000)
            verify(notice.visible, "shown 5.5 s after the first, 3 s after the second")
            tryCompare(notice, "visible", false, 2500)
        }
    }
}
