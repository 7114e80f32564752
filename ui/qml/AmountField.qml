import QtQuick
import QtQuick.Controls.Basic

// A text field of the amount form, with a rounded border.
TextField {
    id: field
    required property QtObject theme

    font.pixelSize: theme.caption
    color: theme.primary
    placeholderTextColor: theme.secondary
    selectionColor: theme.tint
    leftPadding: 6
    rightPadding: 6
    topPadding: 4
    bottomPadding: 4
    selectByMouse: true
    Accessible.name: placeholderText
    background: Rectangle {
        implicitHeight: 22
        radius: 5
        color: field.theme.dark ? Qt.rgba(0, 0, 0, 0.25) : "white"
        border.width: 1
        border.color: field.activeFocus ? field.theme.tint : field.theme.separator
    }
}
