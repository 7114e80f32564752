import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The face of a disclosure group: a label with a chevron, and an optional
// summary line under it. The whole face toggles the group; screen readers
// hear the label and whether the group is expanded or collapsed.
ButtonBase {
    id: face
    property bool expanded: false
    property string summary: ""
    property alias labelItem: labelHolder.data
    // Rows give their label the whole width; short labels keep the chevron
    // right after their text.
    property bool fillLabel: false

    accessibleName: ""
    padding: 0
    horizontalPadding: 0
    radius: theme.disclosureRadius

    Accessible.description: expanded ? "Expanded" : "Collapsed"
    // Qt Quick has no expanded state for accessibility; a toggle that is
    // checked while open says the same to screen readers.
    Accessible.checkable: true
    Accessible.checked: expanded

    background: Rectangle {
        // Rows show the hover state on their whole card, as the ring.
        color: face.ownRing && face.hovered ? face.theme.hoverFill : "transparent"
        radius: face.radius
    }

    contentItem: ColumnLayout {
        spacing: face.theme.summarySpacing
        RowLayout {
            spacing: face.theme.itemSpacing
            Layout.fillWidth: true
            Item {
                id: labelHolder
                Layout.fillWidth: face.fillLabel
                Layout.alignment: Qt.AlignTop
                implicitWidth: children.length > 0 ? children[0].implicitWidth : 0
                implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
            }
            Image {
                Layout.preferredWidth: face.theme.chevronSize
                Layout.preferredHeight: face.theme.chevronSize
                Layout.alignment: Qt.AlignTop
                // Level with the first line of the label.
                Layout.topMargin: 2
                source: face.theme.icon("chevron-right", face.theme.secondary)
                // Drawn at one and a half times its size, then scaled down.
                sourceSize: Qt.size(face.theme.chevronSize * 1.5, face.theme.chevronSize * 1.5)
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
