import QtQuick
import Tavvel

// How a device's security state is drawn: the glyph and its colour. The state itself
// ("verified", "encrypted", "plain", "keyChanged") and its texts come from the dashboard.
QtObject {
    property string security
    readonly property string glyph: security === "keyChanged" ? "warning"
                                    : (security === "plain" ? "lock_open" : "lock")
    readonly property color color: security === "keyChanged" ? Theme.error
                                   : (security === "verified" ? Theme.primary : Theme.onSurfaceVariant)
}
