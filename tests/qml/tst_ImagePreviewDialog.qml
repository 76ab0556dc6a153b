import QtQuick
import QtQuick.Controls
import QtTest
import Tavvel
import TavvelTest

// The image preview on its own: which message's note it edits, what Save and Close hand on,
// and zooming the picture.
Item {
    id: host
    width: 900
    height: 700

    readonly property url picture: "qrc:/assets/branding/tavvel_logo.png"

    ImagePreviewDialog {
        id: dialog
        parent: Overlay.overlay
    }
    SignalSpy {
        id: saved
        target: dialog
        signalName: "noteSaved"
    }

    TestCase {
        name: "ImagePreviewDialog"
        when: windowShown

        function child(name) {
            const found = findChild(dialog.contentItem, name)
            verify(found, name)
            return found
        }

        function openFor(id, note) {
            dialog.openFor(id, host.picture, note)
            tryCompare(dialog, "opened", true)
            tryCompare(child("imagePreviewImage"), "status", Image.Ready)
        }

        function closeAndWait() {
            if (dialog.visible)
                dialog.close()
            tryCompare(dialog, "visible", false)
        }

        function init() {
            saved.clear()
            dialog.strings = TestTexts.english
        }

        function cleanup() {
            closeAndWait()
        }

        function test_opensWithTheMessagesNoteAndPicture() {
            openFor("m1", "Whiteboard after the meeting")
            compare(child("imageNoteField").text, "Whiteboard after the meeting")
            compare(child("imagePreviewImage").source, host.picture)
            compare(dialog.messageId, "m1")
        }

        // Save hands on the trimmed note with the id of the message the dialog was opened for.
        function test_saveHandsOnTheTrimmedNote_data() {
            return [
                { tag: "kept", stored: "  Whiteboard  ", typed: "", saved: "Whiteboard" },
                { tag: "added", stored: "", typed: "First draft", saved: "First draft" },
                { tag: "appended", stored: "Plan", typed: " B ", saved: "Plan B" },
                { tag: "blank", stored: " \n ", typed: "", saved: "" },
            ]
        }
        function test_saveHandsOnTheTrimmedNote(data) {
            openFor("m-" + data.tag, data.stored)
            const field = child("imageNoteField")
            if (data.typed.length > 0) {
                mouseClick(field)
                field.cursorPosition = field.length
                for (const key of data.typed)
                    keyClick(key)
            }
            mouseClick(child("imagePreviewSaveButton"))
            compare(saved.count, 1)
            compare(saved.signalArguments[0][0], "m-" + data.tag)
            compare(saved.signalArguments[0][1], data.saved)
            tryCompare(dialog, "visible", false)
        }

        // Close, Escape and a click beside the dialog all leave the stored note as it was.
        function test_closingDoesNotSave_data() {
            return [
                { tag: "close button", how: "button" },
                { tag: "escape", how: "escape" },
                { tag: "outside", how: "outside" },
            ]
        }
        function test_closingDoesNotSave(data) {
            openFor("m2", "Old note")
            const field = child("imageNoteField")
            mouseClick(field)
            keyClick("X")
            compare(field.text.length, "Old note".length + 1)
            if (data.how === "button")
                mouseClick(child("imagePreviewCloseButton"))
            else if (data.how === "escape")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(host, 3, 3)
            tryCompare(dialog, "visible", false)
            compare(saved.count, 0)
            // The edit went with the dialog: the next opening shows that message's stored note.
            compare(field.text, "")
            openFor("m3", "Another note")
            compare(field.text, "Another note")
        }

        function test_texts_data() {
            return [
                { tag: "english", strings: TestTexts.english },
                { tag: "chinese", strings: TestTexts.chinese },
            ]
        }
        function test_texts(data) {
            dialog.strings = data.strings
            openFor("m4", "")
            compare(child("imageNoteLabel").text, data.strings.imageNote)
            compare(child("imagePreviewSaveButton").text, data.strings.save)
            compare(child("imagePreviewCloseButton").text, data.strings.close)
        }

        // A picture left zoomed and panned is fitted again when the dialog opens for the next one.
        function test_eachOpeningStartsFitted() {
            openFor("m5", "")
            const image = child("imagePreviewImage")
            compare(image.scale, 1)
            image.scale = 3
            image.x = 120
            image.y = -80
            closeAndWait()
            openFor("m6", "")
            compare(image.scale, 1)
            compare(image.x, 0)
            compare(image.y, 0)
        }
    }
}
