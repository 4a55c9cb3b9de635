#pragma once
// The space the files below each member's home folder take, for the quota test before an
// upload. Counting a large home reads every folder of it, which must never happen on the loop
// that serves every session: a home is counted on a thread of its own, then its figure is kept
// up to date as uploads, deletes and renames change it, and it is counted again (off the loop
// too) once it has grown old, so that changes made outside the server are taken in.
//
// Every function runs on the event loop's thread; the counts report back to it.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class THomeSizes : public QObject {
public:
    // recountAfterMs: age after which a figure in use is counted again.
    explicit THomeSizes(int64_t recountAfterMs = 60000, QObject* owner = nullptr);
    ~THomeSizes() override; // waits for the counts that still run

    // Calls ready on the loop once the size of home (a folder ending in "/") is known, and
    // returns false; returns true (and never calls ready) when it is known now.
    bool WhenKnown(const QString& home, std::function<void()> ready);
    // The bytes of the files below home; a figure grown old is counted again meanwhile. Counts
    // on this thread (and keeps the figure) only when home was never counted.
    int64_t Used(const QString& home);
    // The file at path grew (or shrank) by delta bytes: every home holding it follows.
    void Changed(const QString& path, int64_t delta);
    // What lay at from lies at to now: a home holding one but not the other follows by the size
    // of a file, and counts again for a folder.
    void Moved(const QString& from, const QString& to);

    // Homes kept at most (the least recently used unbusy one is forgotten first), and counts
    // running at once.
    static constexpr size_t MaxHomes = 1024;
    static constexpr int MaxCounting = 2;

private:
    struct THome {
        int64_t used = 0;
        bool known = false;
        bool counting = false;
        bool again = false;      // something changed in a way only a new count tells
        int64_t duringCount = 0; // changes made while the running count walks the folder
        QElapsedTimer age;       // since the figure was counted
        uint64_t lastUse = 0;    // for forgetting the least recently used
        std::vector<std::function<void()>> waiting;
    };
    THome& Home(const QString& home);
    void StartCount(const QString& home, THome& h);
    void Counted(const QString& home, int64_t used);
    void Adjust(THome& h, int64_t delta);
    static bool Holds(const QString& home, const QString& path);

    int64_t frecountAfterMs;
    uint64_t fuses = 0;
    std::map<QString, THome> fhomes;
    QThreadPool fpool;
};
