import QtQuick
import QtQuick.Controls.Basic

// A small bordered push button, for actions that change something (save,
// connect, disconnect); links stay LinkButton.
ButtonBase {
    id: button
    property int pixelSize: theme.callout

    padding: 0
    leftPadding: theme.buttonPaddingX
    rightPadding: theme.buttonPaddingX
    topPadding: theme.buttonPaddingY
    bottomPadding: theme.buttonPaddingY
    radius: theme.controlRadius

    contentItem: Text {
        text: button.text
        color: button.theme.primary
        opacity: button.enabled ? 1 : 0.4
        font.pixelSize: button.pixelSize
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.ignored: true
    }
    background: Rectangle {
        implicitHeight: button.theme.buttonHeight
        radius: button.radius
        color: button.down ? Qt.rgba(0.5, 0.5, 0.5, 0.3)
             : button.hovered && button.enabled ? (button.theme.dark ? Qt.rgba(1, 1, 1, 0.2) : Qt.rgba(0, 0, 0, 0.1))
             : button.theme.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.05)
        opacity: button.enabled ? 1 : 0.6
        border.width: button.theme.hairline
        border.color: button.theme.separator
    }
}
