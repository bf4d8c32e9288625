// The activity tab of the file-details page: the tray's activity list over one file's activity.
import QtQuick
import Style
import com.brevora.desktopclient
import "../tray"

ActivityList {
    id: root

    property alias localPath: activityListModel.localPath
    property alias accountState: activityListModel.accountState

    isFileActivityList: true
    model: FileActivityListModel {
        id: activityListModel
    }
}
