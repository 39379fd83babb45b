import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One row of the property list: the name over the value, and the row's edit and delete actions.
ItemDelegate {
    id: row
    required property int index
    required property var modelData
    property QtObject list
    width: ListView.view ? ListView.view.width : implicitWidth

    contentItem: RowLayout {
        // The texts take what the two actions leave, eliding a long one, so every row's actions line up.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            Layout.leftMargin: 5
            Layout.rightMargin: 5
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            spacing: 2
            Label {
                text: row.modelData.name
                font.pixelSize: 16
                elide: Text.ElideRight
                Layout.fillWidth: true
                color: ColorPalette.pick(ColorPalette.e8, ColorPalette.e7)
            }
            Label {
                text: row.modelData.value
                font.pixelSize: 12
                elide: Text.ElideRight
                Layout.fillWidth: true
                color: StyleSheet.secondaryText
            }
        }
        AppToolButton { objectName: "editAction"; Layout.alignment: Qt.AlignVCenter; text: list.view.edit; onClicked: list.edit(row.index) }
        AppToolButton { objectName: "removeAction"; Layout.alignment: Qt.AlignVCenter; text: list.view.remove; tint: StyleSheet.destructiveText; onClicked: list.remove(row.index) }
    }
}
