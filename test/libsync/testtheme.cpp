// The theme under the offscreen platform: identity and texts, wizard values, icons from the
// resources, image paths, darkness, link colours, the palette and dark mode.
#include "temporaryconfig.h"
#include "theme.h"
#include "vfs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPalette>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace HVC;

namespace {

// Window, Base and Button get the same shade, so a check gives the same answer whichever of these
// backgrounds the theme reads. By the measure tested in darkness(), 30 of 255 is a darkness of
// about 0.88, well past the 0.5 limit. Link stays unset because on a dark background the theme is
// expected to ignore the palette's link colour.
QPalette darkPalette()
{
    QPalette palette;
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, QColor(30, 30, 30));
    // Light highlighted text is what makes colorAwareIcons() expect the inverted pixmap for the
    // "on" state; lightPalette() has the dark counterpart.
    palette.setColor(QPalette::HighlightedText, QColor(240, 240, 240));
    return palette;
}

QPalette lightPalette()
{
    QPalette palette;
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, QColor(245, 245, 245));
    palette.setColor(QPalette::HighlightedText, QColor(20, 20, 20));
    // Fixed here because linkColors() expects exactly this value back on light backgrounds.
    palette.setColor(QPalette::Link, QColor(0, 0, 238));
    return palette;
}

// QIcon has no equality operator, so the tests compare icons by their rendered pixels.
QImage image16(const QIcon &icon)
{
    return icon.pixmap(16).toImage();
}

// The colour of the most opaque pixel: what the icon is drawn with.
QColor inkColor(const QImage &image)
{
    // Starts at alpha 0, so a blank image yields a transparent colour and its alpha can serve as a
    // "nothing drawn" check. The strict comparison below keeps the first pixel found among equally
    // opaque ones. Antialiased edge pixels are partly transparent and lose to the solid inside of
    // the shape.
    QColor ink(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const auto c = image.pixelColor(x, y);
            if (c.alpha() > ink.alpha())
                ink = c;
        }
    }
    return ink;
}

} // namespace

// Qt Test runs the private slots in declaration order and feeds each one from the slot of the same
// name ending in _data. They share one Theme singleton, so a setter called on it in one test is
// still in effect in the next. Tests that change the server URL or its flags therefore work on a
// local theme object instead.
class TestTheme : public QObject
{
    Q_OBJECT

    Theme *theme = nullptr;

private slots:
    // Runs once before the first test, when QTEST_MAIN has already created the QApplication.
    void initTestCase() { theme = Theme::instance(); }
    // Runs after each test and each data row, also when a check has failed, so a dark palette
    // never leaks into the next one. It restores only the palette; the mono icon switch is left as
    // the test set it.
    void cleanup() { QApplication::setPalette(lightPalette()); }

    void identity()
    {
        // A repeated call must hand out the same object, otherwise the state set through the
        // cached pointer would not be what other callers see.
        QCOMPARE(Theme::instance(), theme);
        QCOMPARE(theme->appNameGUI(), QStringLiteral("Tolvary"));
        QCOMPARE(theme->appName(), QStringLiteral("Tolvary"));
        QVERIFY(theme->isBranded());
        QCOMPARE(theme->version(), QStringLiteral("33.0.7 (build 2)"));
        QCOMPARE(theme->versionSuffix(), QStringLiteral("v33.0.7"));
        QCOMPARE(theme->configFileName(), QStringLiteral("tolvary.cfg"));
        QCOMPARE(theme->defaultServerFolder(), QStringLiteral("/"));
        QCOMPARE(theme->defaultClientFolder(), QStringLiteral("Tolvary"));
        QCOMPARE(theme->quotaBaseFolder(), QStringLiteral("/"));
        QCOMPARE(theme->newBigFolderSizeLimit(), qint64(500));
        QVERIFY(!theme->forceSystemNetworkProxy());
        // The product brand reports the base meta-object; the family brand has its own.
        QCOMPARE(theme->metaObject(), &Theme::staticMetaObject);
        // Reads by name through the meta-object. An unknown name gives an invalid QVariant, which
        // converts to an empty string or false, so renaming either property fails here even though
        // the getters still compile.
        QCOMPARE(theme->property("appName").toString(), QStringLiteral("Tolvary"));
        QCOMPARE(theme->property("branded").toBool(), true);
    }

