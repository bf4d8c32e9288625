// A date field over a DateFieldBackend: the text follows the backend unless the user is typing,
// and the confirm button needs a date that parses and lies within the limits.
import QtQuick
import QtQuick.Controls
import com.brevora.desktopclient

BVInputTextField {
    id: root

    signal userAcceptedDate

    property alias date: dateBackend.date
    property alias dateInMs: dateBackend.dateMsecs
    property alias minimumDate: dateBackend.minimumDate
    property alias minimumDateMs: dateBackend.minimumDateMsecs
    property alias maximumDate: dateBackend.maximumDate
    property alias maximumDateMs: dateBackend.maximumDateMsecs
    readonly property alias backend: dateBackend

    inputMethodHints: Qt.ImhDate
    validInput: dateBackend.validDate
    text: dateBackend.dateString
    onTextChanged: dateBackend.dateString = text

    onAccepted: {
        dateBackend.dateString = text;
        root.userAcceptedDate();
    }

    DateFieldBackend {
        id: dateBackend

        onDateStringChanged: {
            if (!root.activeFocus)
                root.text = dateString;
        }
    }
}
