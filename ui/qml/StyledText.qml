import QtQuick

// Text as the views show it: one of the text styles, and a node of its own
// for screen readers, named by what it shows.
Text {
    id: label
    required property QtObject theme
    property string textStyle: "body"   // body, headline, subheadline, callout, caption
    property bool semibold: textStyle === "headline"
    property bool secondary: false
    property bool heading: false

    color: secondary ? theme.secondary : theme.primary
    font.pixelSize: textStyle === "caption" ? theme.caption
                  : textStyle === "callout" ? theme.callout
                  : textStyle === "subheadline" ? theme.subheadline
                  : theme.body
    font.weight: semibold ? Font.DemiBold : Font.Normal
    wrapMode: Text.Wrap
    textFormat: Text.PlainText

    Accessible.role: heading ? Accessible.Heading : Accessible.StaticText
    Accessible.name: text
}
