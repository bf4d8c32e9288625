// Parsing of the update document.
#include "updateinfo.h"

#include "updater.h"

#include <QDomDocument>

namespace HVC {

namespace {
    const QString rootName = QStringLiteral("halvaneclient");
}

UpdateInfo UpdateInfo::parseString(const QString &xml, bool *ok)
{
    QDomDocument document;
    QString errorMessage;
    int errorLine = 0;
    int errorColumn = 0;
    if (!document.setContent(xml, false, &errorMessage, &errorLine, &errorColumn)) {
        const QStringList lines = xml.split(QLatin1Char('\n'));
        const QString line =
            errorLine >= 1 && errorLine <= lines.size() ? lines.at(errorLine - 1) : QString();
        qCWarning(lcUpdater).noquote().nospace()
            << errorMessage << " at " << errorLine << "," << errorColumn << "\n"
            << line << "\n"
            << QString(qMax(0, errorColumn - 1), QLatin1Char(' ')) << "^\n"
            << "->" << xml << "<-";
        if (ok)
            *ok = false;
        return {};
    }
    bool parsed = false;
    const UpdateInfo info = parseElement(document.documentElement(), &parsed);
    if (ok)
        *ok = parsed;
    return info;
}

UpdateInfo UpdateInfo::parseElement(const QDomElement &element, bool *ok)
{
    if (element.tagName() != rootName) {
        qCCritical(lcUpdater).noquote().nospace()
            << "Expected '" << rootName << "', got '" << element.tagName() << "'.";
        if (ok)
            *ok = false;
        return {};
    }
    UpdateInfo info;
    for (auto node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!node.isElement())
            continue;
        const QDomElement child = node.toElement();
        const QString name = child.tagName();
        if (name == QLatin1String("version"))
            info.setVersion(child.text());
        else if (name == QLatin1String("versionstring"))
            info.setVersionString(child.text());
        else if (name == QLatin1String("web"))
            info.setWeb(child.text());
        else if (name == QLatin1String("downloadurl"))
            info.setDownloadUrl(child.text());
    }
    if (ok)
        *ok = true;
    return info;
}

} // namespace HVC
