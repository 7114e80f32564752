import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The account toggle and the options menu.
Item {
    id: bar
    required property QtObject theme
    required property QtObject view
    required property QtObject updates
    // Absent where the application does not offer it (tests).
    required property QtObject autostart

    implicitHeight: row.implicitHeight + 2 * theme.barPadding

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: bar.theme.barPadding
        spacing: bar.theme.sectionSpacing

        LinkButton {
            objectName: "accountButton"
            theme: bar.theme
            text: bar.view.showAccount ? "Hide account" : "Account"
            onClicked: bar.view.showAccount = !bar.view.showAccount
        }
        Item { Layout.fillWidth: true }
        IconButton {
            id: optionsButton
            objectName: "optionsButton"
            theme: bar.theme
            iconName: "ellipsis-circle"
            iconColor: bar.theme.secondary
            iconSize: bar.theme.barIconSize
            accessibleName: "Tallyquill options"
            onClicked: optionsMenu.opened ? optionsMenu.close()
                                          : optionsMenu.popup(optionsButton, optionsButton.width - optionsMenu.implicitWidth,
                                                              -optionsMenu.implicitHeight)
            Accessible.role: Accessible.ButtonMenu

            Menu {
                id: optionsMenu
                objectName: "optionsMenu"
                background: Rectangle {
                    // Wide enough for the longest entry.
                    implicitWidth: 220
                    color: bar.theme.menu
                    border.color: bar.theme.separator
                    radius: bar.theme.menuRadius
                }
                onAboutToShow: if (bar.autostart) bar.autostart.reread()
                MenuEntry {
                    theme: bar.theme
                    objectName: "openAtLoginItem"
                    visible: bar.autostart !== null
                    height: visible ? implicitHeight : 0
                    text: "Open at Login"
                    checkable: true
                    checked: bar.autostart !== null && bar.autostart.enabled
                    onToggled: bar.autostart.enabled = checked
                }
                MenuSeparator {
                    contentItem: Rectangle {
                        implicitHeight: bar.theme.hairline
                        color: bar.theme.separator
                    }
                    visible: bar.autostart !== null
                    height: visible ? implicitHeight : 0
                }
                MenuEntry {
                    theme: bar.theme
                    objectName: "automaticUpdatesItem"
                    visible: bar.updates.hasController
                    height: visible ? implicitHeight : 0
                    text: "Install updates automatically"
                    checkable: true
                    checked: bar.updates.automaticUpdates
                    onToggled: bar.updates.automaticUpdates = checked
                }
                MenuEntry {
                    theme: bar.theme
                    objectName: "checkForUpdatesItem"
                    visible: bar.updates.hasController
                    height: visible ? implicitHeight : 0
                    text: "Check for Updates…"
                    enabled: bar.updates.canCheck
                    onTriggered: bar.updates.checkForUpdates()
                }
                MenuSeparator {
                    contentItem: Rectangle {
                        implicitHeight: bar.theme.hairline
                        color: bar.theme.separator
                    }
                    visible: bar.updates.hasController
                    height: visible ? implicitHeight : 0
                }
                MenuEntry {
                    theme: bar.theme
                    objectName: "quitItem"
                    text: "Quit Tallyquill"
                    onTriggered: Qt.quit()
                    shortcutText: "Ctrl+Q"
                }
            }
        }
    }
}
