// The window tests run inside one application object that lives for the whole program.

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The offscreen platform's one screen is larger than the smallest one VYR's main window must fit
// (800x600, maximised). The tests get that screen as the primary one, with a 1024x768 screen to
// its right, so that a window can be maximised on either.
bool UseTestScreens(const QString& folder) {
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen") return true;
    const QString path = folder + QStringLiteral("/screens.json");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // The platform orders its screens by name and makes the first the primary one.
    f.write(R"({"screens": [
        {"name": "small", "x": 0, "y": 0, "width": 800, "height": 600,
         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "wide", "x": 800, "y": 0, "width": 1024, "height": 768,
         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    f.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Settings files that the windows might write land in a folder of this run's own, where the
    // tests look for them, and never in the user's own.
    QTemporaryDir config;
    QTemporaryDir screens;
    if (!config.isValid() || !screens.isValid() || !UseTestScreens(screens.path())) return 2;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
