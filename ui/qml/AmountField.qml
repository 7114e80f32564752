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
    leftPadding: theme.fieldPaddingX
    rightPadding: theme.fieldPaddingX
    topPadding: theme.fieldPaddingY
    bottomPadding: theme.fieldPaddingY
    selectByMouse: true
    Accessible.name: placeholderText
    background: Rectangle {
        implicitHeight: field.theme.fieldHeight
        radius: field.theme.controlRadius
        color: field.theme.dark ? Qt.rgba(0, 0, 0, 0.25) : "white"
        border.width: field.theme.hairline
        border.color: field.activeFocus ? field.theme.tint : field.theme.separator
    }
}
