// The update server's answer: the document that names the release it offers.
#pragma once

#include <QDomElement>
#include <QString>

namespace HVC {

// A plain value. Fields hold the elements' text unchanged (white space kept) and are not
// checked here: what an odd value does is up to the reader. Empty in a default value and in
// the result of every failed parse.
class UpdateInfo
{
public:
    // ok (when given) is true exactly when the text is well-formed XML with the root
    // "halvaneclient"; a parse error is logged with the line and a caret under the column.
    static UpdateInfo parseString(const QString &xml, bool *ok = nullptr);
    // The root's direct children "version", "versionstring", "web" and "downloadurl", matched
    // case-sensitively in any order; the last of a repeated name wins, others are ignored.
    static UpdateInfo parseElement(const QDomElement &element, bool *ok = nullptr);

    QString version() const { return _version; }
    void setVersion(const QString &version) { _version = version; }
    QString versionString() const { return _versionString; }
    void setVersionString(const QString &versionString) { _versionString = versionString; }
    QString web() const { return _web; }
    void setWeb(const QString &web) { _web = web; }
    QString downloadUrl() const { return _downloadUrl; }
    void setDownloadUrl(const QString &downloadUrl) { _downloadUrl = downloadUrl; }

private:
    QString _version;
    QString _versionString;
    QString _web;
    QString _downloadUrl;
};

} // namespace HVC
