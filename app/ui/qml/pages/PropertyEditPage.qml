import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The form of one named property, shown modally: in edit mode the name cannot be changed.
Page {
    id: page
    objectName: "propertyEditPage"
    property QtObject model
    readonly property var view: model ? model.view : ({})
    title: view.title
    background: Rectangle { color: ColorPalette.pick(ColorPalette.e7, ColorPalette.e8) }
    Component.onCompleted: pages.adopt(model, page)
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
            Caption { text: page.view.nameCaption }
            EntryField {
                objectName: "nameField"
                text: page.view.name
                placeholderText: page.view.placeholder
                readOnly: page.view.nameReadOnly
                font.pixelSize: 14
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                Layout.fillWidth: true
                Layout.bottomMargin: 10
                onTextEdited: page.model.setName(text)
            }
            Caption { text: page.view.valueCaption }
            EntryField {
                objectName: "valueField"
                text: page.view.value
                placeholderText: page.view.placeholder
                font.pixelSize: 14
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                Layout.fillWidth: true
                Layout.bottomMargin: 10
                onTextEdited: page.model.setValue(text)
            }
            RowLayout {
                spacing: 20
                Layout.fillWidth: true
                Button { objectName: "cancelButton"; text: page.view.cancel; Layout.fillWidth: true; onClicked: page.model.cancel() }
                Button { objectName: "saveButton"; text: page.view.save; Layout.fillWidth: true; onClicked: page.model.save() }
            }
        }
    }
}
