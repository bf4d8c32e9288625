// Stand-in windows for QML files that the tray controller opens but that other parts of the
// program provide: an engine given to it loads a plain window, named after the file, in their
// place, with the initial properties those windows take.
#pragma once

#include <QQmlAbstractUrlInterceptor>
#include <QStringList>
#include <QTemporaryDir>

class QQmlEngine;

namespace TestSupport {

// Installed on one engine for its lifetime (remove() before the engine goes, if it outlives
// the engine). Any thread the engine loads on.
class QmlStandIns : public QQmlAbstractUrlInterceptor
{
public:
    // urls: the resource addresses to stand in for, "qrc:/qml/src/gui/..." as the code names them.
    explicit QmlStandIns(const QStringList &urls);
    ~QmlStandIns() override;

    void install(QQmlEngine *engine);
    void remove();

    QUrl intercept(const QUrl &url, QQmlAbstractUrlInterceptor::DataType type) override;

private:
    QTemporaryDir _dir;
    QStringList _urls;
    QQmlEngine *_engine = nullptr;
};

} // namespace TestSupport
