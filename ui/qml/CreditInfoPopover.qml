import QtQuick
import QtQuick.Controls.Basic

// The credit-estimate explanation: a callout under its information button,
// the arrow on its top edge pointing at the button's centre. Near a window
// edge the body shifts to stay inside and the arrow stays on the button.
// It takes the focus while open, so Escape closes it and nothing else; a
// press outside closes it, except on the button, whose own click does.
Popup {
    id: popover
    required property QtObject theme
    required property Item button
    property string text

    readonly property int inset: 14
    readonly property int arrowHeight: 8
    readonly property int arrowHalfWidth: 9
    readonly property int edgeMargin: 8
    readonly property int cornerRadius: 8
    // Where the arrow's tip is, from the popover's left edge.
    property real arrowX: width / 2

    objectName: "creditInfoPopover"
    parent: button
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside | Popup.CloseOnPressOutsideParent
    contentWidth: 260
    width: contentWidth + 2 * inset
    padding: inset
    topPadding: inset + arrowHeight
    y: button.height + 2

    function place() {
        const window = button.Window.window
        if (!window)
            return
        const left = button.mapToItem(null, 0, 0).x
        const centre = left + button.width / 2
        const wanted = centre - width / 2
        const shifted = Math.max(edgeMargin, Math.min(wanted, window.width - edgeMargin - width))
        x = shifted - left
        arrowX = Math.max(cornerRadius + arrowHalfWidth,
                          Math.min(centre - shifted, width - cornerRadius - arrowHalfWidth))
    }
    onAboutToShow: place()
    // Closed by Escape, or by a click on nothing that takes the focus, it
    // hands the focus back to its button rather than to the bare window,
    // where keys would reach no control.
    onClosed: {
        const window = button.Window.window
        if (window && (!window.activeFocusItem || window.activeFocusItem === window.contentItem))
            button.forceActiveFocus(Qt.PopupFocusReason)
    }
    Connections {
        target: popover.button.Window.window
        function onWidthChanged() { if (popover.visible) popover.place() }
    }

    contentItem: StyledText {
        objectName: "creditInfoText"
        theme: popover.theme
        textStyle: "callout"
        text: popover.text
    }

    // The body and the arrow as one outline, so the border runs round both,
    // over a soft shadow that sets it apart from the rows in either
    // appearance.
    background: Item {
        Canvas {
            id: callout
            readonly property int shadow: 12
            x: -shadow
            y: -shadow
            width: parent.width + 2 * shadow
            height: parent.height + 2 * shadow
            readonly property color fill: popover.theme.raised
            readonly property color edge: popover.theme.raisedBorder
            readonly property real tip: popover.arrowX
            onFillChanged: requestPaint()
            onEdgeChanged: requestPaint()
            onTipChanged: requestPaint()
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()

            function outline(ctx) {
                const s = shadow + 0.5
                const w = popover.width - 1
                const h = popover.height - 1
                const top = popover.arrowHeight
                const r = popover.cornerRadius
                const a = popover.arrowHalfWidth
                ctx.beginPath()
                ctx.moveTo(s + r, s + top)
                ctx.lineTo(s + tip - a, s + top)
                ctx.lineTo(s + tip, s)
                ctx.lineTo(s + tip + a, s + top)
                ctx.lineTo(s + w - r, s + top)
                ctx.arcTo(s + w, s + top, s + w, s + top + r, r)
                ctx.lineTo(s + w, s + h - r)
                ctx.arcTo(s + w, s + h, s + w - r, s + h, r)
                ctx.lineTo(s + r, s + h)
                ctx.arcTo(s, s + h, s, s + h - r, r)
                ctx.lineTo(s, s + top + r)
                ctx.arcTo(s, s + top, s + r, s + top, r)
                ctx.closePath()
            }
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.save()
                outline(ctx)
                ctx.shadowColor = Qt.rgba(0, 0, 0, popover.theme.dark ? 0.6 : 0.25)
                ctx.shadowBlur = 10
                ctx.shadowOffsetY = 3
                ctx.fillStyle = fill
                ctx.fill()
                ctx.restore()
                outline(ctx)
                ctx.lineWidth = 1
                ctx.strokeStyle = edge
                ctx.stroke()
            }
        }
    }
}
