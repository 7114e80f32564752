import QtQuick
import QtQuick.Controls.Basic

// A button drawn as a link.
Button {
    id: link
    required property QtObject theme
    property int pixelSize: theme.callout

    flat: true
    padding: 2
    focusPolicy: Qt.StrongFocus
    // Space presses every button; Enter and Return do too, as people expect.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Accessible.role: Accessible.Button
    Accessible.name: text
    // As in IconButton: a screen reader's press is a click.
    Accessible.onPressAction: if (link.enabled) link.clicked()

    contentItem: Text {
        text: link.text
        color: link.theme.tint
        opacity: link.enabled ? 1 : 0.4
        font.pixelSize: link.pixelSize
        font.underline: link.hovered && link.enabled
        Accessible.ignored: true
    }
    hoverEnabled: true
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
    background: Rectangle {
        color: "transparent"
        radius: 3
        FocusRing {
            shown: link.visualFocus
            ringColor: link.theme.focusRing
            innerRadius: 3
        }
    }
}
