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
    padding: theme.tooltipPadding
    contentItem: Text {
        text: tip.text
        color: tip.theme.primary
        font.pixelSize: tip.theme.tooltip
        wrapMode: Text.Wrap
        Accessible.ignored: true
    }
    background: Rectangle {
        color: tip.theme.raised
        radius: tip.theme.tooltipRadius
        border.color: tip.theme.raisedBorder
    }
}
