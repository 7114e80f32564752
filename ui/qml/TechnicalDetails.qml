import QtQuick

// Where the prompt was given, the explanation texts and one block per model
// of an open receipt.
Column {
    id: details
    required property QtObject theme
    property string project: ""
    property var notes: []
    property var models: []
    property var afterModels: []

    objectName: "technicalDetails"
    spacing: theme.groupSpacing
    // A little air between the details and the disclosure above them.
    topPadding: 5
    bottomPadding: 5

    StyledText {
        objectName: "projectLine"
        theme: details.theme
        visible: details.project !== ""
        width: details.width
        textStyle: "caption"
        secondary: true
        text: details.project
    }
    Repeater {
        model: details.notes
        StyledText {
            required property string modelData
            theme: details.theme
            width: details.width
            textStyle: "caption"
            secondary: true
            text: modelData
        }
    }
    Repeater {
        model: details.models
        Column {
            required property var modelData
            width: details.width
            spacing: details.theme.tightSpacing
            StyledText {
                theme: details.theme
                width: parent.width
                textStyle: "caption"
                semibold: true
                secondary: true
                text: modelData.name
            }
            Repeater {
                model: modelData.lines
                StyledText {
                    required property string modelData
                    theme: details.theme
                    width: details.width
                    textStyle: "caption"
                    secondary: true
                    text: modelData
                }
            }
        }
    }
    Repeater {
        model: details.afterModels
        StyledText {
            required property string modelData
            theme: details.theme
            width: details.width
            textStyle: "caption"
            secondary: true
            text: modelData
        }
    }
}
