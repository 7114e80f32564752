import QtQuick
import QtQuick.Controls.Basic

// A borderless button showing a symbol, and a label beside it when given.
// Its help text shows on hover; screen readers get `accessibleName`.
ButtonBase {
    id: button
    property string iconName
    property color iconColor: theme.primary
    property int iconSize: theme.iconSize
    property string label: ""
    property string help: ""
    // False hides the help text (while a popover of the button is open).
    property bool helpShown: true

    accessibleName: label !== "" ? label : help
    flat: true
    padding: theme.iconButtonPadding
    radius: theme.controlRadius
    ToolTipArea {
        theme: button.theme
        active: button.hovered && button.helpShown
        text: button.help
    }

    Accessible.description: help !== accessibleName ? help : ""

    contentItem: Row {
        spacing: button.theme.iconSpacing
        opacity: button.enabled ? 1 : 0.35
        Image {
            anchors.verticalCenter: parent.verticalCenter
            source: button.theme.icon(button.iconName, button.iconColor)
            sourceSize: Qt.size(button.iconSize * 2, button.iconSize * 2)
            width: button.iconSize
            height: button.iconSize
            Accessible.ignored: true
        }
        Text {
            visible: button.label !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            color: button.iconColor
            font.pixelSize: button.theme.callout
            Accessible.ignored: true
        }
    }
    background: Rectangle {
        radius: button.radius
        color: button.down ? button.theme.pressFill
             : button.hovered && button.enabled ? button.theme.hoverFill : "transparent"
    }
}
