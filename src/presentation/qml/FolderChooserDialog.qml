import QtQuick
import QtQuick.Dialogs

// The system's dialog for choosing a folder to send whole. The dashboard's file chooser opens
// it and reads `selectedFolder` when it is accepted.
FolderDialog {
    objectName: "folderChooserDialog"
}
