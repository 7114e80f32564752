import QtQuick
import QtQuick.Layouts

// Each assistant's plan, as its tool last reported it.
Rectangle {
    id: section
    required property QtObject theme
    required property QtObject view
    required property QtObject meter

    objectName: "plansSection"
    radius: 10
    color: theme.card
    implicitHeight: column.implicitHeight + 24

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 9

        RowLayout {
            Layout.fillWidth: true
            StyledText {
                theme: section.theme
                textStyle: "headline"
                heading: true
                text: "Your plans"
            }
            Item { Layout.fillWidth: true }
            IconButton {
                objectName: "refreshPlansButton"
                theme: section.theme
                iconName: "arrow-clockwise"
                iconColor: section.theme.tint
                iconSize: 13
                help: "Refresh provider status"
                accessibleName: "Refresh provider status"
                enabled: !section.meter.checkingPlans
                onClicked: section.view.checkPlans()
            }
        }
        Repeater {
            model: section.view.planRows
            RowLayout {
                required property var modelData
                Layout.fillWidth: true
                spacing: 8
                Rectangle {
                    width: 9
                    height: 9
                    radius: 4.5
                    color: section.theme.providerColor(modelData.provider)
                    Accessible.ignored: true
                }
                Column {
                    Layout.fillWidth: true
                    spacing: 2
                    StyledText {
                        theme: section.theme
                        textStyle: "callout"
                        semibold: true
                        text: modelData.title
                    }
                    StyledText {
                        theme: section.theme
                        visible: modelData.status !== ""
                        textStyle: "caption"
                        secondary: true
                        text: modelData.status
                    }
                }
            }
        }
    }
}
