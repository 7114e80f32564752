import QtQuick
import QtQuick.Layouts

// The dark bar with the brand and the window's buttons.
Rectangle {
    id: bar
    required property QtObject theme
    required property QtObject view
    required property QtObject meter

    color: theme.graphite
    implicitHeight: row.implicitHeight + 2 * theme.barPadding

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: bar.theme.pageMargin
        anchors.rightMargin: bar.theme.pageMargin
        anchors.topMargin: bar.theme.barPadding
        anchors.bottomMargin: bar.theme.barPadding
        spacing: bar.theme.wideSpacing

        Image {
            objectName: "brandBolt"
            source: bar.theme.icon("bolt", bar.theme.orange)
            // The bolt's proportions, drawn at twice its size.
            Layout.preferredWidth: 18
            Layout.preferredHeight: 25
            sourceSize: Qt.size(2 * Layout.preferredWidth, 2 * Layout.preferredHeight)
            Accessible.ignored: true
        }
        Text {
            objectName: "brandTitle"
            text: "TALLYQUILL"
            color: "white"
            font.pixelSize: bar.theme.title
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
            iconSize: bar.theme.barIconSize
            // A square face round the symbol alone.
            Layout.preferredWidth: 29
            Layout.preferredHeight: 29
            help: "Refresh local logs"
            accessibleName: "Refresh local logs"
            enabled: !bar.meter.refreshing
            onClicked: bar.view.refresh()
        }
    }
}
