import QtQuick
import QtQuick.Controls

// The text field kind: its text, placeholder, frame and plain background from the style. A text field
// does not follow a change of the window's palette (light to dark), so the colours are bound here.
TextField {
    id: control
    color: enabled ? StyleSheet.entry.text : StyleSheet.entry.disabledText
    placeholderTextColor: StyleSheet.entry.placeholder
    selectionColor: StyleSheet.focusRing
    selectedTextColor: StyleSheet.page.selectedText
    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 44
        radius: 4
        color: StyleSheet.entry.background
        border.width: control.activeFocus ? 2 : 1
        border.color: control.activeFocus ? StyleSheet.focusRing : StyleSheet.entry.frame
    }
}
