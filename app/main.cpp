#include "CZQ640DebugToolApp.h"

int main(int argc, char **argv)
{
    CZQ640DebugToolApp app(argc, argv);
    return app.InitInstance();
}
