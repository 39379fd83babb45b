import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One row of the endpoint list: the title and detail lines, a tap makes it preferred, and its two actions.
ItemDelegate {
    id: row
    required property int index
    required property var modelData
    property QtObject list
    width: ListView.view ? ListView.view.width : implicitWidth
    onClicked: list.tapped(index)

    contentItem: RowLayout {
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 5
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            spacing: 2
            Label {
                text: row.modelData.title
                font.pixelSize: 16
                color: ColorPalette.pick(ColorPalette.e8, ColorPalette.e7)
            }
            Label {
                text: row.modelData.detail
                font.pixelSize: 12
                color: ColorPalette.pick(ColorPalette.e14, ColorPalette.e16)
            }
        }
        ToolButton { text: list.view.edit; onClicked: list.edit(row.index) }
        ToolButton { text: list.view.remove; palette.buttonText: "#C62828"; onClicked: list.remove(row.index) }
    }
}
