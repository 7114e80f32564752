import QtQuick

// The end of the scrolling area: the latest error, the day's usage no rate
// priced, a backlog still being imported, and the logs that could not all
// be read.
Column {
    id: status
    required property QtObject theme
    required property QtObject view
    property bool showMissing: false

    objectName: "importStatus"
    spacing: theme.lineSpacing

    StyledText {
        objectName: "errorText"
        theme: status.theme
        visible: status.view.errorText !== ""
        width: status.width
        textStyle: "callout"
        text: status.view.errorText
    }
    StyledText {
        objectName: "notPricedText"
        theme: status.theme
        visible: status.view.notPricedText !== ""
        width: status.width
        textStyle: "caption"
        secondary: true
        text: status.view.notPricedText
    }
    Row {
        objectName: "importingOlder"
        visible: status.view.importingOlder
        spacing: status.theme.iconSpacing
        Image {
            anchors.verticalCenter: parent.verticalCenter
            // As tall as the caption beside it.
            width: 11
            height: 11
            source: status.theme.icon("clock", status.theme.secondary)
            sourceSize: Qt.size(2 * width, 2 * height)
            Accessible.ignored: true
        }
        StyledText {
            theme: status.theme
            textStyle: "caption"
            secondary: true
            text: "Importing older logs"
        }
    }
    Disclosure {
        objectName: "missingDisclosure"
        theme: status.theme
        visible: status.view.missingDetails.length > 0
        width: status.width
        expanded: status.showMissing
        accessibleName: "Some prompts may be missing"
        onClicked: status.showMissing = !status.showMissing
        labelItem: StyledText {
            theme: status.theme
            textStyle: "caption"
            secondary: true
            text: "Some prompts may be missing"
            Accessible.ignored: true
        }
    }
    Column {
        objectName: "missingDetails"
        visible: status.showMissing && status.view.missingDetails.length > 0
        width: status.width
        spacing: status.theme.iconSpacing
        Repeater {
            model: status.view.missingDetails
            StyledText {
                required property string modelData
                theme: status.theme
                width: status.width
                textStyle: "caption"
                secondary: true
                text: modelData
            }
        }
    }
}
