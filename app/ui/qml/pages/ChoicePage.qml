import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One decision put to the user, shown modally; it counts only when OK is pressed.
Page {
    id: page
    objectName: "choicePage"
    property QtObject model
    readonly property var view: model ? model.view : ({})
    background: Rectangle { color: ColorPalette.pick(ColorPalette.e7, ColorPalette.e8) }
    Component.onCompleted: pages.adopt(model, page)
    StackView.onActivated: model.appearing()
    StackView.onRemoved: model.disappearing()

    component Fact: ColumnLayout {
        property alias caption: captionLabel.text
        property alias value: valueLabel.text
        spacing: 5
        Layout.preferredWidth: 300
        Label { id: captionLabel; font.pixelSize: 14; color: StyleSheet.label.text }
        Label { id: valueLabel; font.pixelSize: 12; font.bold: true; color: StyleSheet.label.text; wrapMode: Text.WrapAnywhere; Layout.fillWidth: true }
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: Math.min(parent.width, 340)
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 20
            Label {
                text: page.view.heading
                font.pixelSize: 20
                font.bold: true
                color: StyleSheet.heading
                topPadding: 10
                bottomPadding: 10
                leftPadding: 5
                rightPadding: 5
            }
            Fact { caption: page.view.messageCaption; value: page.view.message }
            Fact { objectName: "codeLine"; caption: page.view.codeCaption; value: page.view.codeLine }
            Fact { visible: page.view.certificateVisible; caption: page.view.fingerprintCaption; value: page.view.fingerprint }
            Fact { visible: page.view.certificateVisible; caption: page.view.subjectCaption; value: page.view.subject }
            Fact { visible: page.view.certificateVisible; caption: page.view.issuerCaption; value: page.view.issuer }
            Fact { visible: page.view.certificateVisible; caption: page.view.validityCaption; value: page.view.validity }
            ColumnLayout {
                Layout.preferredWidth: 300
                Repeater {
                    model: 3
                    RowLayout {
                        required property int index
                        Layout.topMargin: 5
                        Layout.bottomMargin: 5
                        // Each option in a row of its own: the page keeps at most one checked.
                        RadioButton {
                            objectName: "option" + index
                            autoExclusive: false
                            // The radio kind's ring, inside and dot.
                            palette.mid: StyleSheet.radio.ring
                            palette.base: StyleSheet.radio.inside
                            palette.text: StyleSheet.radio.dot
                            checked: page.view.checked ? page.view.checked[index] : false
                            onToggled: page.model.check(index, checked)
                        }
                        Label {
                            text: page.view.options ? page.view.options[index] : ""
                            font.pixelSize: 14
                            color: StyleSheet.label.text
                            wrapMode: Text.Wrap
                            Layout.leftMargin: 10
                            Layout.fillWidth: true
                        }
                    }
                }
            }
            RowLayout {
                spacing: 20
                Layout.preferredWidth: 300
                Button { objectName: "choiceCancel"; text: page.view.cancel; Layout.fillWidth: true; onClicked: page.model.cancel() }
                Button { objectName: "choiceOk"; text: page.view.ok; Layout.fillWidth: true; onClicked: page.model.ok() }
            }
        }
    }
}
