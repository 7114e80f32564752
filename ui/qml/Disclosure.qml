import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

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
    // Rows give their label the whole width; short labels keep the chevron
    // right after their text.
    property bool fillLabel: false
    // Rows draw the ring and the hover state around their whole card.
    property bool ownRing: true

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    // Space presses every button; Enter and Return do too, as people expect.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    padding: 0

    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.description: expanded ? "Expanded" : "Collapsed"
    // Qt Quick has no expanded state for accessibility; a toggle that is
    // checked while open says the same to screen readers.
    Accessible.checkable: true
    Accessible.checked: expanded
    // As in IconButton: a screen reader's press is a click.
    Accessible.onPressAction: if (face.enabled) face.clicked()

    background: Rectangle {
        color: face.ownRing && face.hovered ? face.theme.hoverFill : "transparent"
        radius: 4
        FocusRing {
            shown: face.ownRing && face.visualFocus
            ringColor: face.theme.focusRing
            innerRadius: 4
        }
    }

    contentItem: ColumnLayout {
        spacing: 4
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Item {
                id: labelHolder
                Layout.fillWidth: face.fillLabel
                Layout.alignment: Qt.AlignTop
                implicitWidth: children.length > 0 ? children[0].implicitWidth : 0
                implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
            }
            Image {
                Layout.preferredWidth: 12
                Layout.preferredHeight: 12
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 2
                source: face.theme.icon("chevron-right", face.theme.secondary)
                sourceSize: Qt.size(18, 18)
                fillMode: Image.PreserveAspectFit
                rotation: face.expanded ? 90 : 0
                Accessible.ignored: true
            }
            Item {
                visible: !face.fillLabel
                Layout.fillWidth: true
            }
        }
        StyledText {
            theme: face.theme
            visible: face.summary !== ""
            Layout.fillWidth: true
            textStyle: "caption"
            secondary: true
            text: face.summary
        }
    }
}
