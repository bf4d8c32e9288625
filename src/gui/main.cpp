// Entry point of the Tolvary program.
#include "version.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstring>

namespace {

void printHelp(QTextStream &out)
{
    out << "Tolvary version " << TOLVARY_VERSION_STRING << "\n\n"
        << "Usage: Tolvary [options]\n\n"
        << "  -h, --help     show this help\n"
        << "  -v, --version  show the version\n";
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        QTextStream out(stdout);
        if (!std::strcmp(argv[i], "--version") || !std::strcmp(argv[i], "-v")) {
            out << "Tolvary version " << TOLVARY_VERSION_STRING << "\n";
            return 0;
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            printHelp(out);
            return 0;
        }
    }
    QCoreApplication app(argc, argv);
    QTextStream(stderr) << "Tolvary: nothing to do yet; try --help\n";
    return 0;
}
