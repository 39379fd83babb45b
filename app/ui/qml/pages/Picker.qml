import QtQuick
import QtQuick.Controls

// The picker kind: the chosen item as text on the plain background in a frame, with the style's arrow; its
// roles would otherwise be the buttons' (a purple block with white text).
ComboBox {
    id: control
    palette.active.button: StyleSheet.picker.background
    palette.inactive.button: StyleSheet.picker.background
    palette.disabled.button: StyleSheet.picker.background
    palette.active.buttonText: StyleSheet.picker.text
    palette.inactive.buttonText: StyleSheet.picker.text
    palette.disabled.buttonText: StyleSheet.picker.disabledText
    palette.active.dark: StyleSheet.picker.arrow
    palette.inactive.dark: StyleSheet.picker.arrow
    palette.disabled.dark: StyleSheet.picker.disabledText
    palette.active.mid: StyleSheet.picker.pressed
    palette.inactive.mid: StyleSheet.picker.pressed
    palette.disabled.mid: StyleSheet.picker.pressed
    background: Rectangle {
        objectName: "pickerBackground"
        implicitWidth: 140
        implicitHeight: 44
        color: control.down ? control.palette.mid : control.palette.button
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? StyleSheet.focusRing : StyleSheet.picker.frame
        radius: 4
    }
}
