import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The endpoint form, shown modally: save tests the endpoint first.
Page {
    id: page
    objectName: "endpointEditPage"
    property QtObject model
    readonly property var view: model ? model.view : ({})
    title: view.title
    background: Rectangle { color: ColorPalette.pick(ColorPalette.e7, ColorPalette.e8) }
    Component.onCompleted: pages.adopt(model, page)
    StackView.onActivated: model.appearing()
    StackView.onRemoved: model.disappearing()

    component Caption: Label { font.bold: true; font.pixelSize: 14; color: StyleSheet.label.text }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            x: 20
            width: parent.width - 40
            spacing: 10
            Label { text: page.view.heading; font.pixelSize: 16; font.bold: true; color: StyleSheet.heading; Layout.topMargin: 20 }
            Caption { text: page.view.addressCaption }
            EntryField {
                objectName: "addressField"
                text: page.view.address
                enabled: page.view.inputsEnabled
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                Layout.fillWidth: true
                onTextEdited: page.model.setAddress(text)
            }
            Caption { text: page.view.schemeCaption }
            Picker {
                objectName: "schemePicker"
                model: page.view.schemes
                currentIndex: page.view.schemeIndex
                enabled: page.view.inputsEnabled
                Layout.fillWidth: true
                onActivated: index => page.model.setSchemeIndex(index)
            }
            Caption { text: page.view.portCaption }
            EntryField {
                objectName: "portField"
                text: page.view.portText
                enabled: page.view.inputsEnabled
                inputMethodHints: Qt.ImhDigitsOnly
                Layout.fillWidth: true
                onTextEdited: page.model.setPortText(text)
            }
            Label { text: page.view.statusHeading; font.pixelSize: 16; font.bold: true; color: StyleSheet.heading; Layout.topMargin: 10 }
            Label { objectName: "statusLine"; text: page.view.status; font.pixelSize: 12; color: StyleSheet.statusText; wrapMode: Text.Wrap; Layout.fillWidth: true }
            Label { text: page.view.lastSuccess; font.pixelSize: 12; color: StyleSheet.statusText }
            Label { text: page.view.lastAttempt; font.pixelSize: 12; color: StyleSheet.statusText; Layout.bottomMargin: 20 }
            RowLayout {
                spacing: 20
                Layout.fillWidth: true
                Button { objectName: "cancelButton"; text: page.view.cancel; Layout.fillWidth: true; onClicked: page.model.cancel() }
                Button {
                    objectName: "saveButton"
                    text: page.view.save
                    enabled: page.view.inputsEnabled
                    Layout.fillWidth: true
                    onClicked: page.model.save()
                }
            }
        }
    }
}
