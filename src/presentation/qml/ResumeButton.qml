import QtQuick
import QtQuick.Controls
import Tavvel

// "Resume" on a send that failed, wherever the transfer is shown: it goes on from what the
// receiver already holds.
Button {
    property transferStrings strings

    text: strings.resume
    icon.source: "icons/refresh.svg"
    icon.width: 18
    icon.height: 18
    flat: true
    Accessible.name: text
}
