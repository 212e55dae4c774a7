#include "dataanalyzerui.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // Answered before any window system is needed, so they work on any terminal.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("data-analyzer %s\n", DA_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: data-analyzer [Qt options]\n"
                        "  The window for recorded *.dat files, live reception from a serial port and the\n"
                        "  10 Hz NMEA GPS simulator. datatool does the same work on the command line.\n"
                        "  --version  print the version and exit\n"
                        "  --help     print this text and exit\n");
            return 0;
        }
    }
    QApplication app(argc, argv);
    DataAnalyzerUI window;
    window.show();
    return app.exec();
}
