import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The log level and categories of both executables, the stored log's size, clearing and sharing it. Each
// change goes to the page's view model at once.
Page {
    id: page
    objectName: "loggingPage"
    readonly property QtObject model: pages.logging(page)
    readonly property var view: model.view
    title: view.title
    background: null
    header: PageHeader {
        title: page.title
        tools: [
            AppToolButton {
                objectName: "shareLog"
                icon.source: "images/share.png"
                tint: ColorPalette.e7
                onClicked: page.model.share()
            }
        ]
    }

    component SectionTitle: Label {
        font.bold: true
        color: StyleSheet.sectionText
        Layout.leftMargin: 15
        Layout.topMargin: 16
    }
    component Cell: ColumnLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 15
        Layout.rightMargin: 15
        Layout.topMargin: 5
        Layout.bottomMargin: 5
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: parent.width
            spacing: 0
            SectionTitle { text: page.view.settingsSection }
            Cell {
                Label { objectName: "logSize"; text: page.view.size; Layout.topMargin: 10; Layout.bottomMargin: 10 }
                Button { objectName: "clearLog"; text: page.view.clear; onClicked: page.model.clear() }
            }
            Cell {
                Label { text: page.view.levelCaption }
                Picker {
                    objectName: "levelPicker"
                    model: page.view.levelItems
                    currentIndex: page.view.levelIndex
                    displayText: currentIndex < 0 ? page.view.levelTitle : currentText
                    Layout.fillWidth: true
                    onActivated: index => page.model.levelChanged(index)
                }
            }
            Cell {
                Label { text: page.view.presetCaption }
                Picker {
                    objectName: "presetPicker"
                    model: page.view.presetItems
                    currentIndex: page.view.presetIndex
                    displayText: currentIndex < 0 ? page.view.presetTitle : currentText
                    Layout.fillWidth: true
                    onActivated: index => page.model.presetChanged(index)
                }
            }
            SectionTitle { text: page.view.categoriesSection }
            // One row per category; the rows stay while their states follow the view model.
            Repeater {
                model: page.view.switches.length
                delegate: GridLayout {
                    id: categoryRow
                    required property int index
                    readonly property var modelData: page.view.switches[index]
                    columns: 3
                    columnSpacing: 10
                    Layout.fillWidth: true
                    Layout.margins: 10
                    Layout.leftMargin: 15
                    Label { text: modelData.name; Layout.fillWidth: true; Layout.preferredWidth: 2 }
                    Item { Layout.preferredWidth: 10 }
                    Switch {
                        objectName: "categorySwitch" + categoryRow.index
                        checked: modelData.on
                        onToggled: page.model.toggled(categoryRow.index, checked)
                    }
                }
            }
        }
    }
}
