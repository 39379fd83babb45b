import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The title bar of a pushed page, with the back control and the page's own tool items at the right.
ToolBar {
    id: bar
    property string title
    property alias tools: toolRow.data
    background: Rectangle { color: ColorPalette.pick(ColorPalette.e1, ColorPalette.e11) }
    RowLayout {
        anchors.fill: parent
        AppToolButton {
            objectName: "backButton"
            text: "‹"
            font.pixelSize: 24
            tint: ColorPalette.e7
            onClicked: bar.parent.StackView.view.pop()
        }
        Label {
            text: bar.title
            color: ColorPalette.e7
            font.pixelSize: 18
            Layout.fillWidth: true
        }
        RowLayout { id: toolRow }
    }
}
