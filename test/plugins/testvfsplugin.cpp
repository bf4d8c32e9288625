// A virtual-files plug-in for the loader's tests. One source built once per variant: a usable
// plug-in, and one for each way a plug-in can be unusable (see test/extra/vfsplugins.cmake).
#include "vfs.h"

#include <QObject>

using namespace HVC;

namespace {

// The usable implementation: the "off" behaviour under the suffix mode's name.
class TestVfs : public VfsOff
{
    Q_OBJECT

public:
    explicit TestVfs(QObject *parent)
        : VfsOff(parent)
    {
    }
    Mode mode() const override { return Vfs::WithSuffix; }
    QString fileSuffix() const override { return QStringLiteral(".testvfs"); }
};

} // namespace

#if defined(TESTVFS_UNLOADABLE)
// Data the dynamic linker must find when the library loads, and will not.
extern "C" int tolvary_testvfs_missing_symbol;
int tolvaryTestVfsForcedUse = tolvary_testvfs_missing_symbol;
#endif

#if defined(TESTVFS_NOFACTORY)
// Right metadata, but the root object is no factory.
class TestVfsPlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.halvane.PluginFactory" FILE "testvfs-good.json")
};
#elif defined(TESTVFS_NOTAVFS)
// A factory whose products are not Vfs objects.
class TestVfsPlugin : public QObject, public DefaultPluginFactory<QObject>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.halvane.PluginFactory" FILE "testvfs-good.json")
    Q_INTERFACES(HVC::PluginFactory)
};
#else
class TestVfsPlugin : public QObject, public DefaultPluginFactory<TestVfs>
{
    Q_OBJECT
#if defined(TESTVFS_WRONGIID)
    Q_PLUGIN_METADATA(IID "org.example.OtherFactory" FILE "testvfs-good.json")
#elif defined(TESTVFS_WRONGVERSION)
    Q_PLUGIN_METADATA(IID "org.halvane.PluginFactory" FILE "testvfs-wrongversion.json")
#elif defined(TESTVFS_WRONGTYPE)
    Q_PLUGIN_METADATA(IID "org.halvane.PluginFactory" FILE "testvfs-wrongtype.json")
#else
    Q_PLUGIN_METADATA(IID "org.halvane.PluginFactory" FILE "testvfs-good.json")
#endif
    Q_INTERFACES(HVC::PluginFactory)
};
#endif

#include "testvfsplugin.moc"
