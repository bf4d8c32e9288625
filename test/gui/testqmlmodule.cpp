// The program's QML module and the Style module as QML files see them: the registration table,
// the meta-types, the engine's network access, the Style values and the shared components.
#include "accessmanagerfactory.h"
#include "logcapture.h"
#include "qmlmodule.h"
#include "systray.h"
#include "theme.h"
#include "filedetails/sharee.h"
#include "tray/activity.h"
#include "userstatusconnector.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QMetaType>
#include <QImage>
#include <QKeyEvent>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QTest>
#include <QWheelEvent>

using namespace HVC;
using TestSupport::LogCapture;

namespace {

// An engine as the tray sets it up: the resources' import path for Style.
std::unique_ptr<QQmlEngine> makeEngine()
{
    auto engine = std::make_unique<QQmlEngine>();
    // Needed for "import Style", which the engine looks up below this path. The types from
    // registerQmlModule() are registered for the whole process, so each new engine finds them
    // without a path.
    engine->addImportPath(QStringLiteral("qrc:/qml/theme"));
    return engine;
}

// Creates the QML text's root object; null with the errors in *errors.
std::unique_ptr<QObject> create(QQmlEngine &engine, const QByteArray &qml, QString *errors = nullptr)
{
    // The returned object has no parent and belongs to the caller. It must go before its engine
    // does, so callers declare the engine first and the object after it.
    QQmlComponent component(&engine);
    // The URL serves as the base of the inline text. QML files in the same folder can be used
    // without an import, which is how the tests below reach components such as
    // EnforcedPlainTextLabel by their bare names.
    component.setData(qml, QUrl(QStringLiteral("qrc:/qml/src/gui/tray/TestItem.qml")));
    std::unique_ptr<QObject> object(component.create());
    // Read after create(), so that errors from creating the object are included along with those
    // from compiling the text.
    if (errors)
        *errors = component.errorString();
    return object;
}

} // namespace

class TestQmlModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Comes before anything that touches the user's folders: in test mode the standard paths,
        // such as the cache folder compared in accessManagerFactory(), point to separate test
        // locations.
        QStandardPaths::setTestModeEnabled(true);
        registerQmlModule();
    }

    void creatableTypes_data()
    {
        QTest::addColumn<QByteArray>("type");
        // WheelHandler is also the name of a QtQuick type. The test imports QtQml and not QtQuick,
        // so the bare name can come only from the program's module.
        for (const char *type : {"EmojiModel", "ActivityListModel", "SortedActivityListModel", "WheelHandler",
                 "ShareModel", "ShareeModel", "SortedShareModel", "FileDetails", "DateFieldBackend",
                 "FileActivityListModel", "FileActionsModel", "UserStatusSelectorModel"})
            QTest::newRow(type) << QByteArray(type);
    }
    void creatableTypes()
    {
        QFETCH(QByteArray, type);
        auto engine = makeEngine();
        QString errors;
        auto object =
            create(*engine, "import QtQml\nimport com.brevora.desktopclient\n" + type + " {}", &errors);
        // create() returns null for an unknown type as well as for one registered as uncreatable,
        // and the error text tells which it was.
        QVERIFY2(object, qPrintable(errors));
    }

    // QML that tries to make an uncreatable type gets the table's reason. (The lower-case names
    // cannot even be written as objects; they lend QML their enums, below.)
    void uncreatableTypes_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QString>("reason");
        QTest::newRow("item model") << QByteArray("QAbstractItemModel")
                                    << QStringLiteral("QAbstractItemModel");
        QTest::newRow("search results")
            << QByteArray("UnifiedSearchResultsListModel") << QStringLiteral("UnifiedSearchResultsListModel");
        // A part of the reason is enough here, because the test searches for this text within the
        // whole error message.
        QTest::newRow("token selector") << QByteArray("ClientSideEncryptionTokenSelector")
                                        << QStringLiteral("Access to the certificate selector");
    }
    void uncreatableTypes()
    {
        QFETCH(QByteArray, type);
        QFETCH(QString, reason);
        auto engine = makeEngine();
        QString errors;
        // The BV prefix ties the name to the program's module, so a type of the same name from
        // QtQml could not stand in for it.
        auto object = create(
            *engine, "import QtQml\nimport com.brevora.desktopclient as BV\nBV." + type + " {}", &errors);
        QVERIFY(!object);
        // Searched for rather than compared, since the engine puts the URL and the position in
        // front of the reason. A misspelt type also yields no object, so the reason is what proves
        // that the type is registered.
        QVERIFY2(errors.contains(reason), qPrintable(errors));
    }

    // The enums of the uncreatable types reach QML.
    void enumsReachQml()
    {
        auto engine = makeEngine();
        QString errors;
        // The lower-case names are reached through the alias, while Systray is reached through the
        // plain import; both imports are therefore needed.
        auto object = create(*engine,
            "import QtQml\nimport com.brevora.desktopclient\nimport com.brevora.desktopclient as BV\nQtObject {\n"
            "  property int syncResult: BV.activity.SyncResultType\n"
            "  property int away: BV.userStatus.Away\n"
            "  property int group: BV.sharee.Group\n"
            "  property int sharing: Systray.FileDetailsPage.Sharing\n"
            "}",
            &errors);
        QVERIFY2(object, qPrintable(errors));
        // An unknown enumerator evaluates to undefined, which leaves an int property at 0 without
        // failing create(). Hence each value is compared with its C++ enumerator, and no number is
        // written down here.
        QCOMPARE(object->property("syncResult").toInt(), int(Activity::SyncResultType));
        QCOMPARE(object->property("sharing").toInt(), int(Systray::FileDetailsPage::Sharing));
        QCOMPARE(object->property("away").toInt(), int(UserStatus::OnlineStatus::Away));
        QCOMPARE(object->property("group").toInt(), int(Sharee::Group));
    }

    // Plain and aliased imports reach one object, the process's own, which QML never owns.
    void singletonsUnderBothImports_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QObject *>("instance");
        // The casts matter: the type streamed into a row must be exactly the column's type, and a
        // pointer to the derived class would be refused when the test runs.
        QTest::newRow("Systray") << QByteArray("Systray") << static_cast<QObject *>(Systray::instance());
        QTest::newRow("UserModel") << QByteArray("UserModel")
                                   << static_cast<QObject *>(UserModel::instance());
        QTest::newRow("Theme") << QByteArray("Theme") << static_cast<QObject *>(Theme::instance());
    }
    void singletonsUnderBothImports()
    {
        QFETCH(QByteArray, name);
        QFETCH(QObject *, instance);
        // The engine and the object of the first round are destroyed before the second begins, so
        // the second round also shows that the singletons outlive an engine.
        for (int round = 0; round < 2; ++round) {
            // A second engine reaches the same objects.
            auto engine = makeEngine();
            QString errors;
            auto object = create(*engine,
                "import QtQml\nimport com.brevora.desktopclient\nimport com.brevora.desktopclient as BV\n"
                "QtObject {\n  property QtObject plain: "
                    + name + "\n  property QtObject aliased: BV." + name + "\n}",
                &errors);
            QVERIFY2(object, qPrintable(errors));
            QCOMPARE(object->property("plain").value<QObject *>(), instance);
            QCOMPARE(object->property("aliased").value<QObject *>(), instance);
        }
        // With JavaScript ownership an engine could delete the process's own instance. Checked
        // after both engines are gone, when they have had every chance to claim it.
        QCOMPARE(QQmlEngine::objectOwnership(instance), QQmlEngine::CppOwnership);
    }

    void metaTypes_data()
    {
        QTest::addColumn<QByteArray>("name");
        // Names are looked up as text, so the asterisk is part of the name: a pointer type and its
        // class are two different registrations.
        for (const char *name : {"ActivityListModel*", "UnifiedSearchResultsListModel*", "UserStatus",
                 "SharePtr", "ShareePtr", "Sharee", "ActivityList"})
            QTest::newRow(name) << QByteArray(name);
    }
    void metaTypes()
    {
        QFETCH(QByteArray, name);
        // fromName() gives an invalid type for a name nobody registered, which is what a forgotten
        // registration would look like at run time.
        QVERIFY(QMetaType::fromName(name).isValid());
    }

    // QML's network access goes through the program's manager with a disk cache in the user's
    // cache folder.
    void accessManagerFactory()
    {
        AccessManagerFactory factory;
        QObject parent;
        QNetworkAccessManager *manager = factory.create(&parent);
        // The manager hangs on the parent passed in, so it is destroyed with it. Here the parent
        // is declared after the factory and therefore goes first, taking the manager along.
        QCOMPARE(manager->parent(), &parent);
        // inherits() compares class names as text, including the namespace.
        QVERIFY(manager->inherits("HVC::AccessManager"));
        auto *cache = qobject_cast<QNetworkDiskCache *>(manager->cache());
        QVERIFY(cache);
        // QNetworkDiskCache ends its directory with a slash, which writableLocation() does not, so
        // the expected path gets one added.
        QCOMPARE(cache->cacheDirectory(),
            QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QLatin1Char('/'));
    }

    // Sizes grow with the font up to double; the rest stays fixed.
    void styleFollowsFontSize_data()
    {
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("header");
        // The rows fit a factor of 1 plus a hundredth per pixel, capped at 2. On a base of 400 by
        // 510 with a header of 50, 10 px gives 1.1 and so 440, 561 and 55; 100 px gives 2 and so
        // 800, 1020 and 100; 150 px stays at 2.
        QTest::newRow("10 px") << 10 << 440 << 561 << 55;
        QTest::newRow("100 px: doubled") << 100 << 800 << 1020 << 100;
        QTest::newRow("150 px: still doubled") << 150 << 800 << 1020 << 100;
    }
    void styleFollowsFontSize()
    {
        QFETCH(int, pixelSize);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, header);
        const QFont original = QGuiApplication::font();
        QFont font = original;
        font.setPixelSize(pixelSize);
        // The application font is shared by the whole process and has to be in place before the
        // engine creates Style.
        QGuiApplication::setFont(font);

        auto engine = makeEngine();
        QString errors;
        auto object = create(*engine,
            "import QtQml\nimport Style\nQtObject {\n"
            "  property int pixelSize: Style.pixelSize\n"
            "  property int width: Style.trayWindowWidth\n"
            "  property int height: Style.trayWindowHeight\n"
            "  property int header: Style.trayWindowHeaderHeight\n"
            "  property int avatar: Style.accountAvatarSize\n"
            "  property int subLine: Style.subLinePixelSize\n"
            "  property int spacing: Style.standardSpacing\n"
            "}",
            &errors);
        // Put back before the first check, because a failing check returns from the function at
        // once and would leave the large font to the tests that follow.
        QGuiApplication::setFont(original);
        QVERIFY2(object, qPrintable(errors));
        QCOMPARE(object->property("pixelSize").toInt(), pixelSize);
        QCOMPARE(object->property("width").toInt(), width);
        QCOMPARE(object->property("height").toInt(), height);
        QCOMPARE(object->property("header").toInt(), header);
        // The avatar follows the scaled header: 55 gives 39 and 100 gives 84.
        QCOMPARE(object->property("avatar").toInt(), header - 16);
        // The subline follows the font itself and not the capped factor: at 150 px it is 148,
        // although the window has stopped growing.
        QCOMPARE(object->property("subLine").toInt(), pixelSize - 2);
        QCOMPARE(object->property("spacing").toInt(), 10);
    }

    // A font given in points still sizes the window from its resolved pixel size.
    void styleWithPointSizedFont()
    {
        auto engine = makeEngine();
        QString errors;
        auto object = create(*engine,
            "import QtQml\nimport Style\nQtObject { property int pixelSize: Style.pixelSize }", &errors);
        QVERIFY2(object, qPrintable(errors));
        // QFont::pixelSize() is -1 for a font set in points, so a value passed on unresolved would
        // fail here.
        QVERIFY(object->property("pixelSize").toInt() > 0);
    }

    void colorsWithoutUser()
    {
        // A precondition: the header colours below are the fallbacks that apply while there is no
        // current user.
        QVERIFY(!UserModel::instance()->currentUser());
        auto engine = makeEngine();
        QString errors;
        auto object = create(*engine,
            "import QtQuick\nimport Style\nQtObject {\n"
            "  property color blue: Style.bvBlue\n"
            "  property color accent: Style.accentColor\n"
            "  property color header: Style.currentUserHeaderColor\n"
            "  property color headerText: Style.currentUserHeaderTextColor\n"
            "  property color headerTextDefault: Style.bvHeaderTextColor\n"
            "  property color errorBox: Style.errorBoxBackgroundColor\n"
            "}",
            &errors);
        QVERIFY2(object, qPrintable(errors));
        const auto blue = object->property("blue").value<QColor>();
        // The brand's colour, which the wizard header's white is not.
        QCOMPARE(blue, Theme::defaultColor());
        // Guards against a mix-up of the theme's two colours: if they were equal, the comparison
        // above could not tell which of them Style took.
        QVERIFY(blue != Theme::instance()->wizardHeaderBackgroundColor());
        QCOMPARE(object->property("accent").value<QColor>(), blue);
        QCOMPARE(object->property("header").value<QColor>(), blue);
        QCOMPARE(object->property("headerText").value<QColor>(),
            object->property("headerTextDefault").value<QColor>());
        QCOMPARE(object->property("headerTextDefault").value<QColor>(),
            Theme::instance()->wizardHeaderTitleColor());
        // Built from fractions on purpose. QColor keeps 16 bits per channel and compares them all,
        // so 0.89 is not equal to the nearest 8-bit value, 227 of 255.
        QCOMPARE(object->property("errorBox").value<QColor>(), QColor::fromRgbF(0.89f, 0.18f, 0.18f, 1));
    }

    // Server text never renders as markup: a label set to rich text goes back to plain text and
    // says so, once per change.
    void enforcedPlainTextLabel()
    {
        auto engine = makeEngine();
        // Must exist before the label does, since the first warning is written while the label is
        // being created.
        LogCapture log;
        QString errors;
        auto label = create(*engine,
            "import QtQuick\nEnforcedPlainTextLabel { text: \"<b>bold</b>\"; textFormat: Text.RichText }",
            &errors);
        QVERIFY2(label, qPrintable(errors));
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
        const QString warning = QStringLiteral(
            "WARNING: this label was set to a non-plain text format. Resetting to plain text.");
        // Going back to plain text changes the format once more. The count of 1 shows that this
        // second change does not warn again.
        QCOMPARE(log.count(warning), 1);

        label->setProperty("textFormat", int(Qt::RichText));
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
        // The total since the capture began: one warning from the creation and one from this
        // change.
        QCOMPARE(log.count(warning), 2);
        // The tags stay in the text and are shown as written; the label changes the format and
        // strips nothing.
        QCOMPARE(label->property("text").toString(), QStringLiteral("<b>bold</b>"));
    }

    // The plain-text content of a control lays out its icon and text where the style's icon label
    // puts them, at the same sizes and in the same colour, so that controls keep their look.
    void plainTextIconLabelKeepsTheLook_data()
    {
        QTest::addColumn<QByteArray>("control");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QByteArray>("alignment");
        // Four displays in two directions give eight button rows. Mirroring matters because it
        // swaps the sides on which icon and text lie.
        for (const char *display : {"TextBesideIcon", "TextUnderIcon", "IconOnly", "TextOnly"}) {
            for (const bool mirrored : {false, true}) {
                QTest::addRow("button %s%s", display, mirrored ? " right to left" : "")
                    << QByteArray("Button") << QByteArray(display) << mirrored << 200 << true
                    << QByteArray("Qt.AlignCenter");
            }
        }
        // Too little room for the icon and the whole text, so this row compares how the text is
        // cut off, which the wide rows do not reach.
        QTest::newRow("button too narrow") << QByteArray("Button") << QByteArray("TextBesideIcon") << false
                                           << 70 << true << QByteArray("Qt.AlignCenter");
        // Compares the text colour of a disabled control, which a replacement content item has to
        // take over by itself.
        QTest::newRow("button disabled") << QByteArray("Button") << QByteArray("TextBesideIcon") << false
                                         << 200 << false << QByteArray("Qt.AlignCenter");
        // These controls align their content to the left, so their own label is told Qt.AlignLeft
        // where the buttons use Qt.AlignCenter.
        for (const char *control : {"MenuItem", "ItemDelegate"}) {
            for (const bool mirrored : {false, true}) {
                QTest::addRow("%s%s", control, mirrored ? " right to left" : "")
                    << QByteArray(control) << QByteArray("TextBesideIcon") << mirrored << 200 << true
                    << QByteArray("Qt.AlignLeft");
            }
        }
    }
    void plainTextIconLabelKeepsTheLook()
    {
        QFETCH(QByteArray, control);
        QFETCH(QByteArray, display);
        QFETCH(bool, mirrored);
        QFETCH(int, width);
        QFETCH(bool, enabled);
        QFETCH(QByteArray, alignment);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The picture is 32 pixels wide but shown at 20, so a label that ignored icon.width and
        // used the picture's own size would differ from the stock one.
        QImage picture(32, 32, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        const QString icon = dir.filePath(QStringLiteral("icon.png"));
        QVERIFY(picture.save(icon));
        // One text for both controls, so that the content item is the only thing in which they
        // differ. The last arg() takes all its strings in one pass, so a percent sign in the
        // icon's URL is not mistaken for a marker.
        const QByteArray common = QStringLiteral(
            "width: %1; height: 60; text: \"Answer the call\"; icon.source: \"%2\"; icon.width: 20; "
            "icon.height: 20; display: AbstractButton.%3; LayoutMirroring.enabled: %4; enabled: %5")
                                      .arg(width)
                                      .arg(QUrl::fromLocalFile(icon).toString(), QString::fromLatin1(display),
                                          mirrored ? QStringLiteral("true") : QStringLiteral("false"),
                                          enabled ? QStringLiteral("true") : QStringLiteral("false"))
                                      .toUtf8();
        auto engine = makeEngine();
        QString errors;
        // The first control keeps the style's content item, the second replaces it and hands
        // itself over through its id. Both lie at the same place, which does no harm because the
        // parts are measured within each content item.
        auto root = create(*engine,
            "import QtQuick\nimport QtQuick.Controls\nItem {\n" + control + " { objectName: \"stock\"; "
                + common + " }\n" + control + " { id: own; objectName: \"own\"; " + common
                + "; contentItem: PlainTextIconLabel { control: own; alignment: " + alignment + " } }\n}",
            &errors);
        QVERIFY2(root, qPrintable(errors));
        auto *stock = root->findChild<QQuickItem *>(QStringLiteral("stock"));
        auto *own = root->findChild<QQuickItem *>(QStringLiteral("own"));
        QVERIFY(stock && own);
        // Makes sure that the comparison has the intended counterpart: under a style with another
        // content item, equal results would say nothing.
        QVERIFY(stock->property("contentItem").value<QQuickItem *>()->inherits("QQuickIconLabel"));
        // The icon loads as the control is made; its size is known once it has.
        QTRY_VERIFY(stock->implicitWidth() > 0 && own->implicitWidth() > 0);
        QCOMPARE(own->implicitWidth(), stock->implicitWidth());
        QCOMPARE(own->implicitHeight(), stock->implicitHeight());
        // The shown parts, each where it lies in its content item.
        const auto parts = [](QQuickItem *button) {
            QStringList shown;
            const auto children = button->property("contentItem").value<QQuickItem *>()->childItems();
            for (QQuickItem *part : children) {
                // The two content items may keep different hidden children, for instance an icon
                // under TextOnly, so only what is visible is compared.
                if (!part->isVisible())
                    continue;
                // Rounded to whole pixels, so that fractions from centring do not count as a
                // difference.
                const QString geometry = QStringLiteral("%1,%2 %3x%4")
                                             .arg(qRound(part->x()))
                                             .arg(qRound(part->y()))
                                             .arg(qRound(part->width()))
                                             .arg(qRound(part->height()));
                // Text is compared with its colour and with whether it was cut off; any other
                // visible part is taken for the icon and compared by geometry alone.
                if (part->inherits("QQuickText"))
                    shown << QStringLiteral("text %1 %2 %3")
                                 .arg(geometry, part->property("color").value<QColor>().name(),
                                     part->property("truncated").toBool() ? QStringLiteral("elided")
                                                                          : QString());
                else
                    shown << QStringLiteral("icon %1").arg(geometry);
            }
            // The order in which the children were created is no part of the look, so it must not
            // decide the comparison.
            shown.sort();
            return shown;
        };
        QCOMPARE(parts(own), parts(stock));
    }

    // The busy indicator asks the recolouring provider for its colour, and keeps a source of
    // its own unchanged.
    void busyIndicatorSource_data()
    {
        QTest::addColumn<QByteArray>("properties");
        QTest::addColumn<QString>("source");
        // The source is put together from the provider, the file and the colour: "#ff0000" is
        // appended after the last slash.
        QTest::newRow("coloured") << QByteArray("color: \"#ff0000\"")
                                  << QStringLiteral("image://svgimage-custom-color/change.svg/#ff0000");
        // With an empty colour the slash stays and nothing follows it.
        QTest::newRow("empty colour")
            << QByteArray("color: \"\"") << QStringLiteral("image://svgimage-custom-color/change.svg/");
        // The colour is set as well, to show that it is not appended to a source given explicitly.
        QTest::newRow("other provider")
            << QByteArray("color: \"#ff0000\"; imageSource: \"qrc:/x.svg\"") << QStringLiteral("qrc:/x.svg");
    }
    void busyIndicatorSource()
    {
        QFETCH(QByteArray, properties);
        QFETCH(QString, source);
        auto engine = makeEngine();
        QString errors;
        auto indicator = create(*engine, "import QtQuick\nBVBusyIndicator { " + properties + " }", &errors);
        QVERIFY2(indicator, qPrintable(errors));
        // The source belongs to the image that is the indicator's content item, not to the
        // indicator itself.
        auto *content = indicator->property("contentItem").value<QObject *>();
        QVERIFY(content);
        QCOMPARE(content->property("source").toUrl().toString(), source);
    }

    // These rows show that each component compiles and can be created with the given properties;
    // they check neither size nor look.
    void sharedComponentsLoad_data()
    {
        QTest::addColumn<QByteArray>("qml");
        QTest::newRow("progress bar") << QByteArray("BVProgressBar { value: 0.5 }");
        QTest::newRow("icon with background") << QByteArray("BVIconWithBackgroundImage {}");
        QTest::newRow("line and subline") << QByteArray("ListItemLineAndSubline { lineText: \"a\" }");
        QTest::newRow("menu") << QByteArray("AutoSizingMenu {}");
    }
    void sharedComponentsLoad()
    {
        QFETCH(QByteArray, qml);
        auto engine = makeEngine();
        QString errors;
        auto object = create(*engine, "import QtQuick\n" + qml, &errors);
        QVERIFY2(object, qPrintable(errors));
    }

    // Long texts elide, and an empty subline takes no room.
    void lineAndSubline()
    {
        auto engine = makeEngine();
        QString errors;
        auto column =
            create(*engine, "import QtQuick\nListItemLineAndSubline { width: 50; lineText: \"a\" }", &errors);
        QVERIFY2(column, qPrintable(errors));
        auto *subline = column->findChild<QObject *>(QStringLiteral("sublineLabel"));
        QVERIFY(subline);
        // An item's visible property also turns false when a parent is hidden. The second check,
        // true after the text is set, shows that the empty text was the cause here.
        QCOMPARE(subline->property("visible").toBool(), false);
        column->setProperty("sublineText", QStringLiteral("b"));
        QCOMPARE(subline->property("visible").toBool(), true);
    }

    // The wheel and the keys scroll a list as far as its own flicks do: to the ends of its
    // content and of the margins around it, and no further.
    void wheelHandlerKeepsToTheFlickablesEnds_data()
    {
        QTest::addColumn<int>("contentHeight");
        QTest::addColumn<int>("topMargin");
        QTest::addColumn<int>("bottomMargin");
        QTest::addColumn<QString>("input");
        QTest::addColumn<double>("contentY");
        // The view is 100 high, so the end is the content height plus the bottom margin less 100:
        // 300 + 40 - 100 = 240.
        QTest::newRow("End, room below") << 300 << 0 << 40 << "End" << 240.0;
        QTest::newRow("wheel past the end, room below") << 300 << 0 << 40 << "wheel down" << 240.0;
        QTest::newRow("Page Down past the end, room below") << 300 << 0 << 40 << "Page Down" << 240.0;
        // The top lies above the content by the top margin, hence -30.
        QTest::newRow("Home, room above") << 300 << 30 << 0 << "Home" << -30.0;
        QTest::newRow("wheel past the top, room above") << 300 << 30 << 0 << "wheel up" << -30.0;
        QTest::newRow("End without margins") << 300 << 0 << 0 << "End" << 200.0;
        // The formula would give 50 + 40 - 100 = -10, but content that fits into the view must not
        // move past its top, so 0 is expected.
        QTest::newRow("End, content shorter than the view") << 50 << 0 << 40 << "End" << 0.0;
    }

    void wheelHandlerKeepsToTheFlickablesEnds()
    {
        QFETCH(int, contentHeight);
        QFETCH(int, topMargin);
        QFETCH(int, bottomMargin);
        QFETCH(QString, input);
        QFETCH(double, contentY);
        auto engine = makeEngine();
        QString errors;
        // QtQuick has a WheelHandler too. The program's module is imported after it, and the later
        // import wins for a bare name, so keep this order.
        auto flickable = create(*engine,
            QStringLiteral(
                "import QtQuick\nimport com.brevora.desktopclient\n"
                "Flickable { id: flickable; width: 100; height: 100; contentHeight: %1; topMargin: %2; bottomMargin: %3\n"
                "    WheelHandler { target: flickable } }")
                .arg(contentHeight)
                .arg(topMargin)
                .arg(bottomMargin)
                .toUtf8(),
            &errors);
        QVERIFY2(flickable, qPrintable(errors));
        // From the middle, so each way has somewhere to go.
        flickable->setProperty("contentY", 10);

        // Sent straight to the flickable, since it is in no window that could have focus.
        // sendEvent() returns when the event has been handled, so contentY can be read right
        // after.
        const auto key = [&](Qt::Key k) {
            QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
            QCoreApplication::sendEvent(flickable.get(), &press);
        };
        // The pixel delta is left empty, as with an ordinary mouse wheel, and one notch is 120 in
        // the angle delta. Negative notches scroll down, positive ones up.
        const auto wheel = [&](int notches) {
            QWheelEvent event(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120 * notches),
                Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(flickable.get(), &event);
        };
        // From 10 to 240 is more than two views of 100, so Page Down is pressed five times to run
        // past the end. Twenty notches do the same for the wheel; any input not named here is
        // taken as wheel up.
        if (input == QLatin1String("End"))
            key(Qt::Key_End);
        else if (input == QLatin1String("Home"))
            key(Qt::Key_Home);
        else if (input == QLatin1String("Page Down"))
            for (int i = 0; i < 5; ++i)
                key(Qt::Key_PageDown);
        else if (input == QLatin1String("wheel down"))
            wheel(-20);
        else
            wheel(20);
        QCOMPARE(flickable->property("contentY").toDouble(), contentY);
        // Flickable's own idea of its ends has to agree with the number. A negative target is the
        // top; the others are the end, including the 0 of content that fits, where both ends fall
        // together.
        QVERIFY(contentY < 0 ? flickable->property("atYBeginning").toBool()
                             : flickable->property("atYEnd").toBool());
    }
};

// The fonts, colours and Qt Quick items used above need an application object, which this macro
// creates before the tests run.
QTEST_MAIN(TestQmlModule)
#include "testqmlmodule.moc"
