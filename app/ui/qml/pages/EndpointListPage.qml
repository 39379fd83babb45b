import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The endpoint list: rebuilt each time it comes on screen.
Page {
    id: page
    objectName: "endpointListPage"
    readonly property QtObject model: pages.endpointList(page)
    title: model.view.title
    background: null
    header: PageHeader { title: page.title }
    StackView.onActivated: model.appearing()

    ListView {
        objectName: "endpointList"
        anchors.fill: parent
        model: page.model.view.rows
        header: Pane {
            width: ListView.view.width
            padding: 10
            background: null
            Button {
                objectName: "addEndpoint"
                text: page.model.view.add
                anchors.horizontalCenter: parent.horizontalCenter
                onClicked: page.model.add()
            }
        }
        delegate: EndpointItemTemplate { list: page.model }
    }
}
