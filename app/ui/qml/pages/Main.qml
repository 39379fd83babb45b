import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ApplicationWindow {
    id: window
    objectName: "appWindow"
    width: 390
    height: 844
    visible: true
    title: startPage.title
    color: ColorPalette.pick(ColorPalette.e7, ColorPalette.e8)
    font.family: fontFamily
    font.pixelSize: 14

    // The implicit styles: what every label, button and field takes unless a page says otherwise. Each
    // group is set on its own (a whole-palette role would race the disabled group's assignment); the
    // disabled group is the greyed state.
    palette.active.window: ColorPalette.pick(ColorPalette.e7, ColorPalette.e8)
    palette.inactive.window: ColorPalette.pick(ColorPalette.e7, ColorPalette.e8)
    palette.disabled.window: ColorPalette.pick(ColorPalette.e7, ColorPalette.e8)
    palette.active.windowText: ColorPalette.pick(ColorPalette.e8, ColorPalette.e7)
    palette.inactive.windowText: ColorPalette.pick(ColorPalette.e8, ColorPalette.e7)
    palette.disabled.windowText: ColorPalette.pick(ColorPalette.e14, ColorPalette.e17)
    palette.active.text: ColorPalette.pick(ColorPalette.e8, ColorPalette.e7)
    palette.inactive.text: ColorPalette.pick(ColorPalette.e8, ColorPalette.e7)
    palette.disabled.text: ColorPalette.pick(ColorPalette.e14, ColorPalette.e17)
    palette.active.base: ColorPalette.pick(ColorPalette.e7, ColorPalette.e8)
    palette.inactive.base: ColorPalette.pick(ColorPalette.e7, ColorPalette.e8)
    palette.disabled.base: ColorPalette.pick(ColorPalette.e7, ColorPalette.e8)
    palette.active.button: ColorPalette.pick(ColorPalette.e1, ColorPalette.e2)
    palette.inactive.button: ColorPalette.pick(ColorPalette.e1, ColorPalette.e2)
    palette.disabled.button: ColorPalette.pick(ColorPalette.e13, ColorPalette.e17)
    palette.active.buttonText: ColorPalette.pick(ColorPalette.e7, ColorPalette.e3)
    palette.inactive.buttonText: ColorPalette.pick(ColorPalette.e7, ColorPalette.e3)
    palette.disabled.buttonText: ColorPalette.pick(ColorPalette.e19, ColorPalette.e13)
    palette.active.highlight: ColorPalette.pick(ColorPalette.e1, ColorPalette.e7)
    palette.inactive.highlight: ColorPalette.pick(ColorPalette.e1, ColorPalette.e7)
    palette.disabled.highlight: ColorPalette.pick(ColorPalette.e1, ColorPalette.e7)
    palette.active.mid: ColorPalette.pick(ColorPalette.e13, ColorPalette.e16)
    palette.inactive.mid: ColorPalette.pick(ColorPalette.e13, ColorPalette.e16)
    palette.disabled.mid: ColorPalette.pick(ColorPalette.e13, ColorPalette.e16)

    // Pops run after the handler that asked for them and once no stack is in a transition: a page that
    // closes itself while the page above it is being removed would otherwise be dropped by the stack.
    property int pendingPops: 0
    function drainPops() {
        while (pendingPops > 0 && !stack.busy && !modalStack.busy) {
            pendingPops -= 1
            // A stack view never pops its last item: the last modal page is cleared away.
            if (modalStack.depth > 1) modalStack.pop()
            else if (modalStack.depth === 1) modalStack.clear()
            else if (stack.depth > 1) stack.pop()
        }
    }

    StackView {
        id: stack
        objectName: "navigationStack"
        anchors.fill: parent
        initialItem: StartSharingPage {}
        onBusyChanged: Qt.callLater(window.drainPops)
    }

    // Modal pages: a second stack in a popup that covers the window.
    Popup {
        id: modal
        objectName: "modalPopup"
        modal: true
        x: 0
        y: 0
        width: window.width
        height: window.height
        padding: 0
        closePolicy: Popup.NoAutoClose
        StackView {
            id: modalStack
            objectName: "modalStack"
            anchors.fill: parent
            onDepthChanged: if (depth === 0) modal.close()
            onBusyChanged: Qt.callLater(window.drainPops)
        }
    }

    Dialog {
        id: question
        objectName: "questionDialog"
        property int number: 0
        property alias message: questionText.text
        property alias acceptText: acceptButton.text
        property alias cancelText: cancelButton.text
        modal: true
        anchors.centerIn: parent
        width: Math.min(window.width - 40, 360)
        closePolicy: Popup.NoAutoClose
        contentItem: Label {
            id: questionText
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                id: cancelButton
                objectName: "questionCancel"
                // A one-button alert has no cancel text.
                visible: text.length > 0
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                id: acceptButton
                objectName: "questionAccept"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: questions.answer(number, true)
        onRejected: questions.answer(number, false)
    }

    Connections {
        target: navigation
        function onPushRequested(page) { stack.push(page) }
        function onPopRequested() {
            window.pendingPops += 1
            Qt.callLater(window.drainPops)
        }
    }

    Connections {
        target: pages
        function onModalRequested(page, model) {
            modal.open()
            modalStack.push(page, {"model": model})
        }
    }

    Connections {
        target: questions
        function onQuestionAsked(number, title, message, accept, cancel) {
            question.number = number
            question.title = title
            question.message = message
            question.acceptText = accept
            question.cancelText = cancel
            question.open()
        }
    }
}
