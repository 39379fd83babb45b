pragma Singleton
import QtQuick

// The keyed styles pages ask for by name, in the phone's sizes, and the implicit styles of every control kind
// the pages use, light and dark. Main.qml applies the implicit ones through the window's palette (the roles
// each kind of control reads, the disabled group being its greyed state); the picker and the tool button,
// whose roles a button shares, and the text field, which does not follow a palette change, apply their own
// in Picker.qml, AppToolButton.qml and EntryField.qml.
QtObject {
    function pair(light, dark) { return ColorPalette.pick(light, dark) }

    // Buttons: white on the brand colour; greyed when disabled.
    readonly property QtObject button: QtObject {
        readonly property color text: pair(ColorPalette.e7, ColorPalette.e3)
        readonly property color background: pair(ColorPalette.e1, ColorPalette.e2)
        readonly property color disabledText: pair(ColorPalette.e19, ColorPalette.e13)
        readonly property color disabledBackground: pair(ColorPalette.e13, ColorPalette.e17)
    }
    // Tool buttons (header and row actions): text and icon only, greyed when disabled.
    readonly property QtObject toolButton: QtObject {
        readonly property color text: pair(ColorPalette.e1, ColorPalette.e7)
        readonly property color disabledText: pair(ColorPalette.e14, ColorPalette.e17)
        readonly property color pressed: pair(ColorPalette.e13, ColorPalette.e17)
    }
    // Text fields: text, placeholder, frame, plain background.
    readonly property QtObject entry: QtObject {
        readonly property color text: pair(ColorPalette.e18, ColorPalette.e7)
        readonly property color placeholder: ColorPalette.e16
        readonly property color frame: pair(ColorPalette.e18, ColorPalette.e13)
        readonly property color background: ColorPalette.pb
        readonly property color disabledText: pair(ColorPalette.e14, ColorPalette.e17)
    }
    // Pickers: the chosen item as text on the plain background, a frame and its arrow.
    readonly property QtObject picker: QtObject {
        readonly property color text: pair(ColorPalette.e8, ColorPalette.e7)
        readonly property color frame: pair(ColorPalette.e13, ColorPalette.e16)
        readonly property color arrow: pair(ColorPalette.e1, ColorPalette.e7)
        readonly property color background: ColorPalette.pb
        readonly property color pressed: pair(ColorPalette.e13, ColorPalette.e17)
        readonly property color disabledText: pair(ColorPalette.e14, ColorPalette.e17)
    }
    // Switches: the track on and off, the thumb, pressed and greyed.
    readonly property QtObject switchStyle: QtObject {
        readonly property color on: pair(ColorPalette.e1, ColorPalette.e7)
        readonly property color off: pair(ColorPalette.e4, ColorPalette.e13)
        readonly property color thumb: ColorPalette.e7
        readonly property color thumbFrame: pair(ColorPalette.e15, ColorPalette.e16)
        readonly property color pressedThumb: pair(ColorPalette.e4, ColorPalette.e13)
        readonly property color disabled: pair(ColorPalette.e14, ColorPalette.e17)
    }
    // Radio buttons: the ring, its inside and the dot.
    readonly property QtObject radio: QtObject {
        readonly property color ring: pair(ColorPalette.e1, ColorPalette.e7)
        readonly property color inside: pair(ColorPalette.e13, ColorPalette.e17)
        readonly property color dot: pair(ColorPalette.e1, ColorPalette.e7)
        readonly property color disabled: pair(ColorPalette.e14, ColorPalette.e17)
    }
    // Labels, and everything drawn on the page's background.
    readonly property QtObject label: QtObject {
        readonly property color text: pair(ColorPalette.e8, ColorPalette.e7)
        readonly property color disabledText: pair(ColorPalette.e14, ColorPalette.e17)
    }
    // Pages, dialogs and popups.
    readonly property QtObject page: QtObject {
        readonly property color background: pair(ColorPalette.e7, ColorPalette.e8)
        readonly property color frame: pair(ColorPalette.e13, ColorPalette.e16)
        readonly property color selectedText: pair(ColorPalette.e7, ColorPalette.e8)
        readonly property color scrollBar: pair(ColorPalette.e13, ColorPalette.e16)
    }
    // Keyboard focus: a ring around the control that has it.
    readonly property color focusRing: pair(ColorPalette.e9, ColorPalette.e2)

    // Keyed button styles 1 to 3: two fixed colours for the background, white text, a rounded corner.
    readonly property color keyedButtonLight: "#2B0B98"
    readonly property color keyedButtonDark: "#9880E5"
    readonly property color keyedButtonText: ColorPalette.e7
    readonly property int keyedButtonRadius: 8
    readonly property QtObject smallButton: QtObject {
        readonly property real fontSize: 16
        readonly property real width: 100
        readonly property real height: 32
    }
    readonly property QtObject listButton: QtObject {
        readonly property real fontSize: 20
        readonly property real width: 150
        readonly property real height: 48
    }
    readonly property QtObject shareButton: QtObject {
        readonly property real fontSize: 24
        readonly property real width: 250
        readonly property real height: 64
    }
    // Keyed label styles 4 and 5.
    readonly property QtObject headline: QtObject {
        readonly property color color: ColorPalette.pick(ColorPalette.e10, ColorPalette.e7)
        readonly property real fontSize: 32
    }
    readonly property QtObject subHeadline: QtObject {
        readonly property color color: ColorPalette.pick(ColorPalette.e10, ColorPalette.e7)
        readonly property real fontSize: 24
    }
    // Secondary text (section titles, detail and status lines): at least 4.5:1 against the page.
    readonly property color secondaryText: ColorPalette.pick(ColorPalette.e16, ColorPalette.e14)
    // Destructive actions and error lines: at least 4.5:1 against the page.
    readonly property color destructiveText: ColorPalette.pick("#C62828", "#FF8A80")
    // Section titles, headings and status lines of the settings and endpoint pages.
    readonly property color sectionText: secondaryText
    readonly property color heading: ColorPalette.pick(ColorPalette.e10, ColorPalette.e7)
    readonly property color statusText: secondaryText
    // Box separators.
    readonly property color separator: ColorPalette.pick(ColorPalette.e13, ColorPalette.e16)
}
