// Parsing of the update document.
#include "updateinfo.h"

#include "updater.h"

#include <QDomDocument>

namespace HVC {

namespace {
    const QString rootName = QStringLiteral("halvaneclient");
    // A log shows this much of a document that does not parse, and this much of the line
    // on either side of the error: the body may be anything a server sent, of any size.
    constexpr qsizetype logExcerptChars = 512;
    constexpr qsizetype logContextChars = 80;

    // Cuts length characters starting at from and marks each cut end. A 1000-character text cut at
    // 0 for 512 gives those 512 followed by "… (1000 characters in all)", with no mark in front.
    QString excerpt(const QString &text, qsizetype from, qsizetype length)
    {
        from = qBound(qsizetype(0), from, text.size());
        QString result = text.mid(from, length);
        if (from > 0)
            result.prepend(QStringLiteral("…"));
        if (from + length < text.size())
            result += QStringLiteral("… (%1 characters in all)").arg(text.size());
        return result;
    }
} // namespace

UpdateInfo UpdateInfo::parseString(const QString &xml, bool *ok)
{
    QDomDocument document;
    QString errorMessage;
    int errorLine = 0;
    int errorColumn = 0;
    // Namespace processing is off, so a tag name keeps its prefix as written and "x:version" does
    // not count as "version".
    if (!document.setContent(xml, false, &errorMessage, &errorLine, &errorColumn)) {
        qsizetype lineStart = 0;
        for (int line = 1; line < errorLine && lineStart >= 0; ++line) {
            lineStart = xml.indexOf(QLatin1Char('\n'), lineStart);
            if (lineStart >= 0)
                ++lineStart;
        }
        QString line;
        qsizetype caret = 0;
        if (errorLine >= 1 && lineStart >= 0) {
            auto lineEnd = xml.indexOf(QLatin1Char('\n'), lineStart);
            if (lineEnd < 0)
                lineEnd = xml.size();
            const QString whole = xml.mid(lineStart, lineEnd - lineStart);
            const qsizetype column = qMax(0, errorColumn - 1);
            // Shows up to 80 characters on either side of the error. Error column 201 gives column
            // 200 and from 120; the caret then stands after 81 spaces, one of them for the "…"
            // that excerpt puts in front. Column 10 gives from 0 and 9 spaces.
            const qsizetype from = qMax(qsizetype(0), column - logContextChars);
            line = excerpt(whole, from, 2 * logContextChars);
            caret = column - from + (from > 0 ? 1 : 0);
        }
        // Quotes or added spaces would shift the line against its caret, so both are turned off.
        qCWarning(lcUpdater).noquote().nospace()
            << errorMessage << " at " << errorLine << "," << errorColumn << "\n"
            << line << "\n"
            << QString(caret, QLatin1Char(' ')) << "^\n"
            << "->" << excerpt(xml, 0, logExcerptChars) << "<-";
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
    // An absent root has an empty tag name and is refused here too.
    if (element.tagName() != rootName) {
        qCCritical(lcUpdater).noquote().nospace()
            << "Expected '" << rootName << "', got '" << element.tagName() << "'.";
        if (ok)
            *ok = false;
        return {};
    }
    UpdateInfo info;
    for (auto node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        // White space and comments between the elements are nodes as well and are skipped.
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
    // Success means only that the root matched. A root without children gives empty fields and
    // still true, which PassiveUpdateNotifier treats as no newer version.
    if (ok)
        *ok = true;
    return info;
}

} // namespace HVC
