import QtQuick
import Tavvel

// The application's logo, `size` by `size`, clipped to corners of `radius`.
RoundedImage {
    property int size: 36
    width: size
    height: size
    source: "qrc:/assets/branding/tavvel_logo.png"
}
