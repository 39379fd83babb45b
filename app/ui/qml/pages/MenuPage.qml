import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings hub: draws the menu page's view model and hands the changes back to it at once.
Page {
    id: page
    objectName: "menuPage"
    readonly property QtObject model: pages.menu(page)
    readonly property var view: model.view
    title: view.title
    background: null
    header: PageHeader { title: page.title }

    component Caption: Label {
        Layout.leftMargin: 15
        Layout.topMargin: 8
        Layout.bottomMargin: 8
    }
    component Entry: ItemDelegate {
        id: entry
        property string caption
        Layout.fillWidth: true
        contentItem: RowLayout {
            Label { text: entry.caption; Layout.fillWidth: true; Layout.leftMargin: 15 }
            Label { text: page.view.arrow; font.pixelSize: 22; Layout.rightMargin: 15 }
        }
    }
    component SectionTitle: Label {
        font.bold: true
        color: StyleSheet.sectionText
        Layout.leftMargin: 15
        Layout.topMargin: 16
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: parent.width
            spacing: 0
            SectionTitle { text: page.view.sharingSection }
            Entry { objectName: "endpointsEntry"; caption: page.view.endpoints; onClicked: page.model.openEndpoints() }
            RowLayout {
                Layout.fillWidth: true
                Caption { text: page.view.qualityLabel; Layout.fillWidth: true }
                Picker {
                    objectName: "qualityPicker"
                    model: page.view.qualityItems
                    currentIndex: page.view.qualityIndex
                    Layout.rightMargin: 15
                    onActivated: index => page.model.qualityChanged(index)
                }
            }
            RowLayout {
                visible: page.view.onOffVisible
                Layout.fillWidth: true
                Caption { text: page.view.onOffLabel; Layout.fillWidth: true }
                Switch {
                    objectName: "onOffSwitch"
                    checked: page.view.onOff
                    Layout.rightMargin: 15
                    onToggled: page.model.switchToggled(checked)
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Caption { text: page.view.waitLabel; Layout.fillWidth: true }
                Picker {
                    objectName: "waitPicker"
                    model: page.view.waitItems
                    currentIndex: page.view.waitIndex
                    Layout.rightMargin: 15
                    onActivated: index => page.model.waitTimeoutChanged(index)
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Caption { text: page.view.idleLabel; Layout.fillWidth: true }
                Picker {
                    objectName: "idlePicker"
                    model: page.view.idleItems
                    currentIndex: page.view.idleIndex
                    Layout.rightMargin: 15
                    onActivated: index => page.model.idleTimeoutChanged(index)
                }
            }
            Entry { caption: page.view.properties; onClicked: page.model.openProperties() }
            Entry { caption: page.view.information; onClicked: page.model.openInformation() }
            SectionTitle { text: page.view.aboutSection }
            Entry { caption: page.view.logging; onClicked: page.model.openLogging() }
            Caption { objectName: "versionLabel"; text: page.view.version }
            Label { text: page.view.footerFirst; Layout.alignment: Qt.AlignHCenter; Layout.topMargin: 8 }
            Label {
                text: page.view.footerSecond
                font.pixelSize: 11
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                Layout.bottomMargin: 8
            }
        }
    }
}
