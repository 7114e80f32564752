import QtQuick
import QtQuick.Layouts

// Steps between days and shows the day's prompt count.
Item {
    id: bar
    required property QtObject theme
    required property QtObject view

    implicitHeight: row.implicitHeight + 2 * theme.dayBarPadding

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: bar.theme.pageMargin
        anchors.rightMargin: bar.theme.pageMargin
        anchors.topMargin: bar.theme.dayBarPadding
        anchors.bottomMargin: bar.theme.dayBarPadding
        spacing: bar.theme.formSpacing

        IconButton {
            objectName: "previousDayButton"
            theme: bar.theme
            iconName: "chevron-left"
            iconColor: bar.theme.tint
            iconSize: bar.theme.chevronSize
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
            // So that the next-day button moves little from day to day.
            Layout.minimumWidth: 95
        }
        IconButton {
            objectName: "nextDayButton"
            theme: bar.theme
            iconName: "chevron-right"
            iconColor: bar.theme.tint
            iconSize: bar.theme.chevronSize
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
