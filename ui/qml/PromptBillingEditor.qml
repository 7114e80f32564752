import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// What the provider's bill said about one prompt: a menu to confirm it was
// covered by the plan, to enter an extra charge, or to clear the record; the
// amount form takes the menu's place while a charge is entered.
ColumnLayout {
    id: billing
    required property QtObject theme
    required property QtObject view
    required property string receiptId
    required property string provider
    required property var menu      // title, confirmIncluded, enterCharge, clear
    required property bool editing
    required property var form      // the amount form while editing

    objectName: "billingEditor"
    spacing: 7

    Button {
        id: menuButton
        objectName: "billingMenuButton"
        visible: !billing.editing
        flat: true
        padding: 2
        leftPadding: 0
        focusPolicy: Qt.StrongFocus
        hoverEnabled: true
        text: billing.menu.title
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        Accessible.role: Accessible.ButtonMenu
        Accessible.name: text
        Accessible.onPressAction: clicked()
        onClicked: billingMenu.opened ? billingMenu.close() : billingMenu.popup(menuButton, 0, menuButton.height)

        contentItem: Row {
            spacing: 4
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: menuButton.text
                color: billing.theme.tint
                font.pixelSize: billing.theme.caption
                font.underline: menuButton.hovered
                Accessible.ignored: true
            }
            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                rotation: 90
                source: billing.theme.icon("chevron-right", billing.theme.tint)
                sourceSize: Qt.size(16, 16)
                Accessible.ignored: true
            }
        }
        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }
        background: Rectangle {
            color: "transparent"
            radius: 3
            FocusRing {
                shown: menuButton.visualFocus
                ringColor: billing.theme.focusRing
                innerRadius: 3
            }
        }

        Menu {
            id: billingMenu
            objectName: "billingMenu"
            // Kept inside the window: a row near the bottom opens it upwards.
            margins: 6
            background: Rectangle {
                implicitWidth: 230
                color: billing.theme.dark ? "#2a2e33" : "white"
                border.color: billing.theme.separator
                radius: 6
            }
            MenuEntry {
                theme: billing.theme
                objectName: "confirmIncludedItem"
                text: billing.menu.confirmIncluded
                onTriggered: billing.view.confirmIncluded(billing.receiptId)
            }
            MenuEntry {
                theme: billing.theme
                objectName: "enterChargeItem"
                text: billing.menu.enterCharge
                onTriggered: billing.view.openChargeForm(billing.receiptId)
            }
            MenuSeparator {
                visible: billing.menu.clear !== ""
                height: visible ? implicitHeight : 0
            }
            MenuEntry {
                theme: billing.theme
                objectName: "clearRecordItem"
                visible: billing.menu.clear !== ""
                height: visible ? implicitHeight : 0
                text: billing.menu.clear
                onTriggered: billing.view.clearPromptRecord(billing.receiptId)
            }
        }
    }

    Loader {
        Layout.fillWidth: true
        // The form's starting texts may arrive a moment after `editing`.
        active: billing.editing && billing.form.currency !== undefined
        visible: active
        sourceComponent: BillingAmountEditor {
            theme: billing.theme
            view: billing.view
            form: billing.form
            allowsZero: false
            onSave: (amount, currency) => billing.view.saveCharge(billing.receiptId, amount, currency)
            onCancel: billing.view.cancelChargeForm(billing.receiptId)
        }
    }
}
