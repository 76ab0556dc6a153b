import QtQuick
import QtTest
import Tavvel
import TavvelTest

// The manual connection panel on its own: it shows what it is given and reports what the user
// does, and holds no state of its own beyond the field's cursor.
Item {
    id: host
    width: 480
    height: 420

    Component {
        id: panelComponent
        ManualConnectionPanel {
            width: 420
        }
    }

    TestCase {
        name: "ManualConnectionPanel"
        when: windowShown

        function makePanel(properties) {
            const panel = createTemporaryObject(panelComponent, host, properties)
            verify(panel)
            waitForRendering(panel)
            return panel
        }

        function spy(target, signalName) {
            return createTemporaryObject(signalSpyComponent, host, { target: target, signalName: signalName })
        }

        function child(panel, name) {
            const found = findChild(panel, name)
            verify(found, name)
            return found
        }

        function test_texts_data() {
            return [
                { tag: "english", strings: TestTexts.english },
                { tag: "chinese", strings: TestTexts.chinese },
            ]
        }
        function test_texts(data) {
            const panel = makePanel({ strings: data.strings })
            compare(child(panel, "manualConnectionTitle").text, data.strings.manualConnection)
            compare(child(panel, "manualEndpointField").label, data.strings.connectionCodeOrAddress)
            compare(child(panel, "manualConnectButtonText").text, data.strings.connect)
            compare(child(panel, "manualPasteButton").tooltip, data.strings.pasteAddress)
            compare(child(panel, "manualClearButton").tooltip, data.strings.clearAddress)
            panel.connecting = true
            compare(child(panel, "manualConnectButtonText").text, data.strings.connecting)
        }

        function test_typingReportsTheWholeTextAndEnterConnects() {
            const panel = makePanel({})
            const edited = spy(panel, "textEdited")
            const connect = spy(panel, "connectRequested")
            mouseClick(child(panel, "manualEndpointField"))
            for (const key of "10.0.0.7:4000")
                keyClick(key)
            compare(edited.count, 13)
            compare(edited.signalArguments[0][0], "1")
            compare(edited.signalArguments[12][0], "10.0.0.7:4000")
            compare(connect.count, 0)
            keyClick(Qt.Key_Return)
            compare(connect.count, 1)
            compare(edited.count, 13)
        }

        // Connect is offered while idle; while connecting it is disabled and shows progress.
        function test_connectButton_data() {
            return [
                { tag: "idle", connecting: false, enabled: true, progress: false, requests: 1 },
                { tag: "connecting", connecting: true, enabled: false, progress: true, requests: 0 },
            ]
        }
        function test_connectButton(data) {
            const panel = makePanel({ connecting: data.connecting })
            const connect = spy(panel, "connectRequested")
            const button = child(panel, "manualConnectButton")
            compare(button.enabled, data.enabled)
            compare(child(panel, "manualConnectProgress").visible, data.progress)
            compare(child(panel, "manualConnectProgress").running, data.progress)
            mouseClick(button)
            compare(connect.count, data.requests)
        }

        // The field's buttons ask for a paste or a clear and leave the typing focus in the field.
        function test_fieldButtons_data() {
            return [
                { tag: "paste", button: "manualPasteButton", signalName: "pasteRequested" },
                { tag: "clear", button: "manualClearButton", signalName: "clearRequested" },
            ]
        }
        function test_fieldButtons(data) {
            const panel = makePanel({ text: "192.168.1.20:4000" })
            const signals = ["pasteRequested", "clearRequested", "connectRequested", "textEdited"]
            const spies = {}
            for (const name of signals)
                spies[name] = spy(panel, name)
            const field = child(panel, "manualEndpointField")
            mouseClick(field)
            verify(field.activeFocus)
            mouseClick(child(panel, data.button))
            for (const name of signals)
                compare(spies[name].count, name === data.signalName ? 1 : 0, name)
            verify(field.activeFocus)
            compare(field.text, "192.168.1.20:4000")
        }

        function test_errorShowsOnlyWhileThereIsOne() {
            const panel = makePanel({})
            const error = child(panel, "manualConnectError")
            verify(!error.visible)
            const heightWithout = panel.implicitHeight
            panel.errorText = TestTexts.english.invalidEndpoint
            verify(error.visible)
            compare(error.text, TestTexts.english.invalidEndpoint)
            tryVerify(() => panel.implicitHeight > heightWithout, 2000, "the panel grows by the error")
            panel.errorText = ""
            verify(!error.visible)
            tryCompare(panel, "implicitHeight", heightWithout)
        }

        function test_placeCursorStopsAtTheEnd_data() {
            return [
                { tag: "inside", position: 5, expected: 5 },
                { tag: "end", position: 17, expected: 17 },
                { tag: "beyond", position: 400, expected: 17 },
                { tag: "start", position: 0, expected: 0 },
            ]
        }
        function test_placeCursorStopsAtTheEnd(data) {
            const panel = makePanel({ text: "192.168.1.20:4000" })
            const field = child(panel, "manualEndpointField")
            field.cursorPosition = 3
            panel.placeCursor(data.position)
            compare(field.cursorPosition, data.expected)
        }

        function test_cardOrPlain_data() {
            return [
                { tag: "card", asCard: true, color: Theme.cardColor, radius: Theme.cardRadius },
                { tag: "plain", asCard: false, color: Qt.rgba(0, 0, 0, 0), radius: 0 },
            ]
        }
        function test_cardOrPlain(data) {
            const panel = makePanel({ asCard: data.asCard })
            verify(Qt.colorEqual(panel.color, data.color), String(panel.color))
            compare(panel.radius, data.radius)
        }
    }

    Component {
        id: signalSpyComponent
        SignalSpy {}
    }
}
