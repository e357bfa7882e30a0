// Quorvel: a small keeper of web site bookmarks.
#include "app/Application.h"

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    return app.Run();
}
