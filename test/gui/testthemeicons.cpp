// Every icon and picture the program's QML and C++ ask for by name exists in the resources and
// draws something: a name that resolves to nothing is a blank square on screen.
#include "theme.h"
#include "tray/svgimageprovider.h"

#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QRegularExpression>
#include <QTest>

using namespace HVC;

namespace {

// How a name reaches the resources.
enum class Lookup {
    // "image://svgimage-custom-color/<name>/<colour>": a theme SVG, recoloured.
    Recoloured,
    // A full resource path.
    Resource,
    // A file of the black and of the white icon set, chosen by the background.
    BothSets,
    // A theme icon name: the theme's own image path.
    ThemeImage,
};

struct Rule
{
    // Which sources, by the end of their path.
    QString files;
    QRegularExpression pattern;
    Lookup lookup;
    // Put around what the pattern captures.
    QString suffix;
    QString prefix = QString();
};

const QString sourceDir = QStringLiteral(TOLVARY_SOURCE_DIR);

QList<Rule> rules()
{
    const QString name = QStringLiteral("([A-Za-z0-9_@-]+\\.(?:svg|png))");
    const auto rx = [](const QString &text) { return QRegularExpression(text); };
    return {
        {QString(), rx(QStringLiteral("image://svgimage-custom-color/") + name), Lookup::Recoloured,
            QString()},
        // Built in C++ from a prefix held in a variable.
        {QStringLiteral(".cpp"),
            rx(QStringLiteral("(?:customColorIcon\\.arg\\(|provider \\+ )QStringLiteral\\(\"") + name),
            Lookup::Recoloured, QString()},
        // "image://svgimage-custom-color/%1.svg" with the name put in by arg().
        {QStringLiteral(".qml"), rx(QStringLiteral("svgImage\\.arg\\(\"([A-Za-z0-9_-]+)\"\\)")),
            Lookup::Recoloured, QStringLiteral(".svg")},
        {QString(), rx(QStringLiteral("(?:qrc:/*|\":)/client/theme/([A-Za-z0-9_@/-]+\\.[a-z0-9]+)")),
            Lookup::Resource, QString()},
        // The welcome page's slides, by file name in the coloured set.
        {QStringLiteral("welcomepage.cpp"),
            rx(QStringLiteral("slide\\(QStringLiteral\\(\"([A-Za-z0-9_-]+\\.svg)\"")), Lookup::Resource,
            QString(), QStringLiteral("colored/")},
        {QStringLiteral(".cpp"), rx(QStringLiteral("uiThemeIcon\\(QStringLiteral\\(\"") + name),
            Lookup::BothSets, QString()},
        {QStringLiteral(".cpp"),
            rx(QStringLiteral("hidpiFileName\\(QStringLiteral\\(\"") + name
                + QStringLiteral("\"\\), backgroundColor")),
            Lookup::BothSets, QString()},
        // The unified search's fallback icons, by keyword, from the set that suits the background.
        {QStringLiteral("unifiedsearchresultslistmodel_links.cpp"),
            rx(QStringLiteral("(?:\\}, |fallbackIconFile = )\"") + name + QStringLiteral("\"")),
            Lookup::BothSets, QString()},
        {QStringLiteral("theme.cpp"),
            rx(QStringLiteral("(?:themeIcon|themeImagePath)\\(QStringLiteral\\(\"([A-Za-z0-9_-]+)\"")),
            Lookup::ThemeImage, QString()},
        {QStringLiteral("theme.cpp"), rx(QStringLiteral("return QStringLiteral\\(\"(state-[a-z]+)\"\\)")),
            Lookup::ThemeImage, QString()},
    };
}

QStringList sources()
{
    QStringList files;
    for (const QString &dir :
        {QStringLiteral("/src/gui"), QStringLiteral("/theme"), QStringLiteral("/src/libsync")}) {
        QDirIterator it(sourceDir + dir,
            {QStringLiteral("*.qml"), QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
            QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
    }
    files.sort();
    return files;
}

// Some pixel is drawn.
bool drawsSomething(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).alpha() > 0)
                return true;
        }
    }
    return false;
}

