import QtQuick
import QtQuick.Controls.Basic

// A menu item in the view's colours, light or dark.
MenuItem {
    id: item
    required property QtObject theme

    // As in IconButton: a screen reader's press is a click, which triggers
    // the item and closes its menu.
    Accessible.onPressAction: if (item.enabled) item.clicked()

    contentItem: Text {
        // A little in from the menu's edge.
        leftPadding: 4
        text: item.text
        font.pixelSize: item.theme.body
        color: item.theme.primary
        Accessible.ignored: true
    }
    background: Rectangle {
        implicitHeight: item.theme.menuItemHeight
        color: item.highlighted ? Qt.rgba(0.5, 0.5, 0.5, 0.2) : "transparent"
    }
}
