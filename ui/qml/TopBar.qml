import QtQuick
import QtQuick.Layouts

// The dark bar with the brand and the window's buttons.
Rectangle {
    id: bar
    required property QtObject theme
    required property QtObject view
    required property QtObject meter

    color: theme.graphite
    implicitHeight: row.implicitHeight + 24

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 10

        Image {
            objectName: "brandBolt"
            source: bar.theme.icon("bolt", bar.theme.orange)
            sourceSize: Qt.size(36, 50)
            Layout.preferredWidth: 18
            Layout.preferredHeight: 25
            Accessible.ignored: true
        }
        Text {
            objectName: "brandTitle"
            text: "TALLYQUILL"
            color: "white"
            font.pixelSize: 26
            font.weight: Font.Black
            font.italic: true
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item { Layout.fillWidth: true }
        IconButton {
            objectName: "popOutButton"
            theme: bar.theme
            visible: bar.view.canPopOut
            iconName: "macwindow"
            iconColor: "white"
            ringColor: bar.theme.orange
            label: "Pop Out"
            help: "Open a floating window"
            onClicked: bar.view.popOut()
        }
        IconButton {
            objectName: "pinButton"
            theme: bar.theme
            visible: bar.view.canPin
            iconName: bar.view.staysOnTop ? "pin-fill" : "pin"
            iconColor: "white"
            ringColor: bar.theme.orange
            label: bar.view.staysOnTop ? "Unpin" : "Pin"
            help: bar.view.staysOnTop ? "Stop keeping Tallyquill on top" : "Keep Tallyquill on top"
            onClicked: bar.view.togglePin()
        }
        IconButton {
            objectName: "refreshButton"
            theme: bar.theme
            iconName: "arrow-clockwise"
            iconColor: "white"
            ringColor: bar.theme.orange
            iconSize: 16
            Layout.preferredWidth: 29
            Layout.preferredHeight: 29
            help: "Refresh local logs"
            accessibleName: "Refresh local logs"
            enabled: !bar.meter.refreshing
            onClicked: bar.view.refresh()
        }
    }
}
