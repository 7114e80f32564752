import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The form that reads one amount of money: the amount as the user types it,
// with their decimal separator, and a currency code. "Save" stays disabled
// while the view model would refuse the two texts; nothing is saved before
// it is pressed. `form` holds the labels and the fields' starting texts.
ColumnLayout {
    id: editor
    required property QtObject theme
    required property QtObject view
    required property var form
    property bool allowsZero: false
    readonly property bool valid: view.amountIsValid(amountField.text, currencyField.text, allowsZero)

    signal save(string amount, string currency)
    signal cancel()
    signal clear()

    objectName: "amountEditor"
    spacing: theme.formSpacing

    function submit() {
        if (valid)
            save(amountField.text, currencyField.text)
    }

    RowLayout {
        spacing: editor.theme.itemSpacing
        Layout.fillWidth: true
        AmountField {
            id: amountField
            theme: editor.theme
            objectName: "amountField"
            Layout.fillWidth: true
            placeholderText: editor.form.amountPlaceholder
            inputMethodHints: Qt.ImhFormattedNumbersOnly
            // Set once: from then on the field holds what the user types.
            // The form opens to be typed into.
            Component.onCompleted: {
                text = editor.form.amount
                forceActiveFocus()
            }
            Keys.onReturnPressed: editor.submit()
            Keys.onEnterPressed: editor.submit()
            Keys.onEscapePressed: editor.cancel()
        }
        AmountField {
            id: currencyField
            theme: editor.theme
            objectName: "currencyField"
            // Room for a three-letter code and the field's padding.
            Layout.preferredWidth: 64
            placeholderText: editor.form.currencyPlaceholder
            inputMethodHints: Qt.ImhPreferUppercase | Qt.ImhNoPredictiveText
            Component.onCompleted: text = editor.form.currency
            Keys.onReturnPressed: editor.submit()
            Keys.onEnterPressed: editor.submit()
            Keys.onEscapePressed: editor.cancel()
            HoverHandler { id: currencyHover }
            ToolTipArea { theme: editor.theme; target: currencyHover; text: editor.form.currencyHelp }
        }
    }
    RowLayout {
        spacing: editor.theme.itemSpacing
        ActionButton {
            objectName: "saveAmountButton"
            theme: editor.theme
            pixelSize: editor.theme.caption
            text: editor.form.save
            enabled: editor.valid
            onClicked: editor.submit()
        }
        ActionButton {
            objectName: "cancelAmountButton"
            theme: editor.theme
            pixelSize: editor.theme.caption
            text: editor.form.cancel
            onClicked: editor.cancel()
        }
        ActionButton {
            objectName: "clearAmountButton"
            theme: editor.theme
            pixelSize: editor.theme.caption
            visible: (editor.form.clear || "") !== ""
            text: editor.form.clear || ""
            onClicked: editor.clear()
        }
    }
}
