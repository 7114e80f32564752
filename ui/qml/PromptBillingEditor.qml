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
    spacing: theme.lineSpacing

    ButtonBase {
        id: menuButton
        objectName: "billingMenuButton"
        theme: billing.theme
        visible: !billing.editing
        flat: true
        padding: billing.theme.linkPadding
        // Flush with the texts above it.
        leftPadding: 0
        radius: billing.theme.linkRadius
        text: billing.menu.title
        Accessible.role: Accessible.ButtonMenu
        onClicked: billingMenu.opened ? billingMenu.close() : billingMenu.popup(menuButton, 0, menuButton.height)

        contentItem: Row {
            // The menu's chevron stays close to its title.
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
                // Pointing down, and smaller than the caption it follows.
                width: 8
                height: 8
                rotation: 90
                source: billing.theme.icon("chevron-right", billing.theme.tint)
                sourceSize: Qt.size(2 * width, 2 * height)
                Accessible.ignored: true
            }
        }
        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }
        background: Rectangle {
            color: "transparent"
            radius: menuButton.radius
        }

        Menu {
            id: billingMenu
            objectName: "billingMenu"
            // Kept inside the window: a row near the bottom opens it upwards.
            margins: 6
            background: Rectangle {
                // Wide enough for the longest entry.
                implicitWidth: 230
                color: billing.theme.menu
                border.color: billing.theme.separator
                radius: billing.theme.menuRadius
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
