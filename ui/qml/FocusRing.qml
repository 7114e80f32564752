import QtQuick

// The keyboard focus ring of a control, drawn `gap` outside the rectangle it
// is placed in (a control's background), so it never touches the text or
// symbol inside.
Rectangle {
    property bool shown: false
    property color ringColor: "transparent"
    property real gap: 3
    property real innerRadius: 0

    anchors.fill: parent
    anchors.margins: -gap
    radius: innerRadius + gap
    color: "transparent"
    border.width: 2
    border.color: ringColor
    visible: shown
    Accessible.ignored: true
}
