import QtQuick
import QtQuick.Controls.Basic

// A help text shown while `target` (a HoverHandler) is hovered.
ToolTip {
    property HoverHandler target
    visible: target !== null && target.hovered && text !== ""
    delay: 600
}
