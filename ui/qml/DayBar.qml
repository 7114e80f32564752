import QtQuick
import QtQuick.Layouts

// Steps between days and shows the day's prompt count.
Item {
    id: bar
    required property QtObject theme
    required property QtObject view

    implicitHeight: row.implicitHeight + 22

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 11
        anchors.bottomMargin: 11
        spacing: 6

        IconButton {
            objectName: "previousDayButton"
            theme: bar.theme
            iconName: "chevron-left"
            iconColor: bar.theme.tint
            iconSize: 12
            accessibleName: "Previous day"
            onClicked: bar.view.previousDay()
        }
        StyledText {
            objectName: "dayTitle"
            theme: bar.theme
            textStyle: "subheadline"
            semibold: true
            text: bar.view.dayTitle
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.NoWrap
            Layout.minimumWidth: 95
        }
        IconButton {
            objectName: "nextDayButton"
            theme: bar.theme
            iconName: "chevron-right"
            iconColor: bar.theme.tint
            iconSize: 12
            accessibleName: "Next day"
            enabled: bar.view.canGoForward
            onClicked: bar.view.nextDay()
        }
        Item { Layout.fillWidth: true }
        StyledText {
            objectName: "promptCount"
            theme: bar.theme
            textStyle: "subheadline"
            text: bar.view.promptCountText
            wrapMode: Text.NoWrap
        }
    }
}
