// Entry point of the Tolvary program.
#include "theme.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstring>

namespace {

void printHelp(QTextStream &out)
{
    const auto *theme = HVC::Theme::instance();
    out << theme->appNameGUI() << " version " << theme->version() << "\n\n"
        << "Usage: " << theme->appName() << " [options]\n\n"
        << "  -h, --help     show this help\n"
        << "  -v, --version  show the version\n";
}

} // namespace

int main(int argc, char **argv)
{
    // The TLS library's version needs an application object.
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        QTextStream out(stdout);
        if (!std::strcmp(argv[i], "--version") || !std::strcmp(argv[i], "-v")) {
            out << HVC::Theme::instance()->versionSwitchOutput();
            return 0;
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            printHelp(out);
            return 0;
        }
    }
    QTextStream(stderr) << "Tolvary: nothing to do yet; try --help\n";
    return 0;
}