    void endpoints()
    {
        QVERIFY(theme->helpUrl().startsWith(QStringLiteral("https://")));
        QVERIFY(
            theme->helpUrl().endsWith(QStringLiteral("/server/latest/user_manual/en/desktop/index.html")));
        // Built from helpUrl() rather than spelled out, so the two addresses have to keep a common
        // base.
        QCOMPARE(theme->conflictHelpUrl(), theme->helpUrl() + QStringLiteral("/conflicts.html"));
        QVERIFY(theme->updateCheckUrl().startsWith(QStringLiteral("https://")));
        QVERIFY(theme->updateCheckUrl().endsWith(QLatin1Char('/')));
        QCOMPARE(theme->wizardUrlHint(), QString());
        // A second theme object beside the singleton, used to show that the hint and the
        // meta-object differ by brand: empty hint and base meta-object above, a filled hint and
        // its own meta-object here.
        BrevoraTheme family;
        QVERIFY(family.wizardUrlHint().startsWith(QStringLiteral("https://")));
        QVERIFY(family.metaObject() != &Theme::staticMetaObject);
    }

    void switches()
    {
        QVERIFY(!theme->singleSyncFolder());
        QVERIFY(theme->multiAccount());
        QVERIFY(theme->linkSharing());
        QVERIFY(theme->userGroupSharing());
        QVERIFY(!theme->enableStaplingOCSP());
        QVERIFY(!theme->forbidBadSSL());
        QCOMPARE(theme->forceConfigAuthType(), QString());
        QCOMPARE(theme->userIDType(), 0);
        QVERIFY(theme->displayLegacyImportDialog());

        // Lives until the end of the test, so it has to be created before the first
        // showVirtualFilesOption() call that should see its settings.
        TestSupport::TemporaryConfig config;
        QVERIFY(!theme->showVirtualFilesOption());
        // The same theme object answers differently right after this write, so the option must be
        // read from the settings on each call and not cached at start-up.
        config.userSettings()->setValue(QStringLiteral("showExperimentalOptions"), true);
        QVERIFY(theme->showVirtualFilesOption());
    }

    void builtInServerList()
    {
        QVERIFY(theme->multipleOverrideServers());
        QVERIFY(theme->forceOverrideServerUrl());
        // Also guards the order check that follows: indexOf() returns -1 for a missing text, which
        // would count as "before". With the first name known to be present, a missing second name
        // gives -1 and fails the comparison.
        QVERIFY(theme->overrideServerUrl().contains(QStringLiteral("\"New Platform ")));
        QVERIFY(theme->overrideServerUrl().indexOf(QStringLiteral("New Platform"))
            < theme->overrideServerUrl().indexOf(QStringLiteral("Legacy Platform")));
    }

    void overrideServerUrl()
    {
        // A local object keeps these changes away from the singleton, whose built-in server list
        // other tests read.
        BrevoraTheme scratch;
        QSignalSpy changed(&scratch, &Theme::overrideServerUrlChanged);
        // The value arrives wrapped in double quotes and is stored without them. Setting the bare
        // address next therefore counts as no change, and the signal count stays at 1.
        scratch.setOverrideServerUrl(QStringLiteral("\"https://cloud.example\""));
        QCOMPARE(scratch.overrideServerUrl(), QStringLiteral("https://cloud.example"));
        QVERIFY(!scratch.multipleOverrideServers());
        QCOMPARE(changed.count(), 1);
        scratch.setOverrideServerUrl(QStringLiteral("https://cloud.example"));
        QCOMPARE(changed.count(), 1);
        // What decides is whether the list has entries, not whether the text is a JSON array: an
        // empty array is not "multiple", while an array with a single entry already is.
        scratch.setOverrideServerUrl(QStringLiteral("[]"));
        QVERIFY(!scratch.multipleOverrideServers());
        scratch.setOverrideServerUrl(QStringLiteral("[{\"name\":\"a\",\"url\":\"https://a\"}]"));
        QVERIFY(scratch.multipleOverrideServers());

        QSignalSpy vfs(&scratch, &Theme::vfsEnabledChanged);
        // Two equal calls must give one signal. The count of 1 also pins the starting value: had
        // the flag begun as true, neither call would have signalled. The same reasoning below
        // shows that the force flag starts as true.
        scratch.setVfsEnabled(true);
        scratch.setVfsEnabled(true);
        QCOMPARE(vfs.count(), 1);
        QSignalSpy force(&scratch, &Theme::forceOverrideServerUrlChanged);
        scratch.setForceOverrideServerUrl(false);
        scratch.setForceOverrideServerUrl(false);
        QCOMPARE(force.count(), 1);
    }

