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

    // The implicit styles (StyleSheet's table by control kind), through the palette roles each kind reads:
    // window and base the page, windowText labels and switch captions, text and placeholderText text
    // fields, button and buttonText buttons, mid frames, dark and midlight a switch's track on and off,
    // light a pressed thumb, highlight the keyboard focus ring and selections, highlightedText selected text. Each group is set on its own (a
    // whole-palette role would race the disabled group's assignment); the disabled group is the greyed state.
    palette.active.window: StyleSheet.page.background
    palette.inactive.window: StyleSheet.page.background
    palette.disabled.window: StyleSheet.page.background
    palette.active.windowText: StyleSheet.label.text
    palette.inactive.windowText: StyleSheet.label.text
    palette.disabled.windowText: StyleSheet.label.disabledText
    palette.active.text: StyleSheet.entry.text
    palette.inactive.text: StyleSheet.entry.text
    palette.disabled.text: StyleSheet.entry.disabledText
    palette.active.base: StyleSheet.page.background
    palette.inactive.base: StyleSheet.page.background
    palette.disabled.base: StyleSheet.page.background
    palette.active.button: StyleSheet.button.background
    palette.inactive.button: StyleSheet.button.background
    palette.disabled.button: StyleSheet.button.disabledBackground
    palette.active.buttonText: StyleSheet.button.text
    palette.inactive.buttonText: StyleSheet.button.text
    palette.disabled.buttonText: StyleSheet.button.disabledText
    palette.active.highlight: StyleSheet.focusRing
    palette.inactive.highlight: StyleSheet.focusRing
    palette.disabled.highlight: StyleSheet.focusRing
    palette.active.highlightedText: StyleSheet.page.selectedText
    palette.inactive.highlightedText: StyleSheet.page.selectedText
    palette.disabled.highlightedText: StyleSheet.page.selectedText
    palette.active.placeholderText: StyleSheet.entry.placeholder
    palette.inactive.placeholderText: StyleSheet.entry.placeholder
    palette.disabled.placeholderText: StyleSheet.entry.placeholder
    palette.active.mid: StyleSheet.entry.frame
    palette.inactive.mid: StyleSheet.entry.frame
    palette.disabled.mid: StyleSheet.switchStyle.disabled
    palette.active.dark: StyleSheet.switchStyle.on
    palette.inactive.dark: StyleSheet.switchStyle.on
    palette.disabled.dark: StyleSheet.switchStyle.disabled
    palette.active.midlight: StyleSheet.switchStyle.off
    palette.inactive.midlight: StyleSheet.switchStyle.off
    palette.disabled.midlight: StyleSheet.switchStyle.disabled
    palette.active.light: StyleSheet.switchStyle.pressedThumb
    palette.inactive.light: StyleSheet.switchStyle.pressedThumb
    palette.disabled.light: StyleSheet.switchStyle.pressedThumb
    palette.active.shadow: ColorPalette.e8
    palette.inactive.shadow: ColorPalette.e8
    palette.disabled.shadow: ColorPalette.e8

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

    // Questions wait their turn: one on screen, each answered, none replaced by a later one.
    property var waitingQuestions: []
    function showNextQuestion() {
        if (question.number !== 0 || question.visible || waitingQuestions.length === 0) return
        const next = waitingQuestions.shift()
        question.number = next.number
        question.title = next.title
        question.message = next.message
        question.acceptText = next.accept
        question.cancelText = next.cancel
        question.open()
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
        // What a popup shows does not follow a change of the window's palette (light to dark): its colours
        // are bound to the styles here.
        background: Rectangle {
            color: StyleSheet.page.background
            border.color: StyleSheet.page.frame
        }
        header: Label {
            text: question.title
            visible: text.length > 0
            elide: Label.ElideRight
            font.bold: true
            padding: 12
            bottomPadding: 0
            color: StyleSheet.label.text
        }
        contentItem: Label {
            id: questionText
            objectName: "questionMessage"
            color: StyleSheet.label.text
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            background: Rectangle { color: StyleSheet.page.background }
            Button {
                id: cancelButton
                objectName: "questionCancel"
                palette.button: StyleSheet.button.background
                palette.buttonText: StyleSheet.button.text
                // A one-button alert has no cancel text.
                visible: text.length > 0
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                id: acceptButton
                objectName: "questionAccept"
                palette.button: StyleSheet.button.background
                palette.buttonText: StyleSheet.button.text
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        // The number is let go before the answer runs: an answer that asks again finds the dialog free.
        function finish(accepted) {
            const answered = number
            number = 0
            questions.answer(answered, accepted)
            Qt.callLater(window.showNextQuestion)
        }
        onAccepted: finish(true)
        onRejected: finish(false)
        onClosed: Qt.callLater(window.showNextQuestion)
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
            window.waitingQuestions.push({"number": number, "title": title, "message": message,
                                          "accept": accept, "cancel": cancel})
            window.showNextQuestion()
        }
    }
}
