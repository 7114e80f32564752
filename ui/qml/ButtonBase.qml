import QtQuick
import QtQuick.Controls.Basic

// What every button of the views does alike, whatever it looks like: Tab and
// a click give it the focus; Space, Return and Enter press it, and so does a
// screen reader, which hears `accessibleName`; a disabled button does
// nothing. It tracks the pointer (`hovered`) and draws the focus ring round
// its background while the focus came from the keyboard. The look, hover
// state included, is each button's own: its background's corners are
// `radius`, which the ring follows.
Button {
    id: base
    required property QtObject theme
    property string accessibleName: text
    property real radius: 0
    property color ringColor: theme.focusRing
    // False leaves the ring to an item around the button (a receipt row
    // draws it round its whole card).
    property bool ownRing: true

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    // Space presses every button; Enter and Return do too, as people expect.
    Keys.onReturnPressed: if (base.enabled) base.clicked()
    Keys.onEnterPressed: if (base.enabled) base.clicked()

    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    // Qt Quick Controls 6.4 leave a screen reader's press unhandled; it does
    // what a click does, and nothing while the button is disabled.
    Accessible.onPressAction: if (base.enabled) base.clicked()

    FocusRing {
        parent: base.background
        shown: base.ownRing && base.visualFocus
        ringColor: base.ringColor
        innerRadius: base.radius
    }
}
