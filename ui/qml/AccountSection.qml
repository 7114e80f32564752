import QtQuick
import QtQuick.Layouts

// The account card: whether the web account is connected and what it
// counted, the controls that fit its state (connect, cancel a sign-in that
// waits for the browser, manage, disconnect) and the last problem, if any.
Rectangle {
    id: section
    required property QtObject theme
    required property QtObject account

    objectName: "accountSection"
    radius: theme.cardRadius
    color: theme.card
    border.width: theme.hairline
    border.color: Qt.rgba(theme.primary.r, theme.primary.g, theme.primary.b, 0.1)
    implicitHeight: column.implicitHeight + 2 * theme.cardPadding

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: section.theme.cardPadding
        spacing: section.theme.itemSpacing

        StyledText {
            objectName: "accountStatusLine"
            theme: section.theme
            Layout.fillWidth: true
            visible: text !== ""
            textStyle: "callout"
            text: section.account.statusLine
        }
        StyledText {
            objectName: "accountWaiting"
            theme: section.theme
            Layout.fillWidth: true
            visible: text !== ""
            textStyle: "callout"
            secondary: true
            text: section.account.waiting
        }
        RowLayout {
            spacing: section.theme.itemSpacing
            Repeater {
                model: section.account.controls
                Loader {
                    id: control
                    required property var modelData
                    sourceComponent: modelData.link ? linkControl : buttonControl
                    Component {
                        id: linkControl
                        LinkButton {
                            objectName: control.modelData.action + "Control"
                            theme: section.theme
                            text: control.modelData.label
                            enabled: control.modelData.enabled
                            onClicked: section.account.trigger(control.modelData.action)
                        }
                    }
                    Component {
                        id: buttonControl
                        ActionButton {
                            objectName: control.modelData.action + "Control"
                            theme: section.theme
                            text: control.modelData.label
                            enabled: control.modelData.enabled
                            onClicked: section.account.trigger(control.modelData.action)
                        }
                    }
                }
            }
        }
        StyledText {
            objectName: "accountLinkProblem"
            theme: section.theme
            Layout.fillWidth: true
            visible: text !== ""
            textStyle: "caption"
            text: section.account.linkProblem
        }
        StyledText {
            objectName: "accountMessage"
            theme: section.theme
            Layout.fillWidth: true
            visible: text !== ""
            textStyle: "caption"
            text: section.account.message
        }
    }
}
