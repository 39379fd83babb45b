import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The start page: draws startPage (the page's view model) and hands the clicks back to it.
Page {
    id: page
    objectName: "startSharingPage"
    title: startPage.title
    background: null

    StackView.onActivated: startPage.appearing()
    StackView.onDeactivated: startPage.disappearing()
    onWidthChanged: startPage.applySize(width, height)
    onHeightChanged: startPage.applySize(width, height)

    header: ToolBar {
        background: Rectangle { color: ColorPalette.pick(ColorPalette.e1, ColorPalette.e11) }
        RowLayout {
            anchors.fill: parent
            Label {
                text: page.title
                color: ColorPalette.e7
                font.pixelSize: 18
                Layout.leftMargin: 12
                Layout.fillWidth: true
            }
            AppToolButton {
                objectName: "menuButton"
                icon.source: "images/menu.png"
                tint: ColorPalette.e7
                enabled: startPage.toolbarEnabled
                onClicked: startPage.menuClicked()
            }
        }
    }

    // Rows of 1, 2 and 2 parts; the first collapses in landscape.
    Item {
        id: grid
        anchors.fill: parent
        anchors.leftMargin: 5
        anchors.rightMargin: 5
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        readonly property real parts: startPage.landscape ? 4 : 5
        readonly property real row0: startPage.landscape ? 0 : height / parts

        Image {
            objectName: "logo"
            source: "images/logo.png"
            visible: !startPage.landscape
            anchors.horizontalCenter: parent.horizontalCenter
            y: 0
            height: grid.row0
            width: height
            fillMode: Image.PreserveAspectFit
        }

        Column {
            id: statusGroup
            y: grid.row0
            width: parent.width
            height: (grid.height - grid.row0) / 2
            spacing: 6
            topPadding: 10

            Label { text: startPage.storeCaption; anchors.horizontalCenter: parent.horizontalCenter; font.bold: true }
            Rectangle {
                width: 200; height: 1; color: StyleSheet.separator
                visible: !startPage.landscape
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Label {
                objectName: "storeTextLabel"
                text: startPage.storeText
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Item { width: 1; height: 16 }
            Label { text: startPage.hostCaption; anchors.horizontalCenter: parent.horizontalCenter; font.bold: true }
            Rectangle {
                width: 200; height: 1; color: StyleSheet.separator
                visible: !startPage.landscape
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Label {
                objectName: "hostTitleLabel"
                text: startPage.hostTitle
                anchors.horizontalCenter: parent.horizontalCenter
                font.pixelSize: 18
            }
            Label {
                objectName: "hostAddressLabel"
                text: startPage.hostAddress
                anchors.horizontalCenter: parent.horizontalCenter
            }
        }

        Column {
            id: actionGroup
            y: statusGroup.y + statusGroup.height
            width: parent.width
            spacing: 12

            Button {
                id: shareButton
                objectName: "shareButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: startPage.shareCaption
                enabled: startPage.shareEnabled
                visible: startPage.shareVisible
                implicitWidth: StyleSheet.shareButton.width
                implicitHeight: StyleSheet.shareButton.height
                font.pixelSize: StyleSheet.shareButton.fontSize
                onClicked: startPage.shareClicked()
                // Enabled: the keyed style's fixed pair; disabled: the greyed state of every button.
                background: Rectangle {
                    objectName: "shareButtonBackground"
                    radius: StyleSheet.keyedButtonRadius
                    // Keyboard focus shows as a ring the brand colour does not hide.
                    border.width: shareButton.visualFocus ? 3 : 0
                    border.color: StyleSheet.focusRing
                    color: shareButton.enabled
                           ? ColorPalette.pick(StyleSheet.keyedButtonLight, StyleSheet.keyedButtonDark)
                           : shareButton.palette.disabled.button
                }
                contentItem: Text {
                    objectName: "shareButtonText"
                    text: shareButton.text
                    font: shareButton.font
                    color: shareButton.enabled ? StyleSheet.keyedButtonText : shareButton.palette.disabled.buttonText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
            Label {
                objectName: "noticeLabel"
                text: startPage.noticeText
                visible: startPage.noticeVisible
                color: StyleSheet.secondaryText
                width: parent.width
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Label {
                objectName: "statusLabel"
                text: startPage.statusText
                anchors.horizontalCenter: parent.horizontalCenter
                font.pixelSize: 16
            }
            Label {
                objectName: "detailLabel"
                text: startPage.detailText
                visible: startPage.detailVisible
                color: ColorPalette.e9
                width: parent.width
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
