// The heading of one provider's results.
import QtQuick
import QtQuick.Controls
import Style

EnforcedPlainTextLabel {
    required property string section

    text: section
    font.pixelSize: Style.unifiedSearchResultTitleFontSize
    topPadding: Style.unifiedSearchResultSectionItemVerticalPadding
    bottomPadding: Style.unifiedSearchResultSectionItemVerticalPadding
    leftPadding: Style.unifiedSearchResultSectionItemLeftPadding

    Accessible.role: Accessible.Separator
    Accessible.name: qsTr("Search results section %1").arg(section)
}
