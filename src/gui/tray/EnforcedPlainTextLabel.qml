// A label that only ever shows plain text: texts from the server never render as markup.
import QtQuick
import QtQuick.Controls

Label {
    function enforcePlainText() {
        if (textFormat !== Text.PlainText) {
            console.log("WARNING: this label was set to a non-plain text format. Resetting to plain text.");
            textFormat = Text.PlainText;
        }
    }

    textFormat: Text.PlainText
    onTextFormatChanged: enforcePlainText()
    Component.onCompleted: enforcePlainText()
}
