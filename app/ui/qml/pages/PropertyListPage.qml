import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The host's named properties: rebuilt each time the page comes on screen; add and clear stay reachable
// above the rows, also when there is none.
Page {
    id: page
    objectName: "propertyListPage"
    readonly property QtObject model: pages.propertyList(page)
    title: model.view.title
    background: null
    header: PageHeader { title: page.title }
    StackView.onActivated: model.appearing()

    ListView {
        objectName: "propertyList"
        anchors.fill: parent
        model: page.model.view.rows
        header: Pane {
            width: ListView.view.width
            padding: 10
            background: null
            RowLayout {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 10
                Button {
                    objectName: "addProperty"
                    text: page.model.view.add
                    onClicked: page.model.add()
                }
                Button {
                    objectName: "clearProperties"
                    text: page.model.view.clear
                    onClicked: page.model.clear()
                }
            }
        }
        delegate: PropertyItemTemplate { list: page.model }
    }
}