    void statusHeaderText_data()
    {
        // The numbers are the underlying values of SyncResult::Status, so reordering that enum or
        // inserting a value in the middle breaks these rows.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("undefined") << 0 << "Sync status is unknown";
        QTest::newRow("not yet started") << 1 << "Waiting to start syncing";
        QTest::newRow("prepare") << 2 << "Preparing to sync";
        QTest::newRow("running") << 3 << "Sync is running";
        QTest::newRow("abort") << 4 << "Stopping sync";
        QTest::newRow("success") << 5 << "Sync was successful";
        QTest::newRow("problem") << 6 << "Sync was successful but some files were ignored";
        QTest::newRow("error") << 7 << "Error occurred during sync";
        QTest::newRow("setup error") << 8 << "Error occurred during setup";
        QTest::newRow("paused") << 9 << "Sync is paused";
        // 10 and -1 lie just outside the named values on either side; both must give an empty text
        // rather than fall into a neighbouring case.
        QTest::newRow("out of range") << 10 << "";
        QTest::newRow("negative") << -1 << "";
    }
    void statusHeaderText()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QCOMPARE(theme->statusHeaderText(static_cast<SyncResult::Status>(status)), text);
    }

    void versionSwitchOutput()
    {
        // Splitting text that ends in a newline leaves an empty last element, hence six lines but
        // seven parts. The size check comes first because a failed QCOMPARE leaves the function,
        // which protects the indexing below.
        const auto lines = theme->versionSwitchOutput().split(QLatin1Char('\n'));
        // Six lines (the platform plug-in is known), each ended by a newline.
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines.last(), QString());
        QCOMPARE(lines[0], QStringLiteral("Tolvary version 33.0.7 (build 2)"));
        QVERIFY(lines[1].startsWith(QStringLiteral("Git revision ")));
        // qVersion() is the library loaded at run time and QT_VERSION_STR the one compiled
        // against; they may differ, so each is checked in its own place.
        QCOMPARE(lines[2],
            QStringLiteral("Using Qt %1, built against Qt %2")
                .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)));
        // Holds only when the test runs with the offscreen platform plug-in, as does the developer
        // text in aboutTexts().
        QCOMPARE(lines[3], QStringLiteral("Using Qt platform plugin 'offscreen'"));
        QVERIFY(lines[4].startsWith(QStringLiteral("Using '")));
        QVERIFY(lines[5].startsWith(QStringLiteral("Running on ")));
        QVERIFY(lines[5].endsWith(QStringLiteral(", ") + QSysInfo::currentCpuArchitecture()));
    }

    void aboutTexts()
    {
        const auto developer = theme->developerStringInfo();
        QVERIFY2(developer.startsWith(QStringLiteral("Tolvary Desktop Client Version 33.0.7 (")),
            qPrintable(developer));
        QVERIFY(developer.endsWith(QStringLiteral(" running on offscreen)")));
        // about() adds nothing to the developer text, while aboutInfo() only has to start with it
        // and then appends more lines.
        QCOMPARE(theme->about(), developer);
        QVERIFY(theme->aboutInfo().startsWith(developer));
        // Names the virtual-files mode the plug-in loader finds best.
        const auto vfsLine = QStringLiteral("<p><small>Using virtual files plugin: %1</small></p>")
                                 .arg(Vfs::modeToString(bestAvailableVfsMode()));
        QVERIFY2(theme->aboutInfo().contains(vfsLine), qPrintable(theme->aboutInfo()));
        // Without this, an empty mode name would let the check above pass on a line that names no
        // plug-in.
        QVERIFY(!Vfs::modeToString(bestAvailableVfsMode()).isEmpty());
        QVERIFY(theme->aboutInfo().contains(QSysInfo::kernelVersion()));
        QVERIFY(theme->aboutDetails().contains(QStringLiteral("<p>This release was supplied by ")));
        QVERIFY(theme->gitSHA1().startsWith(QStringLiteral("<p><small>Built from Git revision <a href=\"")));
        QVERIFY(theme->gitSHA1().contains(QStringLiteral(" using Qt ") + QString::fromLatin1(qVersion())));
    }

    void iconsComeFromTheResourcesInEverySize_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"state-ok", "state-sync", "state-error", "state-pause", "state-warning",
                 "state-offline", "user-status-online", "user-status-dnd", "user-status-away",
                 "user-status-busy", "user-status-invisible", "Tolvary-icon"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void iconsComeFromTheResourcesInEverySize()
    {
        QFETCH(QString, name);
        // Checks the resource itself first, so a missing SVG is reported as such and not as an
        // icon that failed to load.
        QVERIFY(
            QFile::exists(Theme::themePrefix + QStringLiteral("colored/") + name + QStringLiteral(".svg")));
        const auto icon = theme->themeIcon(name);
        QVERIFY(!icon.isNull());
        const QList<QSize> sizes{{16, 16}, {32, 32}, {64, 64}, {128, 128}, {256, 256}};
        // Compares the whole list, so a missing size, an extra one or a different order fails.
        QCOMPARE(icon.availableSizes(), sizes);
        // Drawn, not blank.
        QCOMPARE(inkColor(icon.pixmap(64).toImage()).alpha(), 255);
        QVERIFY(!icon.isMask());
    }

    void monoTrayIconsFollowThePanel()
    {
        QVERIFY(theme->monoIconsAvailable());
        // The flavour depends on two inputs: this switch and the darkness of the application
        // palette. Both are set before each lookup, and a new icon is fetched after each palette
        // change.
        theme->setSystrayUseMonoIcons(true);
        QApplication::setPalette(darkPalette());
        QCOMPARE(theme->systrayIconFlavor(true), QStringLiteral("white"));
        const auto onDark = theme->themeIcon(QStringLiteral("state-ok"), true);
        QVERIFY(onDark.isMask());
        // rgb() leaves out the alpha, so only the hue has to match; at 16 pixels even the most
        // opaque pixel of a thin shape may not be fully solid.
        QCOMPARE(inkColor(image16(onDark)).rgb(), QColor(Qt::white).rgb());

        QApplication::setPalette(lightPalette());
        QCOMPARE(theme->systrayIconFlavor(true), QStringLiteral("black"));
        QCOMPARE(inkColor(image16(theme->themeIcon(QStringLiteral("state-ok"), true))).rgb(),
            QColor(Qt::black).rgb());

        // With the switch off, the tray variant must match the ordinary icon pixel for pixel and
        // no longer be a mask. It also leaves the singleton in coloured mode for the tests that
        // follow.
        theme->setSystrayUseMonoIcons(false);
        const auto colored = theme->themeIcon(QStringLiteral("state-ok"), true);
        QVERIFY(!colored.isMask());
        QCOMPARE(image16(colored), image16(theme->themeIcon(QStringLiteral("state-ok"))));
        QCOMPARE(theme->systrayIconFlavor(false), QStringLiteral("colored"));
    }

    // Unlike the setters in overrideServerUrl(), this one does not filter out equal values: at
    // least the second call changes nothing, yet two signals are expected.
    void monoSwitchAlwaysSignals()
    {
        QSignalSpy changed(theme, &Theme::systrayUseMonoIconsChanged);
        theme->setSystrayUseMonoIcons(false);
        theme->setSystrayUseMonoIcons(false);
        QCOMPARE(changed.count(), 2);
    }

    void stateIcons_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("syncIcon");
        QTest::addColumn<QString>("folderIcon");
        QTest::newRow("undefined") << 0 << "state-warning"
                                   << "state-warning";
        QTest::newRow("not yet started") << 1 << "state-sync"
                                         << "state-sync";
        QTest::newRow("prepare") << 2 << "state-ok"
                                 << "state-ok";
        QTest::newRow("running") << 3 << "state-sync"
                                 << "state-sync";
        QTest::newRow("abort") << 4 << "state-pause"
                               << "state-pause";
        QTest::newRow("success") << 5 << "state-ok"
                                 << "state-ok";
        QTest::newRow("problem") << 6 << "state-warning"
                                 << "state-warning";
        QTest::newRow("error") << 7 << "state-error"
                               << "state-error";
        // The only row where the two icons differ: the sync icon shows an error, the folder icon
        // shows offline.
        QTest::newRow("setup error") << 8 << "state-error"
                                     << "state-offline";
        QTest::newRow("paused") << 9 << "state-pause"
                                << "state-pause";
        // 42 matches no named status and checks the fallback, which is the error icon for both.
        QTest::newRow("other") << 42 << "state-error"
                               << "state-error";
    }
    void stateIcons()
    {
        QFETCH(int, status);
        QFETCH(QString, syncIcon);
        QFETCH(QString, folderIcon);
        const auto s = static_cast<SyncResult::Status>(status);
        // Compares against themeIcon() by pixels. Two blank images would also be equal, but
        // iconsComeFromTheResourcesInEverySize() covers these same names and requires visible ink.
        QCOMPARE(image16(theme->syncStateIcon(s)), image16(theme->themeIcon(syncIcon)));
        QCOMPARE(image16(theme->folderStateIcon(s)), image16(theme->themeIcon(folderIcon)));
    }

    void imagePaths()
    {
        // A fixed size and -1 both lead to the scalable file in the colored folder; neither adds a
        // size to the name.
        QCOMPARE(theme->themeImagePath(QStringLiteral("state-offline"), 16, false),
            QStringLiteral(":/client/theme/colored/state-offline.svg"));
        QCOMPARE(theme->themeImagePath(QStringLiteral("state-ok"), -1, true),
            QStringLiteral(":/client/theme/colored/state-ok.svg"));
        const QList<QUrl> sources{theme->stateOnlineImageSource(), theme->stateOfflineImageSource(),
            theme->statusOnlineImageSource(), theme->statusDoNotDisturbImageSource(),
            theme->statusAwayImageSource(), theme->statusBusyImageSource(),
            theme->statusInvisibleImageSource(), theme->syncStatusOk(), theme->syncStatusError(),
            theme->syncStatusRunning(), theme->syncStatusPause(), theme->syncStatusWarning(),
            theme->folderOffline(), theme->offline(), theme->ok(), theme->error(), theme->sync(),
            theme->pause(), theme->warning()};
        for (const auto &url : sources) {
            QCOMPARE(url.scheme(), QStringLiteral("qrc"));
            // QFile knows resources by a leading colon, not by the qrc scheme. For example,
            // qrc:/client/theme/x.svg has the path /client/theme/x.svg and is looked up as
            // :/client/theme/x.svg.
            QVERIFY2(QFile::exists(QLatin1Char(':') + url.path()), qPrintable(url.toString()));
        }
        QCOMPARE(theme->statusAwayImageSource(),
            QUrl(QStringLiteral("qrc:/client/theme/colored/user-status-away.svg")));
    }

    void hidpiFileName()
    {
        QTemporaryDir dir;
        const QString plain = dir.path() + QStringLiteral("/logo.png");
        const QString dense = dir.path() + QStringLiteral("/logo@2x.png");
        QImage doubled(10, 10, QImage::Format_ARGB32);
        // The pixel ratio is what asks for the dense file; the 10 by 10 size plays no part in
        // these checks.
        doubled.setDevicePixelRatio(2);
        QCOMPARE(Theme::hidpiFileName(plain, &doubled), plain);
        // Opening for writing creates the file, and the temporary QFile closes it at the end of
        // the statement. An empty file will do, since only its existence matters.
        QFile(dense).open(QIODevice::WriteOnly);
        QCOMPARE(Theme::hidpiFileName(plain, &doubled), dense);
        QImage single(10, 10, QImage::Format_ARGB32);
        // The dense file exists by now, so only the pixel ratio of 1 can be the reason for the
        // plain name.
        QCOMPARE(Theme::hidpiFileName(plain, &single), plain);
        // A name without an extension has no place before a dot for the @2x part, and comes back
        // unchanged.
        QCOMPARE(Theme::hidpiFileName(dir.path() + QStringLiteral("/nodot"), &doubled),
            dir.path() + QStringLiteral("/nodot"));
        // The colour is the background, not the icon: black selects the white folder, and white
        // selects the black one.
        QCOMPARE(Theme::hidpiFileName(QStringLiteral("x.png"), QColor(Qt::black), &single),
            QStringLiteral(":/client/theme/white/x.png"));
        QCOMPARE(Theme::hidpiFileName(QStringLiteral("x.png"), QColor(Qt::white), &single),
            QStringLiteral(":/client/theme/black/x.png"));
    }

    void wizardImages()
    {
        // An invalid QVariant means that the theme supplies no medium of its own for this slot.
        QCOMPARE(theme->customMedia(Theme::hVSetupTop), QVariant());
        const auto logo = theme->wizardApplicationLogo();
        QVERIFY(!logo.isNull());
        QVERIFY(logo.width() <= 200 && logo.height() <= 100);
        const auto header = theme->wizardHeaderLogo();
        QVERIFY(!header.isNull());
        QVERIFY(header.width() <= 128 && header.height() <= 64);
        // Scales with the screen but never below 1. At 144 dpi the factor is 1.5 and the banner
        // 1125 by 117; at 72 dpi it stays at 750 by 78.
        const double factor = std::max(1.0, QGuiApplication::primaryScreen()->logicalDotsPerInch() / 96.0);
        QCOMPARE(theme->wizardHeaderBanner().size(), QSize(qRound(750 * factor), qRound(78 * factor)));
        QCOMPARE(theme->wizardHeaderTitleColor(), QColor(QStringLiteral("#035a85")));
        QCOMPARE(theme->wizardHeaderBackgroundColor(), QColor(QStringLiteral("#ffffff")));
        QCOMPARE(Theme::defaultColor(), QColor(QStringLiteral("#0082c9")));
    }

    void darkness_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<double>("darkness");
        QTest::addColumn<bool>("dark");
        QTest::newRow("white") << QColor(255, 255, 255) << 0.0 << false;
        QTest::newRow("black") << QColor(0, 0, 0) << 1.0 << true;
        // The two greys sit on either side of the limit: 1 - 128/255 is about 0.498 and counts as
        // light, 1 - 127/255 is about 0.502 and counts as dark.
        QTest::newRow("grey 128") << QColor(128, 128, 128) << 0.498 << false;
        QTest::newRow("grey 127") << QColor(127, 127, 127) << 0.502 << true;
    }
    void darkness()
    {
        QFETCH(QColor, color);
        QFETCH(double, darkness);
        QFETCH(bool, dark);
        // The expected values are rounded to three decimals, so the tolerance absorbs the rounding
        // yet still tells 0.498 from 0.502.
        QVERIFY(qAbs(Theme::getColorDarkness(color) - darkness) < 0.001);
        QCOMPARE(Theme::isDarkColor(color), dark);
    }

    void linkColors()
    {
        QApplication::setPalette(lightPalette());
        // The argument wins over the light application palette: a black background gives the fixed
        // light blue, a white one the palette's Link colour. Without an argument the application
        // palette supplies the background, which is why the last two calls differ.
        QCOMPARE(Theme::getBackgroundAwareLinkColor(QColor(Qt::black)), QColor(97, 147, 220));
        QCOMPARE(Theme::getBackgroundAwareLinkColor(QColor(Qt::white)), QColor(0, 0, 238));
        QCOMPARE(Theme::getBackgroundAwareLinkColor(), QColor(0, 0, 238));
        QApplication::setPalette(darkPalette());
        QCOMPARE(Theme::getBackgroundAwareLinkColor(), QColor(97, 147, 220));
    }

    void replaceLinkColorString_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("bare link") << "see <a href=\"x\">x</a>"
                                   << "see <a style='color:#6193dc;' href=\"x\">x</a>";
        // An existing colour is replaced in place, so the tag must not end up with a second style
        // attribute.
        QTest::newRow("existing colour") << "<a style='color:#ABCDEF;' href='y'>y</a>"
                                         << "<a style='color:#6193dc;' href='y'>y</a>";
        QTest::newRow("two links") << "<a href=1><a href=2>"
                                   << "<a style='color:#6193dc;' href=1><a style='color:#6193dc;' href=2>";
        // An anchor without href is not a link and must stay untouched, like any other tag.
        QTest::newRow("other markup") << "<b>bold</b> <a name=\"n\">"
                                      << "<b>bold</b> <a name=\"n\">";
    }
    void replaceLinkColorString()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        // Edits its first argument in place, so the input column itself is compared afterwards.
        // The colour (97, 147, 220) is #6193dc in the expected texts.
        Theme::replaceLinkColorString(in, QColor(97, 147, 220));
        QCOMPARE(in, out);
    }

    void colorAwareIcons()
    {
        const QString svg = Theme::themePrefix + QStringLiteral("colored/state-ok.svg");
        const auto light = Theme::createColorAwareIcon(svg, lightPalette());
        const auto dark = Theme::createColorAwareIcon(svg, darkPalette());
        const auto plain = light.pixmap(64, QIcon::Normal, QIcon::Off).toImage();
        const auto inverted = dark.pixmap(64, QIcon::Normal, QIcon::Off).toImage();
        QVERIFY(plain != inverted);
        auto reverted = inverted;
        // InvertRgb leaves alpha alone, so (10, 200, 30) becomes (245, 55, 225) and a second
        // inversion restores it. Getting the light image back proves that the dark one is its
        // exact inverse and not just a different picture.
        reverted.invertPixels(QImage::InvertRgb);
        QCOMPARE(reverted, plain);
        // The "on" pixmap is inverted exactly when the highlighted text is light.
        QCOMPARE(dark.pixmap(64, QIcon::Selected, QIcon::On).toImage(), inverted);
        QCOMPARE(light.pixmap(64, QIcon::Selected, QIcon::On).toImage(), plain);

        const auto pixmapOnDark = Theme::createColorAwarePixmap(svg, darkPalette()).toImage();
        const auto pixmapOnLight = Theme::createColorAwarePixmap(svg, lightPalette()).toImage();
        QVERIFY(!pixmapOnLight.isNull());
        QVERIFY(pixmapOnDark != pixmapOnLight);
    }

    void systemPalette()
    {
        QApplication::setPalette(darkPalette());
        const auto map = theme->systemPalette();
        // Together with the loop below, which looks up 20 distinct names, this fixes the exact set
        // of keys: none missing and none extra.
        QCOMPARE(map.size(), 20);
        QCOMPARE(map.value(QStringLiteral("window")).value<QColor>(), QColor(30, 30, 30));
        QCOMPARE(map.value(QStringLiteral("highlightedText")).value<QColor>(), QColor(240, 240, 240));
        for (const char *role : {"base", "alternateBase", "text", "toolTipBase", "toolTipText", "brightText",
                 "buttonText", "button", "highlightedText", "placeholderText", "windowText", "window", "dark",
                 "highlight", "light", "link", "midlight", "mid", "linkVisited", "shadow"})
            QVERIFY2(map.contains(QLatin1String(role)), role);
    }

    void darkModeFollowsThePalette()
    {
        // Set explicitly, and before the spy exists, so the test starts from light even when run
        // on its own and the spy counts only the switch to dark.
        QApplication::setPalette(lightPalette());
        QVERIFY(!theme->darkMode());
        QSignalSpy changed(theme, &Theme::darkModeChanged);
        QApplication::setPalette(darkPalette());
        QVERIFY(theme->darkMode());
        // No event loop runs after setPalette(), so the signal has to arrive during that call.
        // More than one is accepted, because a single palette change may be reported repeatedly.
        QVERIFY(changed.count() >= 1);
        QVERIFY(theme->property("darkMode").toBool());
    }
};

// Creates the QApplication that palettes and pixmaps need before any test runs. The moc include
// after it is required because a Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestTheme)
#include "testtheme.moc"
