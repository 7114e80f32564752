import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A menu item in the view's colours, light or dark: its text, the program's
// check mark when it is checkable and checked, and a shortcut when given.
MenuItem {
    id: item
    required property QtObject theme
    // "Ctrl+Q"; empty: none.
    property string shortcutText: ""

    // As in IconButton: a screen reader's press is a click, which triggers
    // the item and closes its menu.
    Accessible.onPressAction: if (item.enabled) item.clicked()

    // Checkable entries keep a column for the mark, so their texts line up
    // whether checked or not.
    indicator: Image {
        x: item.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        visible: item.checkable && item.checked
        width: item.theme.iconSize
        height: item.theme.iconSize
        sourceSize: Qt.size(2 * width, 2 * height)
        source: item.theme.icon("checkmark", item.theme.primary)
    }
    contentItem: RowLayout {
        Text {
            // A little in from the menu's edge, or past the check mark.
            leftPadding: item.checkable ? item.theme.iconSize + item.theme.iconSpacing : 4
            text: item.text
            font.pixelSize: item.theme.body
            color: item.enabled ? item.theme.primary : item.theme.secondary
            Layout.fillWidth: true
            Accessible.ignored: true
        }
        Text {
            visible: item.shortcutText !== ""
            text: item.shortcutText
            font.pixelSize: item.theme.caption
            color: item.theme.secondary
            Accessible.ignored: true
        }
    }
    background: Rectangle {
        implicitHeight: item.theme.menuItemHeight
        color: item.highlighted ? Qt.rgba(0.5, 0.5, 0.5, 0.2) : "transparent"
    }
}