bool drawsSomething(const QString &path)
{
    if (!QFile::exists(path))
        return false;
    const QIcon icon(path);
    return drawsSomething(icon.pixmap(QSize(32, 32)).toImage());
}

} // namespace

class TestThemeIcons : public QObject
{
    Q_OBJECT

private slots:
    // The wizard's pictures lie in resources of their own, which its widgets load on first use.
    void initTestCase() { Q_INIT_RESOURCE(wizard); }

    void referencedIconResolves_data()
    {
        QTest::addColumn<int>("lookup");
        QTest::addColumn<QString>("name");
        const QList<Rule> all = rules();
        // Activity rows build their badges from an action name and a suffix.
        for (const char *action : {"add", "change", "delete"}) {
            for (const char *suffix : {".svg", "-bordered.svg"}) {
                const QString icon = QLatin1String(action) + QLatin1String(suffix);
                QTest::addRow("activity badge %s", qPrintable(icon)) << int(Lookup::Recoloured) << icon;
            }
        }
        for (const QString &file : sources()) {
            QFile source(file);
            QVERIFY(source.open(QIODevice::ReadOnly));
            const QStringList lines = QString::fromUtf8(source.readAll()).split(QLatin1Char('\n'));
            const QString shortName = file.mid(sourceDir.size() + 1);
            for (const Rule &rule : all) {
                if (!rule.files.isEmpty() && !file.endsWith(rule.files))
                    continue;
                for (int i = 0; i < lines.size(); ++i) {
                    auto matches = rule.pattern.globalMatch(lines.at(i));
                    while (matches.hasNext()) {
                        const QString icon = rule.prefix + matches.next().captured(1) + rule.suffix;
                        QTest::addRow("%s:%d %s", qPrintable(shortName), i + 1, qPrintable(icon))
                            << int(rule.lookup) << icon;
                    }
                }
            }
        }
    }

    void referencedIconResolves()
    {
        QFETCH(int, lookup);
        QFETCH(QString, name);
        const QString prefix = QStringLiteral(":/client/theme/");
        switch (Lookup(lookup)) {
        case Lookup::Recoloured: {
            // A colour of its own, and the two with pre-coloured sets.
            Ui::SvgImageProvider provider;
            for (const char *colour : {"#2a7ab0", "black", "white"}) {
                QSize size;
                const QImage image = provider.requestImage(
                    name + QLatin1Char('/') + QLatin1String(colour), &size, QSize(32, 32));
                QVERIFY2(!image.isNull(), qPrintable(name + QStringLiteral(" in ") + QLatin1String(colour)));
                QVERIFY2(drawsSomething(image),
                    qPrintable(name + QStringLiteral(" is blank in ") + QLatin1String(colour)));
            }
            break;
        }
        case Lookup::Resource:
            QVERIFY2(QFile::exists(prefix + name), qPrintable(prefix + name));
            if (name.endsWith(QLatin1String(".svg")) || name.endsWith(QLatin1String(".png")))
                QVERIFY2(
                    drawsSomething(prefix + name), qPrintable(prefix + name + QStringLiteral(" is blank")));
            break;
        case Lookup::BothSets:
            for (const char *set : {"black/", "white/"}) {
                const QString path = prefix + QLatin1String(set) + name;
                QVERIFY2(drawsSomething(path), qPrintable(path));
            }
            break;
        case Lookup::ThemeImage: {
            const QString path = Theme::instance()->themeImagePath(name);
            QVERIFY2(drawsSomething(path), qPrintable(path));
            break;
        }
        }
    }
};

QTEST_MAIN(TestThemeIcons)
#include "testthemeicons.moc"
