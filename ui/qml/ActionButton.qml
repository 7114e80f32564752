import QtQuick
import QtQuick.Controls.Basic

// A small bordered push button, for actions that change something (save,
// connect, disconnect); links stay LinkButton.
Button {
    id: button
    required property QtObject theme
    property int pixelSize: theme.callout

    padding: 0
    leftPadding: 9
    rightPadding: 9
    topPadding: 3
    bottomPadding: 3
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    // Space presses every button; Enter and Return do too, as people expect.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Accessible.role: Accessible.Button
    Accessible.name: text
    // As in IconButton: a screen reader's press is a click.
    Accessible.onPressAction: if (button.enabled) button.clicked()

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
        implicitHeight: 20
        radius: 5
        color: button.down ? Qt.rgba(0.5, 0.5, 0.5, 0.3)
             : button.hovered && button.enabled ? (button.theme.dark ? Qt.rgba(1, 1, 1, 0.2) : Qt.rgba(0, 0, 0, 0.1))
             : button.theme.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.05)
        opacity: button.enabled ? 1 : 0.6
        border.width: 1
        border.color: button.theme.separator
        FocusRing {
            shown: button.visualFocus
            ringColor: button.theme.focusRing
            innerRadius: 5
        }
    }
}
