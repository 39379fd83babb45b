import QtQuick
import QtQuick.Controls

// The tool button kind: its text or icon in the style's colour (tint), greyed when disabled, with no
// background but while pressed, so a disabled button never looks pressed; a ring shows keyboard focus.
ToolButton {
    id: control
    property color tint: StyleSheet.toolButton.text
    readonly property color shown: enabled ? tint : StyleSheet.toolButton.disabledText
    icon.color: shown
    palette.active.buttonText: shown
    palette.inactive.buttonText: shown
    palette.disabled.buttonText: shown
    // The focus ring replaces the toolkit's recolouring of a focused button's text.
    palette.active.highlight: shown
    palette.inactive.highlight: shown
    background: Rectangle {
        objectName: "toolButtonBackground"
        implicitWidth: 44
        implicitHeight: 44
        radius: 4
        color: control.down ? Qt.rgba(control.shown.r, control.shown.g, control.shown.b, 0.2) : "transparent"
        border.width: control.visualFocus ? 2 : 0
        border.color: StyleSheet.focusRing
    }
}
