import QtQuick
import QtQuick.Layouts

// The day by project, under the prompt log's title: a disclosure, closed at
// first, over a line per project with its prompts and API-equivalent
// dollars, most dollars first. The counts and amounts line up in columns.
Column {
    id: group
    required property QtObject theme
    required property QtObject view
    readonly property bool open: view.showByProject && view.byProject.length > 0

    objectName: "byProject"
    spacing: theme.iconSpacing

    Disclosure {
        objectName: "byProjectDisclosure"
        theme: group.theme
        // As wide as its label and chevron, so its ring and hover face hug them.
        expanded: group.view.showByProject
        accessibleName: group.view.byProjectTitle
        onClicked: group.view.showByProject = !group.view.showByProject
        labelItem: StyledText {
            theme: group.theme
            textStyle: "caption"
            font.weight: Font.Medium
            text: group.view.byProjectTitle
            Accessible.ignored: true
        }
    }
    // Filled column by column: the names, the prompt counts, the amounts.
    GridLayout {
        objectName: "projectLines"
        visible: group.open
        width: group.width
        flow: GridLayout.TopToBottom
        rows: Math.max(1, group.view.byProject.length)
        columnSpacing: group.theme.wideSpacing
        rowSpacing: group.theme.tightSpacing

        Repeater {
            model: group.open ? group.view.byProject : []
            StyledText {
                required property var modelData
                objectName: "projectName"
                theme: group.theme
                Layout.fillWidth: true
                textStyle: "caption"
                wrapMode: Text.NoWrap
                elide: Text.ElideMiddle
                text: modelData.name
                // The whole line in one: name, prompts and amount.
                Accessible.name: modelData.accessible
            }
        }
        Repeater {
            model: group.open ? group.view.byProject : []
            StyledText {
                required property var modelData
                objectName: "projectPrompts"
                theme: group.theme
                Layout.alignment: Qt.AlignRight
                textStyle: "caption"
                secondary: true
                wrapMode: Text.NoWrap
                text: modelData.prompts
                Accessible.ignored: true
            }
        }
        Repeater {
            model: group.open ? group.view.byProject : []
            StyledText {
                required property var modelData
                objectName: "projectDollars"
                theme: group.theme
                Layout.alignment: Qt.AlignRight
                textStyle: "caption"
                semibold: true
                wrapMode: Text.NoWrap
                text: modelData.dollars
                Accessible.ignored: true
            }
        }
    }
}
