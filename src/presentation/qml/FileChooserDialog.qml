import QtQuick
import QtQuick.Dialogs

// The system's dialog for choosing several existing files. The dashboard's file chooser
// creates it with its name filters, opens it and reads `selectedFiles` when it is accepted.
FileDialog {
    objectName: "fileChooserDialog"
    fileMode: FileDialog.OpenFiles
}
