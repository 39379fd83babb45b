pragma Singleton
import QtQuick

// The app's named colours. Light or dark follows the system palette's window colour; pick(light, dark)
// answers the member of a pair for the current appearance, so bindings that use it recolour when it changes.
QtObject {
    readonly property SystemPalette system: SystemPalette { colorGroup: SystemPalette.Active }
    readonly property bool dark: system.window.hslLightness < 0.5

    function pick(light, darkColour) { return dark ? darkColour : light }

    readonly property color e1: "#512BD4"
    readonly property color e2: "#AC99EA"
    readonly property color e3: "#242424"
    readonly property color e4: "#DFD8F7"
    readonly property color e5: "#9880E5"
    readonly property color e6: "#2B0B98"
    readonly property color e7: "white"
    readonly property color e8: "black"
    readonly property color e9: "#D600AA"
    readonly property color e10: "#190649"
    readonly property color e11: "#1F1F1F"
    readonly property color e12: "#E1E1E1"
    readonly property color e13: "#C8C8C8"
    readonly property color e14: "#ACACAC"
    readonly property color e15: "#919191"
    readonly property color e16: "#6E6E6E"
    readonly property color e17: "#404040"
    readonly property color e18: "#212121"
    readonly property color e19: "#141414"
    // The plain background.
    readonly property color pb: "transparent"

    // Solid brushes, each over the colour named.
    readonly property color b1: e1
    readonly property color b2: e4
    readonly property color b3: e6
    readonly property color b4: e7
    readonly property color b5: e8
    readonly property color b6: e12
    readonly property color b7: e13
    readonly property color b8: e14
    readonly property color b9: e15
    readonly property color b10: e16
    readonly property color b11: e17
    readonly property color b12: e18
    readonly property color b13: e19
}
