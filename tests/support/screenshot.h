#pragma once
// Saves a picture of a window or control into the build's test output folder, so that a person
// can look at what the tests drove. The folder is never committed.

#include <QDir>
#include <QString>
#include <QWidget>

namespace testsupport {

// Folder for one test program's pictures: <build>/test-output/screenshots/<group>.
inline QString ScreenshotFolder(const QString& group) {
    QString dir = QStringLiteral(OSTREL_TEST_OUTPUT_DIR) + QStringLiteral("/screenshots/") + group;
    QDir().mkpath(dir);
    return dir;
}

// Grabs the widget as it is painted now and writes <folder>/<name>.png. Returns the file's path,
// or an empty text when the picture could not be written.
inline QString SaveScreenshot(QWidget* widget, const QString& group, const QString& name) {
    if (widget == nullptr) return {};
    if (!widget->isVisible()) widget->show();
    widget->ensurePolished();
    QString path = ScreenshotFolder(group) + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget->grab().save(path, "PNG") ? path : QString();
}

} // namespace testsupport
