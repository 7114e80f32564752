import QtQuick
import QtQuick.Layouts

// Each assistant's plan and quota status as its tool last reported it, the
// monthly cost the user recorded for a recognised plan, and links to the
// providers' own usage pages.
Rectangle {
    id: section
    required property QtObject theme
    required property QtObject view
    required property QtObject meter
    readonly property var texts: view.plansTexts

    objectName: "plansSection"
    radius: theme.cardRadius
    color: theme.card
    implicitHeight: column.implicitHeight + 2 * theme.cardPadding

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: section.theme.cardPadding
        spacing: section.theme.groupSpacing

        RowLayout {
            Layout.fillWidth: true
            StyledText {
                theme: section.theme
                textStyle: "headline"
                heading: true
                text: section.texts.title
            }
            Item { Layout.fillWidth: true }
            IconButton {
                objectName: "refreshPlansButton"
                theme: section.theme
                iconName: "arrow-clockwise"
                iconColor: section.theme.tint
                iconSize: section.theme.headingIconSize
                help: section.texts.refreshHelp
                accessibleName: section.texts.refreshHelp
                enabled: !section.meter.checkingPlans
                onClicked: section.view.checkPlans()
            }
        }
        Repeater {
            model: section.view.planRows
            ColumnLayout {
                id: plan
                required property var modelData
                objectName: "planRow"
                Layout.fillWidth: true
                spacing: section.theme.formSpacing

                RowLayout {
                    Layout.fillWidth: true
                    spacing: section.theme.itemSpacing
                    Rectangle {
                        Layout.alignment: Qt.AlignVCenter
                        width: section.theme.dotSize
                        height: section.theme.dotSize
                        radius: width / 2
                        color: section.theme.providerColor(plan.modelData.provider)
                        Accessible.ignored: true
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: section.theme.entryLineSpacing
                        StyledText {
                            objectName: "planTitle"
                            theme: section.theme
                            Layout.fillWidth: true
                            wrapMode: Text.NoWrap
                            elide: Text.ElideRight
                            textStyle: "callout"
                            semibold: true
                            text: plan.modelData.title
                        }
                        StyledText {
                            objectName: "planStatus"
                            theme: section.theme
                            Layout.fillWidth: true
                            wrapMode: Text.NoWrap
                            elide: Text.ElideRight
                            visible: text !== ""
                            textStyle: "caption"
                            secondary: true
                            text: plan.modelData.status
                        }
                        StyledText {
                            objectName: "planUsage"
                            theme: section.theme
                            Layout.fillWidth: true
                            wrapMode: Text.NoWrap
                            elide: Text.ElideRight
                            visible: text !== ""
                            textStyle: "caption"
                            secondary: true
                            text: plan.modelData.usage
                            Accessible.description: section.texts.usageHelp
                            HoverHandler { id: usageHover }
                            ToolTipArea { theme: section.theme; target: usageHover; text: section.texts.usageHelp }
                        }
                        StyledText {
                            objectName: "planCreditBalance"
                            theme: section.theme
                            Layout.fillWidth: true
                            wrapMode: Text.NoWrap
                            elide: Text.ElideRight
                            visible: text !== ""
                            textStyle: "caption"
                            secondary: true
                            text: plan.modelData.creditBalance
                        }
                    }
                    ColumnLayout {
                        Layout.alignment: Qt.AlignVCenter
                        // The cost and its link read as one.
                        spacing: 1
                        StyledText {
                            objectName: "planMonthlyCost"
                            theme: section.theme
                            Layout.alignment: Qt.AlignRight
                            visible: text !== ""
                            wrapMode: Text.NoWrap
                            textStyle: "caption"
                            secondary: true
                            text: plan.modelData.monthlyCost
                        }
                        LinkButton {
                            objectName: "monthlyCostButton"
                            theme: section.theme
                            Layout.alignment: Qt.AlignRight
                            pixelSize: section.theme.caption
                            visible: text !== "" && !plan.modelData.editing
                            text: plan.modelData.monthlyAction
                            onClicked: section.view.openMonthlyForm(plan.modelData.provider)
                        }
                    }
                }
                Loader {
                    Layout.fillWidth: true
                    // Under the plan's title, past its dot.
                    Layout.leftMargin: section.theme.dotSize + section.theme.itemSpacing
                    active: plan.modelData.editing
                    visible: active
                    sourceComponent: BillingAmountEditor {
                        theme: section.theme
                        view: section.view
                        form: plan.modelData.form
                        allowsZero: true
                        onSave: (amount, currency) => section.view.saveMonthly(plan.modelData.provider, amount, currency)
                        onCancel: section.view.cancelMonthlyForm()
                        onClear: section.view.clearMonthly(plan.modelData.provider)
                    }
                }
            }
        }
        StyledText {
            objectName: "unverifiedNote"
            theme: section.theme
            Layout.fillWidth: true
            textStyle: "caption"
            secondary: true
            text: section.texts.unverifiedNote
        }
        RowLayout {
            spacing: section.theme.itemSpacing
            LinkButton {
                objectName: "codexUsageLink"
                theme: section.theme
                pixelSize: section.theme.caption
                text: section.texts.codexUsageLink
                onClicked: section.view.openUsagePage("codex")
            }
            LinkButton {
                objectName: "claudeUsageLink"
                theme: section.theme
                pixelSize: section.theme.caption
                text: section.texts.claudeUsageLink
                onClicked: section.view.openUsagePage("claude")
            }
        }
        StyledText {
            objectName: "usageLinkProblem"
            theme: section.theme
            Layout.fillWidth: true
            visible: text !== ""
            textStyle: "caption"
            text: section.view.usageLinkProblem
        }
    }
}
