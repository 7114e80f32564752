import QtQuick

// Colours and text sizes of the meter view, by appearance. Sizes are in
// logical pixels, the unit of every other length in the views.
QtObject {
    property bool dark: false

    readonly property color graphite: Qt.rgba(17 / 255, 20 / 255, 24 / 255, 1)
    readonly property color orange: Qt.rgba(1, 122 / 255, 26 / 255, 1)
    readonly property color background: dark ? Qt.rgba(0.11, 0.13, 0.15, 1) : Qt.rgba(0.91, 0.92, 0.93, 1)
    readonly property color tint: dark ? orange : Qt.rgba(0.58, 0.21, 0.04, 1)
    readonly property color card: dark ? Qt.rgba(1, 1, 1, 0.08) : "white"
    readonly property color primary: dark ? Qt.rgba(1, 1, 1, 0.88) : Qt.rgba(0, 0, 0, 0.87)
    readonly property color secondary: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.52)
    readonly property color separator: dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.12)
    // A card under the pointer, and a borderless button's face under it.
    readonly property color cardHover: dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0.965, 0.97, 0.975, 1)
    readonly property color hoverFill: dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.06)
    readonly property color pressFill: Qt.rgba(0.5, 0.5, 0.5, 0.25)
    // Menus, tooltips and popovers, above the view.
    readonly property color raised: dark ? Qt.rgba(0.19, 0.21, 0.24, 1) : "white"
    readonly property color raisedBorder: dark ? Qt.rgba(1, 1, 1, 0.22) : Qt.rgba(0, 0, 0, 0.18)
    // The keyboard focus ring: the tint where it reads on the background
    // (the light tint is dark), the orange on the graphite top bar.
    readonly property color focusRing: tint

    function providerColor(provider) {
        if (provider === "codex")
            return dark ? Qt.rgba(0.44, 0.67, 1.0, 1) : Qt.rgba(0.08, 0.32, 0.78, 1)
        return dark ? Qt.rgba(1.0, 0.45, 0.86, 1) : Qt.rgba(0.72, 0.07, 0.53, 1)
    }

    // "image://icon/<name>/<colour>": one of the program's symbols in a colour.
    function icon(name, colour) {
        return "image://icon/" + name + "/" + String(colour).replace("#", "")
    }

    readonly property int body: 13
    readonly property int headline: 13
    readonly property int subheadline: 11
    readonly property int callout: 12
    readonly property int caption: 10
}
