import QtQuick
import QtQuick.Controls.Basic

// A borderless button showing a symbol, and a label beside it when given.
// Its help text shows on hover; screen readers get `accessibleName`.
Button {
    id: button
    required property QtObject theme
    property string iconName
    property color iconColor: theme.primary
    property int iconSize: 15
    property string label: ""
    property string help: ""
    property string accessibleName: label !== "" ? label : help
    // False hides the help text (while a popover of the button is open).
    property bool helpShown: true
    property color ringColor: theme.focusRing

    flat: true
    padding: 4
    focusPolicy: Qt.StrongFocus
    // Space presses every button; Enter and Return do too, as people expect.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    hoverEnabled: true
    ToolTipArea {
        theme: button.theme
        active: button.hovered && button.helpShown
        text: button.help
    }

    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.description: help !== accessibleName ? help : ""
    // Qt Quick Controls 6.4 leave a screen reader's press unhandled; it does
    // what a click does, and nothing while the button is disabled.
    Accessible.onPressAction: if (button.enabled) button.clicked()

    contentItem: Row {
        spacing: 5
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
        radius: 5
        color: button.down ? button.theme.pressFill
             : button.hovered && button.enabled ? button.theme.hoverFill : "transparent"
        FocusRing {
            shown: button.visualFocus
            ringColor: button.ringColor
            innerRadius: 5
        }
    }
}
