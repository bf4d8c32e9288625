// Planted for the path-act symbol check: settings, which write their file by its name.
#include <QSettings>

void plantedSettings(const QString &path)
{
    QSettings s(path); // planted
    s.setValue(QStringLiteral("key"), 1);
}
