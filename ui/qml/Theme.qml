import QtQuick

// Colours, text sizes and lengths of the meter view, by appearance. Sizes
// are in logical pixels, the unit of every other length in the views. A
// length is named by what it measures; the few left in the views are one-off
// details of a single item, each with its reason beside it.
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
    readonly property color menu: dark ? "#2a2e33" : "white"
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
    readonly property int tooltip: caption + 1
    readonly property int title: 26

    // The window: bars and the list's content keep `pageMargin` from its
    // sides; the bars' own height comes from their padding.
    readonly property int pageMargin: 16
    readonly property int barPadding: 12
    readonly property int dayBarPadding: 11
    // The sections of the list's header and footer, and the prompt rows
    // between them.
    readonly property int sectionSpacing: 12
    readonly property int rowSpacing: 8

    // Cards: the plans and the account card, and each receipt row, which is
    // less tall.
    readonly property int cardRadius: 10
    readonly property int cardPadding: 12
    readonly property int rowPadding: 10
    // The provider's coloured dot before a plan or a receipt.
    readonly property int dotSize: 9

    // Space between things, from the closest to the loosest.
    // The lines of one entry (a plan's title and its status lines).
    readonly property int entryLineSpacing: 2
    // A badge's symbol and its text; a model's name and its lines.
    readonly property int tightSpacing: 3
    // A disclosure's label and its summary.
    readonly property int summarySpacing: 4
    // A symbol and the text beside it; the lines of a short list.
    readonly property int iconSpacing: 5
    // The lines of a form; a plan and its form; the day bar's controls.
    readonly property int formSpacing: 6
    // The lines of a stack of texts (empty state, import status, an open
    // receipt).
    readonly property int lineSpacing: 7
    // Controls and texts side by side; the lines of the account card.
    readonly property int itemSpacing: 8
    // The groups of a card: a plan, a receipt's face and its details, the
    // blocks of technical details.
    readonly property int groupSpacing: 9
    // A receipt's title and its badge; the brand and the top bar's buttons.
    readonly property int wideSpacing: 10

    // Controls. Bordered buttons and text fields share a corner; links, the
    // faces of disclosures, menus and tooltips have their own.
    readonly property int controlRadius: 5
    readonly property int linkRadius: 3
    readonly property int disclosureRadius: 4
    readonly property int menuRadius: 6
    readonly property int tooltipRadius: 4
    readonly property int hairline: 1
    readonly property int buttonHeight: 20
    readonly property int buttonPaddingX: 9
    readonly property int buttonPaddingY: 3
    readonly property int fieldHeight: 22
    readonly property int fieldPaddingX: 6
    readonly property int fieldPaddingY: 4
    readonly property int iconButtonPadding: 4
    readonly property int linkPadding: 2
    readonly property int menuItemHeight: 26
    readonly property int tooltipPadding: 6

    // Symbols: beside a button's label, alone on a bar's button, beside a
    // headline, and the chevrons that step days and open disclosures.
    readonly property int iconSize: 15
    readonly property int barIconSize: 16
    readonly property int headingIconSize: 13
    readonly property int chevronSize: 12
}
