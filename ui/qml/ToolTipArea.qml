import QtQuick
import QtQuick.Controls.Basic

// A help text shown while `target` (a HoverHandler) is hovered, or while
// `active` says so, in the view's colours: dark in the dark appearance.
ToolTip {
    id: tip
    required property QtObject theme
    property HoverHandler target: null
    property bool active: target !== null && target.hovered

    visible: active && text !== ""
    delay: 600
    padding: 6
    contentItem: Text {
        text: tip.text
        color: tip.theme.primary
        font.pixelSize: tip.theme.caption + 1
        wrapMode: Text.Wrap
        Accessible.ignored: true
    }
    background: Rectangle {
        color: tip.theme.raised
        radius: 4
        border.color: tip.theme.raisedBorder
    }
}
