pragma Singleton
import QtQuick

// The keyed styles pages ask for by name, in the phone's sizes. The implicit styles are the window's
// palette and font (Main.qml): the disabled palette is the greyed state of every control.
QtObject {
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
    // Section titles, headings and status lines of the settings and endpoint pages.
    readonly property color sectionText: ColorPalette.pick(ColorPalette.e14, ColorPalette.e16)
    readonly property color heading: ColorPalette.pick(ColorPalette.e10, ColorPalette.e7)
    readonly property color statusText: ColorPalette.pick(ColorPalette.e14, ColorPalette.e16)
    // Box separators.
    readonly property color separator: ColorPalette.pick(ColorPalette.e13, ColorPalette.e16)
}
