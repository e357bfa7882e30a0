// main() for the widget tests: one headless QApplication for the whole run.
#include "tests/support/LeakCheck.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's settings of the build's own, never those of whoever runs the tests.
    qputenv("XDG_CONFIG_HOME", QUORVEL_TEST_CONFIG_HOME);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    PlantLeakWhenAsked();
    // Before the application object ends: its end unloads the graphics stack.
    KeepLoadedObjectsForTheLeakCheck();
    return result;
}
