import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The stored start request, read-only: the error of its last import above the pairs.
Page {
    id: page
    objectName: "informationPage"
    readonly property QtObject model: pages.information(page)
    title: model.view.title
    background: null
    header: PageHeader { title: page.title }
    StackView.onActivated: model.appearing()

    ListView {
        objectName: "informationList"
        anchors.fill: parent
        reuseItems: true
        model: page.model.view.rows
        header: ColumnLayout {
            objectName: "errorPanel"
            width: ListView.view.width
            visible: page.model.view.errorVisible
            height: visible ? implicitHeight : 0
            spacing: 0
            Label {
                objectName: "errorLabel"
                Layout.fillWidth: true
                Layout.leftMargin: 5
                Layout.rightMargin: 5
                Layout.topMargin: 10
                Layout.bottomMargin: 10
                wrapMode: Text.Wrap
                text: page.model.view.errorText
                font.pixelSize: 14
                color: StyleSheet.destructiveText
            }
            Item { width: 10; height: 10 }
        }
        delegate: InformationItemTemplate {}
    }
}
