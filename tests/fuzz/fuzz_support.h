#pragma once
// Small helpers shared by the fuzz targets.

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

// Ends the run as a crash that the fuzzer records, with the reason on stderr.
inline void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// A private temporary folder for files of the runs. Saves sync their files to the disk: on a
// memory file system, where that costs nothing, the targets run many times faster.
inline QString ScratchTemplate() {
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString base =
        shm.isDir() && shm.isWritable() ? shm.absoluteFilePath() : QDir::tempPath();
    return base + QStringLiteral("/ostrel-fuzz-XXXXXX");
}

} // namespace fuzzsupport
