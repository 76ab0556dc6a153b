import QtQuick
import QtTest
import Tavvel
import TavvelTest

// Hold to talk on its own: which gestures start, send and cancel a recording, what it shows
// while recording, and the kind chip at its end.
Item {
    id: host
    width: 480
    height: 360

    Component {
        id: controlComponent
        VoiceRecordControl {
            x: 20
            y: 280
            width: 400
            active: true
            kind: "audio"
            voiceAllowed: true
        }
    }
    Component {
        id: signalSpyComponent
        SignalSpy {}
    }

    TestCase {
        id: test
        name: "VoiceRecordControl"
        when: windowShown

        readonly property int holdTime: Qt.styleHints.mousePressAndHoldInterval + 300

        property var control
        property var spies

        function init() {
            control = createTemporaryObject(controlComponent, host)
            verify(control)
            spies = {}
            for (const name of ["startRecording", "stopRecordingAndSend", "cancelRecording", "kindChosen"])
                spies[name] = createTemporaryObject(signalSpyComponent, host, { target: control, signalName: name })
            waitForRendering(control)
        }

        function counts() {
            return [spies.startRecording.count, spies.stopRecordingAndSend.count, spies.cancelRecording.count]
        }

        function menuEntry(menu, name) {
            for (let i = 0; i < menu.count; ++i) {
                if (menu.itemAt(i).objectName === name)
                    return menu.itemAt(i)
            }
            fail("no menu entry " + name)
        }

        function area() {
            const found = findChild(control, "voicePressArea")
            verify(found)
            return found
        }

        // Each gesture on the press area, and what it asks for: [start, send, cancel].
        function test_gestures_data() {
            return [
                { tag: "long press and release sends", hold: true, moveBefore: 0, moveAfter: 0, counts: [1, 1, 0] },
                { tag: "short tap cancels", hold: false, moveBefore: 0, moveAfter: 0, counts: [0, 0, 1] },
                { tag: "moving away before it counts cancels once", hold: true, moveBefore: 60, moveAfter: 0,
                  counts: [0, 0, 1] },
                { tag: "moving after it counts still sends", hold: true, moveBefore: 0, moveAfter: 120,
                  counts: [1, 1, 0] },
                { tag: "a wobble within the drag distance is no move", hold: true, moveBefore: 2, moveAfter: 0,
                  counts: [1, 1, 0] },
            ]
        }
        function test_gestures(data) {
            const target = area()
            const x = target.width / 2
            const y = target.height / 2
            mousePress(target, x, y)
            compare(counts(), [0, 0, 0])
            if (data.moveBefore > 0) {
                mouseMove(target, x + data.moveBefore / 2, y)
                mouseMove(target, x + data.moveBefore, y)
            }
            if (data.hold)
                wait(holdTime)
            if (data.moveAfter > 0) {
                mouseMove(target, x + data.moveAfter / 2, y - 40)
                mouseMove(target, x + data.moveAfter, y - 80)
            }
            mouseRelease(target, x + data.moveBefore + data.moveAfter, y)
            compare(counts(), data.counts)
        }

        // The recording starts once the press counts as long, before the finger lifts.
        function test_recordingStartsWhileStillPressed() {
            const target = area()
            mousePress(target)
            tryCompare(spies.startRecording, "count", 1, holdTime + 1000)
            compare(counts(), [1, 0, 0])
            mouseRelease(target)
            compare(counts(), [1, 1, 0])
        }

        function test_inactiveIgnoresPresses() {
            control.active = false
            const target = area()
            mousePress(target)
            wait(holdTime)
            mouseRelease(target)
            mouseClick(target)
            compare(counts(), [0, 0, 0])
        }

        // Idle it says "hold to talk", recording "release to send", in the language given.
        function test_labelFollowsRecording_data() {
            return [
                { tag: "english", strings: TestTexts.english },
                { tag: "chinese", strings: TestTexts.chinese },
            ]
        }
        function test_labelFollowsRecording(data) {
            control.strings = data.strings
            const idle = findChild(control, "holdToTalkText")
            const recording = findChild(control, "releaseToSendText")
            compare(idle.text, data.strings.holdToTalk)
            compare(recording.text, data.strings.releaseToSend)
            tryCompare(findChild(control, "voiceIdle"), "visible", true)
            tryCompare(findChild(control, "voiceRecording"), "visible", false)
            control.isRecording = true
            tryCompare(findChild(control, "voiceRecording"), "visible", true)
            tryCompare(findChild(control, "voiceIdle"), "visible", false)
            control.isRecording = false
            tryCompare(findChild(control, "voiceIdle"), "visible", true)
            tryCompare(findChild(control, "voiceRecording"), "visible", false)
        }

        // The chip at the end switches the kind back; voice itself is offered only when allowed.
        function test_kindChipSwitchesBack_data() {
            return [
                { tag: "text", item: "kindMenuText", kind: "text", voiceAllowed: true },
                { tag: "link", item: "kindMenuLink", kind: "link", voiceAllowed: true },
                { tag: "voice not allowed", item: "kindMenuVoice", kind: "", voiceAllowed: false },
            ]
        }
        function test_kindChipSwitchesBack(data) {
            control.voiceAllowed = data.voiceAllowed
            compare(findChild(control, "kindChipLabel").text, control.strings.voice)
            const menu = findChild(control, "kindMenu")
            mouseClick(findChild(control, "kindChip"))
            tryCompare(menu, "opened", true)
            const entry = menuEntry(menu, data.item)
            compare(entry.enabled, data.kind !== "")
            mouseClick(entry)
            if (data.kind !== "") {
                compare(spies.kindChosen.count, 1)
                compare(spies.kindChosen.signalArguments[0][0], data.kind)
                tryCompare(menu, "visible", false)
            } else {
                compare(spies.kindChosen.count, 0)
                menu.close()
                tryCompare(menu, "visible", false)
            }
            compare(counts(), [0, 0, 0])
        }
    }
}
