import QtQuick
import QtQuick.Controls.Basic

// The face of a disclosure group: a label with a chevron, and an optional
// summary line under it. The whole face toggles the group; screen readers
// hear the label and whether the group is expanded or collapsed.
AbstractButton {
    id: face
    required property QtObject theme
    property bool expanded: false
    property string summary: ""
    property alias labelItem: labelHolder.data
    property string accessibleName: ""

    focusPolicy: Qt.StrongFocus
    padding: 0
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.description: expanded ? "Expanded" : "Collapsed"
    // Qt Quick has no expanded state for accessibility; a toggle that is
    // checked while open says the same to screen readers.
    Accessible.checkable: true
    Accessible.checked: expanded

    contentItem: Item {}
    background: Rectangle {
        color: "transparent"
        radius: 4
        border.width: face.visualFocus ? 1 : 0
        border.color: face.theme.orange
    }

    Column {
        id: column
        width: face.width
        spacing: 4
        Row {
            width: parent.width
            spacing: 8
            Item {
                id: labelHolder
                width: parent.width - 20
                height: childrenRect.height
            }
            Image {
                width: 12
                height: 12
                y: 2
                source: face.theme.icon("chevron-right", face.theme.secondary)
                sourceSize: Qt.size(18, 18)
                fillMode: Image.PreserveAspectFit
                rotation: face.expanded ? 90 : 0
                Accessible.ignored: true
            }
        }
        StyledText {
            theme: face.theme
            visible: face.summary !== ""
            width: parent.width
            textStyle: "caption"
            secondary: true
            text: face.summary
        }
    }
}
