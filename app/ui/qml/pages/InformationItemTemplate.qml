import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One name/value pair of the information page.
ItemDelegate {
    id: row
    required property var modelData
    width: ListView.view ? ListView.view.width : implicitWidth
    hoverEnabled: false

    contentItem: ColumnLayout {
        spacing: 2
        Label {
            Layout.fillWidth: true
            Layout.leftMargin: 5
            Layout.topMargin: 10
            text: row.modelData.name
            font.pixelSize: 16
            color: ColorPalette.pick(ColorPalette.e8, ColorPalette.e7)
        }
        Label {
            Layout.fillWidth: true
            Layout.leftMargin: 5
            Layout.bottomMargin: 10
            wrapMode: Text.WrapAnywhere
            text: row.modelData.value
            font.pixelSize: 14
            color: ColorPalette.pick("#555555", "#BBBBBB")
        }
    }
}
