import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The one view of the application, shown in the drop-down and in the panel:
// a day of prompts with their receipts. `view` holds this instance's state
// and texts; `meter` and `updates` are shared by every view.
Rectangle {
    id: root
    required property QtObject view
    required property QtObject meter
    required property QtObject updates
    required property QtObject appearance
    required property QtObject autostart
    // The size the view asks for when its window sets none: the drop-down's,
    // which the shell gives (kDropDownSize, ui/shell/meter_window.h).
    required property size dropDownSize

    property Theme theme: Theme { dark: root.appearance.dark }

    objectName: "meterView"
    color: theme.background
    focus: true
    implicitWidth: dropDownSize.width
    implicitHeight: dropDownSize.height

    Keys.onLeftPressed: root.view.previousDay()
    Keys.onRightPressed: root.view.nextDay()
    // The innermost thing open goes first: the popover (when the focus is
    // not in it), then the window.
    Keys.onEscapePressed: {
        if (root.view.showCreditEstimateInfo)
            root.view.showCreditEstimateInfo = false
        else
            root.view.dismiss()
    }
    Keys.onPressed: event => event.accepted = focusOrder.stepRows(event.key)
    // Called for Tab and Shift+Tab, before the focused control sees them
    // (the window routes them here); false leaves the key to Qt.
    function moveFocus(forward) { return focusOrder.moveFocus(forward) }

    FocusOrder {
        id: focusOrder
        root: root
        list: list
        before: [topBar, dayBar]
        after: [bottomBar]
    }
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() { focusOrder.reveal(root.Window.activeFocusItem) }
        // A hidden window takes its popover with it, so that it does not
        // come back with the window and catch the first click.
        function onVisibleChanged() {
            if (!root.Window.window.visible)
                root.view.showCreditEstimateInfo = false
        }
    }
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        onActivated: Qt.quit()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TopBar {
            id: topBar
            theme: root.theme
            view: root.view
            meter: root.meter
            Layout.fillWidth: true
        }
        Rectangle {
            objectName: "orangeRule"
            color: root.theme.orange
            Layout.fillWidth: true
            // The brand's colour under the top bar.
            Layout.preferredHeight: 3
            Accessible.ignored: true
        }
        DayBar {
            id: dayBar
            theme: root.theme
            view: root.view
            Layout.fillWidth: true
        }
        Divider {
            theme: root.theme
            Layout.fillWidth: true
        }

        ListView {
            id: list
            objectName: "promptList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: root.theme.rowSpacing
            boundsBehavior: Flickable.StopAtBounds
            // The view's FocusOrder moves through the rows.
            keyNavigationEnabled: false
            model: root.view.prompts
            // Rows are made as they scroll into sight; a little ahead keeps
            // scrolling smooth.
            cacheBuffer: 400
            // A day change replaces every row; pooled delegates are refilled
            // instead of made anew.
            reuseItems: true
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            Accessible.role: Accessible.List
            Accessible.name: "Prompt log"

            // The header grows when plans and status arrive; a list shown
            // from its top stays at its top instead of hiding the new part.
            property real lastOriginY: 0
            onOriginYChanged: {
                if (Math.abs(contentY - lastOriginY) < 1)
                    contentY = originY
                lastOriginY = originY
            }

            header: Column {
                width: list.width
                topPadding: root.theme.pageMargin
                bottomPadding: root.view.promptCount > 0 ? root.theme.rowSpacing : 0
                leftPadding: root.theme.pageMargin
                rightPadding: root.theme.pageMargin
                spacing: root.theme.sectionSpacing

                PlansSection {
                    theme: root.theme
                    view: root.view
                    meter: root.meter
                    width: parent.width - 2 * root.theme.pageMargin
                }
                AccountSection {
                    theme: root.theme
                    account: root.view.account
                    visible: root.view.account.shown
                    width: parent.width - 2 * root.theme.pageMargin
                }
                // The prompt log's title, and the day by project under it.
                Column {
                    visible: root.view.promptCount > 0
                    width: parent.width - 2 * root.theme.pageMargin
                    spacing: root.theme.lineSpacing
                    RowLayout {
                        objectName: "promptLogTitle"
                        width: parent.width
                        spacing: root.theme.itemSpacing
                        StyledText {
                            theme: root.theme
                            textStyle: "headline"
                            heading: true
                            text: "Prompt log"
                        }
                        IconButton {
                            id: infoButton
                            objectName: "creditInfoButton"
                            theme: root.theme
                            visible: root.view.hasCreditEstimates
                            iconName: "info-circle"
                            iconColor: root.theme.secondary
                            iconSize: root.theme.headingIconSize
                            help: "How Codex credit estimates are calculated"
                            accessibleName: "How Codex credit estimates are calculated"
                            helpShown: !popover.visible
                            onClicked: root.view.showCreditEstimateInfo = !root.view.showCreditEstimateInfo

                            CreditInfoPopover {
                                id: popover
                                theme: root.theme
                                button: infoButton
                                text: root.view.creditEstimateExplanation
                                visible: root.view.showCreditEstimateInfo
                                onClosed: root.view.showCreditEstimateInfo = false
                            }
                        }
                        Item { Layout.fillWidth: true }
                    }
                    ProjectTotals {
                        theme: root.theme
                        view: root.view
                        width: parent.width
                    }
                }
                EmptyState {
                    theme: root.theme
                    view: root.view
                    visible: root.view.promptCount === 0
                    width: parent.width - 2 * root.theme.pageMargin
                }
            }

            delegate: Item {
                id: slot
                required property int index
                required property var model
                width: list.width
                height: row.implicitHeight
                // A delegate in the pool belongs to no row until reused.
                visible: !pooled
                property bool pooled: false
                ListView.onPooled: pooled = true
                ListView.onReused: pooled = false
                PromptRow {
                    id: row
                    theme: root.theme
                    view: root.view
                    x: root.theme.pageMargin
                    width: slot.width - 2 * root.theme.pageMargin
                    receiptId: slot.model.receiptId
                    title: slot.model.title
                    summary: slot.model.summary
                    provider: slot.model.provider
                    hasPrompt: slot.model.hasPrompt
                    badgeKind: slot.model.badgeKind
                    badgeText: slot.model.badgeText
                    badgeHelp: slot.model.badgeHelp
                    badgeAccessible: slot.model.badgeAccessible
                    expanded: slot.model.expanded
                    hasTechnical: slot.model.hasTechnical
                    technicalOpen: slot.model.technicalOpen
                    project: slot.model.technicalOpen ? slot.model.project : ""
                    notes: slot.model.technicalOpen ? slot.model.notes : []
                    models: slot.model.technicalOpen ? slot.model.models : []
                    afterModels: slot.model.technicalOpen ? slot.model.afterModels : []
                    billingMenu: slot.model.billingMenu
                    editingCharge: slot.model.editingCharge
                    chargeForm: slot.model.chargeForm
                }
            }

            footer: Column {
                width: list.width
                topPadding: root.theme.sectionSpacing
                bottomPadding: root.theme.pageMargin
                leftPadding: root.theme.pageMargin
                rightPadding: root.theme.pageMargin
                spacing: root.theme.sectionSpacing

                Column {
                    objectName: "unattributedUsage"
                    visible: root.view.unattributed.count > 0
                    width: parent.width - 2 * root.theme.pageMargin
                    spacing: root.theme.rowSpacing
                    // A little air between the group and the sections around it.
                    topPadding: 4
                    bottomPadding: 4
                    Disclosure {
                        objectName: "unattributedDisclosure"
                        theme: root.theme
                        width: parent.width
                        expanded: root.view.showUnattributed
                        accessibleName: "Usage without a matching prompt"
                        onClicked: root.view.showUnattributed = !root.view.showUnattributed
                        labelItem: StyledText {
                            theme: root.theme
                            textStyle: "caption"
                            font.weight: Font.Medium
                            text: "Usage without a matching prompt"
                            Accessible.ignored: true
                        }
                    }
                    Repeater {
                        model: root.view.showUnattributed ? root.view.unattributed : null
                        delegate: PromptRow {
                            required property var model
                            theme: root.theme
                            view: root.view
                            width: parent ? parent.width : 0
                            receiptId: model.receiptId
                            title: model.title
                            summary: model.summary
                            provider: model.provider
                            hasPrompt: model.hasPrompt
                            badgeKind: model.badgeKind
                            badgeText: model.badgeText
                            badgeHelp: model.badgeHelp
                            badgeAccessible: model.badgeAccessible
                            expanded: model.expanded
                            hasTechnical: model.hasTechnical
                            technicalOpen: model.technicalOpen
                            project: model.technicalOpen ? model.project : ""
                            notes: model.technicalOpen ? model.notes : []
                            models: model.technicalOpen ? model.models : []
                            afterModels: model.technicalOpen ? model.afterModels : []
                            billingMenu: model.billingMenu
                            editingCharge: model.editingCharge
                            chargeForm: model.chargeForm
                        }
                    }
                }
                ImportStatus {
                    theme: root.theme
                    view: root.view
                    width: parent.width - 2 * root.theme.pageMargin
                }
            }
        }

        Divider {
            theme: root.theme
            Layout.fillWidth: true
        }
        BottomBar {
            id: bottomBar
            theme: root.theme
            view: root.view
            updates: root.updates
            autostart: root.autostart
            Layout.fillWidth: true
        }
    }
}
