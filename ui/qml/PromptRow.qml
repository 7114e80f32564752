import QtQuick
import QtQuick.Layouts

// One receipt: a card with the provider's dot, the prompt, the recorded
// outcome and the summary line; opened, its technical details.
Rectangle {
    id: row
    required property QtObject theme
    required property QtObject view
    required property string receiptId
    required property string title
    required property string summary
    required property string provider
    required property bool hasPrompt
    required property string badgeKind
    required property string badgeText
    required property string badgeHelp
    required property string badgeAccessible
    required property bool expanded
    required property bool hasTechnical
    required property bool technicalOpen
    required property string project
    required property var notes
    required property var models
    required property var afterModels
    required property var billingMenu
    required property bool editingCharge
    required property var chargeForm

    objectName: "promptRow"
    radius: theme.cardRadius
    color: rowHover.hovered ? theme.cardHover : theme.card
    implicitHeight: layout.implicitHeight + 2 * theme.rowPadding
    // The row's face, which arrow keys and Tab give focus to.
    readonly property Item rowFace: face

    HoverHandler { id: rowHover }
    FocusRing {
        shown: face.visualFocus
        ringColor: row.theme.focusRing
        // Closer than a control's ring: rows are only rowSpacing apart.
        gap: 2
        innerRadius: row.radius
    }

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: row.theme.cardPadding
        anchors.rightMargin: row.theme.cardPadding
        anchors.topMargin: row.theme.rowPadding
        anchors.bottomMargin: row.theme.rowPadding
        spacing: row.theme.itemSpacing

        Rectangle {
            Layout.alignment: Qt.AlignTop
            // Level with the title's first line.
            Layout.topMargin: 4
            width: row.theme.dotSize
            height: row.theme.dotSize
            radius: width / 2
            color: row.theme.providerColor(row.provider)
            Accessible.ignored: true
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: row.theme.groupSpacing

            Disclosure {
                id: face
                objectName: "rowDisclosure"
                theme: row.theme
                Layout.fillWidth: true
                fillLabel: true
                ownRing: false
                expanded: row.expanded
                summary: row.summary
                accessibleName: row.title
                onClicked: row.view.toggleRow(row.receiptId)
                labelItem: RowLayout {
                    width: parent ? parent.width : 0
                    spacing: row.theme.wideSpacing
                    StyledText {
                        objectName: "rowTitle"
                        theme: row.theme
                        visible: !row.expanded
                        Layout.fillWidth: true
                        textStyle: "callout"
                        semibold: true
                        text: row.title
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    // Open, the prompt shows whole and can be selected and copied.
                    TextEdit {
                        objectName: "rowTitleOpen"
                        visible: row.expanded
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        text: row.title
                        color: row.theme.primary
                        selectionColor: row.theme.tint
                        font.pixelSize: row.theme.callout
                        font.weight: Font.DemiBold
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Row {
                        objectName: "badge"
                        Layout.alignment: Qt.AlignTop
                        spacing: row.theme.tightSpacing
                        Accessible.role: Accessible.StaticText
                        Accessible.name: row.badgeAccessible
                        Image {
                            visible: row.badgeKind === "included"
                            anchors.verticalCenter: parent.verticalCenter
                            // As large as the badge's text.
                            width: row.theme.caption
                            height: row.theme.caption
                            source: row.theme.icon("checkmark", row.theme.providerColor(row.provider))
                            sourceSize: Qt.size(2 * width, 2 * height)
                            Accessible.ignored: true
                        }
                        Text {
                            objectName: "badgeText"
                            text: row.badgeText
                            color: row.badgeKind === "unverified" ? row.theme.secondary
                                                                  : row.theme.providerColor(row.provider)
                            font.pixelSize: row.theme.caption
                            font.weight: Font.DemiBold
                            Accessible.ignored: true
                            HoverHandler { id: badgeHover }
                            ToolTipArea { theme: row.theme; target: badgeHover; text: row.badgeHelp }
                        }
                    }
                }
            }

            ColumnLayout {
                objectName: "rowDetails"
                visible: row.expanded
                Layout.fillWidth: true
                spacing: row.theme.lineSpacing

                Divider {
                    theme: row.theme
                    visible: row.hasPrompt || row.hasTechnical
                    Layout.fillWidth: true
                }
                Loader {
                    Layout.fillWidth: true
                    active: row.expanded && row.hasPrompt
                    visible: active
                    sourceComponent: PromptBillingEditor {
                        theme: row.theme
                        view: row.view
                        receiptId: row.receiptId
                        provider: row.provider
                        menu: row.billingMenu
                        editing: row.editingCharge
                        form: row.chargeForm
                    }
                }
                Disclosure {
                    objectName: "technicalDisclosure"
                    theme: row.theme
                    visible: row.hasTechnical
                    Layout.fillWidth: true
                    expanded: row.technicalOpen
                    accessibleName: "Technical details"
                    onClicked: row.view.toggleTechnicalDetails(row.receiptId)
                    labelItem: StyledText {
                        theme: row.theme
                        textStyle: "caption"
                        secondary: true
                        text: "Technical details"
                        Accessible.ignored: true
                    }
                }
                Loader {
                    Layout.fillWidth: true
                    active: row.expanded && row.technicalOpen
                    visible: active
                    sourceComponent: TechnicalDetails {
                        theme: row.theme
                        project: row.project
                        notes: row.notes
                        models: row.models
                        afterModels: row.afterModels
                    }
                }
            }
        }
    }
}
