import QtQuick

// In place of the prompt log when the day has no prompt.
Column {
    id: empty
    required property QtObject theme
    required property QtObject view

    objectName: "emptyState"
    spacing: theme.lineSpacing

    StyledText {
        objectName: "emptyTitle"
        theme: empty.theme
        width: empty.width
        textStyle: "headline"
        text: empty.view.emptyTitle
    }
    Repeater {
        model: empty.view.providerLines
        StyledText {
            required property string modelData
            theme: empty.theme
            width: empty.width
            textStyle: "callout"
            text: modelData
        }
    }
}
