import QtQuick
import QtQuick.Controls

// Every label on screen. Names, notes, stickers and file names come from peers and files:
// shown as the characters they are, never as markup, so "<img src=…>" draws nothing and
// fetches nothing, and "<font color=red>" stays text.
Label {
    textFormat: Text.PlainText
}
