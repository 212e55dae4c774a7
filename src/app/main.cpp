#include "dataanalyzerui.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    DataAnalyzerUI window;
    window.show();
    return app.exec();
}
