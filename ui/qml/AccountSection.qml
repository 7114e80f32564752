import QtQuick
import QtQuick.Layouts

// The account card. This build has no account service to connect to, so
// it says so beside a connect button that cannot be pressed.
Rectangle {
    id: section
    required property QtObject theme

    objectName: "accountSection"
    radius: 10
    color: theme.card
    border.width: 1
    border.color: Qt.rgba(theme.primary.r, theme.primary.g, theme.primary.b, 0.1)
    implicitHeight: column.implicitHeight + 24

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        LinkButton {
            objectName: "connectAccountButton"
            theme: section.theme
            text: "Connect account"
            enabled: false
        }
        StyledText {
            objectName: "accountMessage"
            theme: section.theme
            Layout.fillWidth: true
            textStyle: "caption"
            text: "Tallyquill accounts are currently unavailable."
        }
    }
}
