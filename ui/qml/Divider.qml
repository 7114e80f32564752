import QtQuick

Rectangle {
    required property QtObject theme
    height: theme.hairline
    color: theme.separator
    Accessible.ignored: true
}
