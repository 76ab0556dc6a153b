import QtQuick
import QtQuick.Controls
import QtTest
import Tavvel
import TavvelTest

// Who owns the dialogs. DashboardDialogs makes a new dialog for every request of the (real)
// dashboard and owns it: the dialog shows over the whole window, goes away once closed (with
// the state the dashboard made for it), and goes with DashboardDialogs. The conversation headers
// own their delete-group question: it shows over the whole window, answers for the group it was
// asked about, and goes with its header.
Item {
    id: host
    width: 1000
    height: 720

    Component {
        id: dialogsComponent
        DashboardDialogs {}
    }
    Component {
        id: desktopHeaderComponent
        ConversationHeader {
            width: 700
        }
    }
    Component {
        id: phoneHeaderComponent
        MobileChatHeader {
            width: 400
        }
    }
    Component {
        id: signalSpyComponent
        SignalSpy {}
    }

    TestCase {
        id: test
        name: "DialogOwnership"
        when: windowShown

        readonly property TransferDashboard dashboard: TransferDashboard
        readonly property Item overlay: host.Overlay.overlay
        // Guarded references: they turn null once the object they hold is destroyed.
        property QtObject first
        property QtObject second
        property QtObject dialogState

        function cleanup() {
            dashboard.language = "english"
            first = null
            second = null
            dialogState = null
        }

        function overlayShowsNothing() {
            for (let i = 0; i < overlay.children.length; ++i) {
                if (overlay.children[i].visible)
                    return false
            }
            return true
        }

        // Shown above everything, centred in the window rather than in the item that made it.
        function verifyOverWholeWindow(dialog) {
            tryCompare(dialog, "opened", true)
            compare(dialog.parent, overlay)
            compare(Math.round(dialog.x + dialog.width / 2), Math.round(overlay.width / 2))
            compare(Math.round(dialog.y + dialog.height / 2), Math.round(overlay.height / 2))
        }

        function makeDialogs() {
            const dialogs = createTemporaryObject(dialogsComponent, host)
            verify(dialogs)
            compare(dialogs.current, null)
            return dialogs
        }

        function test_eachRequestMakesADialogThatGoesOnceClosed_data() {
            return [
                { tag: "manual connection", request: () => TransferDashboard.showManualConnectionDialog(),
                  objectName: "manualConnectionDialog" },
                { tag: "file history", request: () => TransferDashboard.showFileHistoryDialog(),
                  objectName: "fileHistoryDialog" },
            ]
        }
        function test_eachRequestMakesADialogThatGoesOnceClosed(data) {
            const dialogs = makeDialogs()
            data.request()
            first = dialogs.current
            verify(first)
            compare(first.objectName, data.objectName)
            verifyOverWholeWindow(first)

            data.request()
            second = dialogs.current
            verify(second)
            verify(second !== first, "a new dialog for the second request")
            verifyOverWholeWindow(second)

            first.close()
            tryCompare(test, "first", null)
            compare(dialogs.current, second)
            second.close()
            tryCompare(test, "second", null)
            compare(dialogs.current, null)
        }

        // The state the dashboard made for a dialog lives exactly as long as the dialog.
        function test_theDialogStateGoesWithItsDialog_data() {
            return [
                { tag: "by its close button", closeWith: "settingsCloseButton" },
                { tag: "by Escape", closeWith: "" },
            ]
        }
        function test_theDialogStateGoesWithItsDialog(data) {
            const dialogs = makeDialogs()
            dashboard.showSettingsDialog()
            first = dialogs.current
            verify(first)
            compare(first.objectName, "settingsDialog")
            dialogState = first.dialogState
            verify(dialogState)
            verifyOverWholeWindow(first)
            if (data.closeWith !== "")
                mouseClick(findChild(first.footer, data.closeWith))
            else {
                mouseClick(findChild(first.contentItem, "settingsNameField"))
                keyClick(Qt.Key_Escape)
            }
            tryCompare(test, "first", null)
            tryCompare(test, "dialogState", null)
            compare(dialogs.current, null)
        }

        // An open dialog belongs to DashboardDialogs: destroyed with it, it leaves nothing behind.
        function test_openDialogsGoWithTheirOwner() {
            const dialogs = createTemporaryObject(dialogsComponent, host)
            dashboard.showManualConnectionDialog()
            first = dialogs.current
            dashboard.showSettingsDialog()
            second = dialogs.current
            dialogState = second.dialogState
            verifyOverWholeWindow(first)
            verifyOverWholeWindow(second)
            dialogs.destroy()
            tryCompare(test, "first", null)
            tryCompare(test, "second", null)
            tryCompare(test, "dialogState", null)
            // Nothing of them is left in the overlay, which would block the window.
            tryVerify(overlayShowsNothing)
        }

        // A dialog keeps the language it was opened in; the next one has the new language.
        function test_aDialogKeepsTheLanguageItOpenedIn() {
            const dialogs = makeDialogs()
            dashboard.showManualConnectionDialog()
            first = dialogs.current
            verifyOverWholeWindow(first)
            const title = () => findChild(first.contentItem, "manualConnectionTitle").text
            compare(title(), TestTexts.english.manualConnection)
            dashboard.language = "chinese"
            compare(title(), TestTexts.english.manualConnection)
            dashboard.showManualConnectionDialog()
            second = dialogs.current
            verifyOverWholeWindow(second)
            compare(findChild(second.contentItem, "manualConnectionTitle").text, TestTexts.chinese.manualConnection)
            second.close()
            first.close()
            tryCompare(test, "first", null)
            tryCompare(test, "second", null)
        }

        // --- The conversation headers' delete-group question ----------------------------------

        function test_headersAskAboutTheGroupShown_data() {
            return [
                { tag: "desktop", component: desktopHeaderComponent, viaMenu: false },
                { tag: "phone", component: phoneHeaderComponent, viaMenu: true },
            ]
        }

        function openDeleteQuestion(header, viaMenu) {
            if (viaMenu) {
                const menu = findChild(header, "moreActionsMenu")
                mouseClick(findChild(header, "moreActionsButton"))
                tryCompare(menu, "opened", true)
                let entry = null
                for (let i = 0; i < menu.count; ++i) {
                    if (menu.itemAt(i).objectName === "deleteGroupMenuItem")
                        entry = menu.itemAt(i)
                }
                verify(entry)
                mouseClick(entry)
                tryCompare(menu, "visible", false)
            } else {
                mouseClick(findChild(header, "deleteGroupButton"))
            }
            const dialog = findChild(header, "deleteGroupDialog")
            verify(dialog)
            verifyOverWholeWindow(dialog)
            return dialog
        }

        // Confirming answers for the group asked about, even if the header has moved on since.
        function test_headersAskAboutTheGroupShown(data) {
            const header = createTemporaryObject(data.component, host,
                                                 { group: { id: "g1", name: "Design team", memberCount: 2 } })
            const deleted = createTemporaryObject(signalSpyComponent, host, { target: header, signalName: "deleteGroup" })
            const dialog = openDeleteQuestion(header, data.viaMenu)
            compare(findChild(dialog, "deleteGroupQuestion").text,
                    TestTexts.english.deleteGroupQuestion("Design team"))
            header.group = { id: "g2", name: "Family", memberCount: 3 }
            mouseClick(findChild(dialog.footer, "deleteGroupConfirmButton"))
            tryCompare(dialog, "visible", false)
            compare(deleted.count, 1)
            compare(deleted.signalArguments[0][0], "g1")
        }

        function test_headersCancelWithoutAnswer_data() {
            return test_headersAskAboutTheGroupShown_data()
        }
        function test_headersCancelWithoutAnswer(data) {
            const header = createTemporaryObject(data.component, host,
                                                 { group: { id: "g1", name: "Design team", memberCount: 2 } })
            const deleted = createTemporaryObject(signalSpyComponent, host, { target: header, signalName: "deleteGroup" })
            const dialog = openDeleteQuestion(header, data.viaMenu)
            mouseClick(findChild(dialog.footer, "deleteGroupCancelButton"))
            tryCompare(dialog, "visible", false)
            compare(deleted.count, 0)
        }

        // The question belongs to its header: when the conversation's header goes (the layout
        // changed, the conversation closed), the open question goes with it.
        function test_theQuestionGoesWithItsHeader_data() {
            return test_headersAskAboutTheGroupShown_data()
        }
        function test_theQuestionGoesWithItsHeader(data) {
            const header = data.component.createObject(host,
                                                       { group: { id: "g1", name: "Design team", memberCount: 2 } })
            first = openDeleteQuestion(header, data.viaMenu)
            header.destroy()
            tryCompare(test, "first", null)
            tryVerify(overlayShowsNothing)
        }
    }
}
