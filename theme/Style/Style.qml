// The one set of sizes, colours and font sizes of the program's QML windows. Every value is a
// live binding on the theme, the system font and the current user's colours.
pragma Singleton

import QtQuick
import com.brevora.desktopclient

QtObject {
    readonly property FontMetrics fontMetrics: FontMetrics {}
    // A font given in points has no pixel size of its own: the resolved one stands in.
    readonly property Text fontProbe: Text {}
    readonly property int pixelSize: fontMetrics.font.pixelSize > 0 ? fontMetrics.font.pixelSize : fontProbe.fontInfo.pixelSize
    readonly property bool darkMode: Theme.darkMode

    // Sizes grow with the system font, up to double.
    function variableSize(size) {
        return size * (1 + Math.min(pixelSize / 100, 1));
    }
    function colorWithoutTransparency(color) {
        return Qt.rgba(color.r, color.g, color.b, 1);
    }
    // Relative luminance and contrast ratio as the accessibility guidelines define them.
    function luminance(color) {
        const channel = c => c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
        return 0.2126 * channel(color.r) + 0.7152 * channel(color.g) + 0.0722 * channel(color.b);
    }
    function contrastRatio(first, second) {
        const a = luminance(first);
        const b = luminance(second);
        return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    }
    // The background darkened (lightened under dark text) until the text reads on it at 4.5:1:
    // the platform's highlight pair often falls short of that.
    function readableBackground(background, text) {
        let result = colorWithoutTransparency(background);
        const darken = luminance(text) > luminance(result);
        for (let i = 0; i < 30 && contrastRatio(result, text) < 4.5; ++i)
            result = darken ? Qt.darker(result, 1.05) : Qt.lighter(result, 1.05);
        return result;
    }

    // Colours
    // The brand's own colour; the wizard header keeps its colour, which may be white.
    readonly property color bvBlue: Theme.defaultColor
    readonly property color bvHeaderTextColor: Theme.wizardHeaderTitleColor
    readonly property color accentColor: UserModel.currentUser ? UserModel.currentUser.accentColor : bvBlue
    readonly property color currentUserHeaderColor: UserModel.currentUser ? UserModel.currentUser.headerColor : bvBlue
    readonly property color currentUserHeaderTextColor: UserModel.currentUser ? UserModel.currentUser.headerTextColor : bvHeaderTextColor
    readonly property color adjustedCurrentUserHeaderColor: darkMode ? Qt.lighter(currentUserHeaderColor, 2) : Qt.darker(currentUserHeaderColor, 1.5)
    readonly property color errorBoxBackgroundColor: Qt.rgba(0.89, 0.18, 0.18, 1)
    readonly property int errorBoxStripeWidth: 4
    readonly property color infoBoxBackgroundColor: Qt.rgba(0, 0.51, 0.79, 0.1)
    readonly property int infoBoxBorderWidth: 1
    readonly property color infoBoxBorderColor: Qt.rgba(0, 0.51, 0.79, 1)
    // Menus that open from the header keep the system's colours, not the header's.
    readonly property color menuTextColor: Theme.systemPalette.text
    readonly property color menuButtonColor: Theme.systemPalette.button
    readonly property color menuHighlightedTextColor: Theme.systemPalette.highlightedText
    readonly property color menuHighlightColor: readableBackground(Theme.systemPalette.highlight, menuHighlightedTextColor)

    // Fonts: pixel sizes compare across platforms, point sizes follow the system.
    readonly property int topLinePixelSize: pixelSize
    readonly property int subLinePixelSize: topLinePixelSize - 2
    readonly property int defaultFontPtSize: fontMetrics.font.pointSize > 0 ? fontMetrics.font.pointSize : fontProbe.fontInfo.pointSize
    readonly property int subheaderFontPtSize: defaultFontPtSize + 2
    readonly property int headerFontPtSize: defaultFontPtSize + 4
    readonly property int titleFontPtSize: defaultFontPtSize + 8
    // Emoji come from the colour emoji font: the default font covers some of them in outline.
    readonly property string emojiFontFamily: "Noto Color Emoji"

    // Tray window
    property int trayWindowWidth: variableSize(400)
    property int trayWindowHeight: variableSize(510)
    property int trayWindowRadius: 10
    property int halfTrayWindowRadius: 5
    property int trayWindowBorderWidth: variableSize(1)
    property int trayWindowHeaderHeight: variableSize(50)
    property int trayHorizontalMargin: 10
    property int trayModalWidth: 380
    property int trayModalHeight: 490
    property int filesActionsWidth: 380
    property int filesActionsHeight: 350
    property int trayListItemIconSize: accountAvatarSize
    property int trayDrawerMargin: trayWindowHeaderHeight
    property real thumbnailImageSizeReduction: 0.2 // the share of a thumbnail's box left for the status badge

    // Spacing
    property int standardSpacing: trayHorizontalMargin
    property int smallSpacing: 5
    property int extraSmallSpacing: 2
    property int extraExtraSmallSpacing: 1

    // Buttons and icons
    property int iconButtonWidth: 36
    property int standardPrimaryButtonHeight: 40
    readonly property int smallIconSize: 16
    readonly property int extraSmallIconSize: 8
    property int normalBorderWidth: 1
    property int thickBorderWidth: 2
    property int veryRoundedButtonRadius: 100
    property int mediumRoundedButtonRadius: 8
    property int slightlyRoundedButtonRadius: 5
    property real hoverOpacity: 0.7
    property bool hoverEffectsEnabled: true
    readonly property real smallIconScaleFactor: 0.6
    property int roundButtonBackgroundVerticalMargins: 10
    property int roundedButtonBackgroundVerticalMargins: 5

    // Scroll bars
    property int minimumScrollBarWidth: 12
    property int minimumScrollBarThumbSize: 0

    // Accounts and header
    property int currentAccountButtonWidth: 220
    property int currentAccountButtonRadius: 2
    property int currentAccountLabelWidth: 128
    property url stateOnlineImageSource: Theme.stateOnlineImageSource
    property url stateOfflineImageSource: Theme.stateOfflineImageSource
    property int accountAvatarSize: trayWindowHeaderHeight - 16
    property int accountAvatarStateIndicatorSize: 16
    property int folderStateIndicatorSize: 16
    property int accountLabelWidth: 128
    property int accountDropDownCaretSize: 10
    property int accountDropDownCaretMargin: 8
    property int accountIconsMenuMargin: 7
    property int headerButtonIconSize: 48
    property int userStatusEmojiSize: 8
    property int userStatusSpacing: trayHorizontalMargin
    property int userStatusAnchorsMargin: 2
    property int userLineSpacing: smallSpacing
    property int accountServerAnchorsMargin: 10
    property int accountLabelsSpacing: 4
    property int accountsServerMargin: 6
    property int accountLabelsAnchorsMargin: 5
    property int accountLabelsLayoutMargin: 12
    property int accountLabelsLayoutTopMargin: 10

    // Tray folders menu
    property int trayFoldersMenuButtonStateIndicatorBottomOffset: 5
    property real trayFoldersMenuButtonDropDownCaretIconSizeFraction: 0.3
    property real trayFoldersMenuButtonMainIconSizeFraction: 1 - trayFoldersMenuButtonDropDownCaretIconSizeFraction
    readonly property real trayFolderListButtonWidthScaleFactor: 1.75
    readonly property int trayFolderStatusIndicatorSizeOffset: 2
    readonly property real trayFolderStatusIndicatorRadiusFactor: 0.5
    readonly property real trayFolderStatusIndicatorMouseHoverOpacityFactor: 0.2
    readonly property real trayWindowMenuWidthFactor: 0.35
    readonly property int trayWindowMenuOffsetX: -2
    readonly property int trayWindowMenuOffsetY: 2
    readonly property int trayWindowMenuEntriesMargin: 6

    // Activities
    property int minActivityHeight: variableSize(32)
    property int activityListButtonWidth: 42
    property int activityListButtonHeight: 32
    property int activityListButtonIconSize: 18
    property int minimumActivityItemHeight: 24
    property int activityLabelBaseWidth: 240
    property int talkReplyTextFieldPreferredHeight: 34
    property int talkReplyTextFieldPreferredWidth: 250
    property int activityItemActionPrimaryButtonMinWidth: 100
    property int activityItemActionSecondaryButtonMinWidth: 80
    property int callNotificationPrimaryButtonMinWidth: 100
    property int callNotificationPrimaryButtonMinHeight: 40
    property int newActivitiesButtonWidth: 150
    property int newActivitiesButtonHeight: 40
    property real newActivitiesBgNormalOpacity: 0.8
    property real newActivitiesBgHoverOpacity: 1.0
    property int newActivityButtonDisappearTimeout: 5000
    property int newActivityButtonDisappearFadeTimeout: 250
    property int activityListScrollToTopTimerInterval: 50
    property int activityListScrollToTopVelocity: 10000

    // Unified search
    readonly property int unifiedSearchItemHeight: trayWindowHeaderHeight
    readonly property int unifiedSearchResultTextLeftMargin: 18
    readonly property int unifiedSearchResultTextRightMargin: 16
    readonly property int unifiedSearchResultIconWidth: trayListItemIconSize * (1 - thumbnailImageSizeReduction)
    readonly property int unifiedSearchResultSmallIconWidth: trayListItemIconSize * (1 - thumbnailImageSizeReduction * 2)
    readonly property int unifiedSearchResultIconLeftMargin: 12
    readonly property int unifiedSearchResultTitleFontSize: topLinePixelSize
    readonly property int unifiedSearchResultSublineFontSize: subLinePixelSize
    readonly property int unifiedSearchResultSectionItemLeftPadding: 16
    readonly property int unifiedSearchResultSectionItemVerticalPadding: 8
    readonly property int unifiedSearchResultNothingFoundHorizontalMargin: 10
    readonly property int unifiedSearchInputContainerHeight: 40
    readonly property int unifiedSearchPlaceholderViewTitleFontPixelSize: pixelSize * 1.25
    readonly property int unifiedSearchPlaceholderViewSublineFontPixelSize: subLinePixelSize * 1.25

    // Radio buttons
    readonly property int radioButtonCustomMarginLeftInner: 4
    readonly property int radioButtonCustomMarginLeftOuter: 5
    readonly property int radioButtonCustomRadius: 9
    readonly property int radioButtonIndicatorSize: 16

    // Conflict dialog
    readonly property int bigFontPixelSizeResolveConflictsDialog: 20
    readonly property int fontPixelSizeResolveConflictsDialog: 15
    readonly property int minimumWidthResolveConflictsDialog: 600
    readonly property int minimumHeightResolveConflictsDialog: 300
    readonly property int defaultHeightResolveConflictsDialog: 520

    // Animations (ms)
    readonly property int shortAnimationDuration: 200
    readonly property int veryLongAnimationDuration: 3000

    // Progress bars
    property int progressBarPreferredHeight: 9
    property int progressBarWidth: 100
    property int progressBarBackgroundHeight: 8
    property int progressBarContentHeight: 8
    property int progressBarRadius: 4
    property int progressBarContentBorderWidth: 1
    property int progressBarBackgroundBorderWidth: 1
}
