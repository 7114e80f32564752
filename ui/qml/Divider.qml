import QtQuick

Rectangle {
    required property QtObject theme
    height: 1
    color: theme.separator
    Accessible.ignored: true
}
