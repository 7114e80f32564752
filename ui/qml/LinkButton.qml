import QtQuick
import QtQuick.Controls.Basic

// A button drawn as a link.
ButtonBase {
    id: link
    property int pixelSize: theme.callout

    flat: true
    padding: theme.linkPadding
    radius: theme.linkRadius

    contentItem: Text {
        text: link.text
        color: link.theme.tint
        opacity: link.enabled ? 1 : 0.4
        font.pixelSize: link.pixelSize
        font.underline: link.hovered && link.enabled
        Accessible.ignored: true
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
    background: Rectangle {
        color: "transparent"
        radius: link.radius
    }
}
