#include "server/policy/uquota.h"

#include "server/policy/upolicy.h"

#include <QFileInfo>

THomeSizes::THomeSizes(int64_t recountAfterMs, QObject* owner)
    : QObject(owner), frecountAfterMs(recountAfterMs) {
    fpool.setMaxThreadCount(MaxCounting);
}

THomeSizes::~THomeSizes() {
    // The counts report to this object; whatever they posted is dropped with it.
    fpool.waitForDone();
}

bool THomeSizes::Holds(const QString& home, const QString& path) {
    return !home.isEmpty() && path.startsWith(home);
}

THomeSizes::THome& THomeSizes::Home(const QString& home) {
    auto it = fhomes.find(home);
    if (it == fhomes.end()) {
        if (fhomes.size() >= MaxHomes) {
            // SECURITY: the table stays bounded; a forgotten home is counted again when needed.
            auto oldest = fhomes.end();
            for (auto i = fhomes.begin(); i != fhomes.end(); ++i)
                if (!i->second.counting && i->second.waiting.empty() &&
                    (oldest == fhomes.end() || i->second.lastUse < oldest->second.lastUse))
                    oldest = i;
            if (oldest != fhomes.end()) fhomes.erase(oldest);
        }
        it = fhomes.emplace(home, THome{}).first;
    }
    it->second.lastUse = ++fuses;
    return it->second;
}

void THomeSizes::StartCount(const QString& home, THome& h) {
    if (h.counting) {
        h.again = true; // the running count may have passed the change already
        return;
    }
    h.counting = true;
    h.again = false;
    h.duringCount = 0;
    fpool.start([this, home] {
        const int64_t used = upolicy::HomeUsedBytes(home);
        // The destructor waits for this task, so the object is there to post to; a result still
        // posted when it goes is dropped with it.
        QMetaObject::invokeMethod(
            this, [this, home, used] { Counted(home, used); }, Qt::QueuedConnection);
    });
}

void THomeSizes::Counted(const QString& home, int64_t used) {
    auto it = fhomes.find(home);
    if (it == fhomes.end()) return;
    THome& h = it->second;
    // A change made while the count walked the folder may or may not be in its figure: it is
    // added, so that the figure errs towards more space used, never less.
    h.used = std::max<int64_t>(0, used + h.duringCount);
    h.known = true;
    h.counting = false;
    h.duringCount = 0;
    h.age.start();
    std::vector<std::function<void()>> ready;
    ready.swap(h.waiting);
    if (h.again) StartCount(home, h);
    for (auto& f : ready) f();
}

bool THomeSizes::WhenKnown(const QString& home, std::function<void()> ready) {
    THome& h = Home(home);
    if (h.known) return true;
    h.waiting.push_back(std::move(ready));
    StartCount(home, h);
    return false;
}

int64_t THomeSizes::Used(const QString& home) {
    THome& h = Home(home);
    if (!h.known) {
        // A home nobody waited for (a quota set while its member was logged in): counted here,
        // once; from then on its figure is kept.
        h.used = upolicy::HomeUsedBytes(home);
        h.known = true;
        h.age.start();
        return h.used;
    }
    if (!h.counting && h.age.elapsed() >= frecountAfterMs) StartCount(home, h);
    return h.used;
}

void THomeSizes::Adjust(THome& h, int64_t delta) {
    if (h.known) h.used = std::max<int64_t>(0, h.used + delta);
    if (h.counting) h.duringCount += delta;
}

void THomeSizes::Changed(const QString& path, int64_t delta) {
    if (delta == 0) return;
    for (auto& [home, h] : fhomes)
        if (Holds(home, path)) Adjust(h, delta);
}

void THomeSizes::Moved(const QString& from, const QString& to) {
    std::optional<bool> folder; // read once, when a home needs it
    for (auto& [home, h] : fhomes) {
        const bool wasIn = Holds(home, from);
        const bool isIn = Holds(home, to);
        if (wasIn == isIn) continue;
        if (!folder) folder = QFileInfo(to).isDir() && !QFileInfo(to).isSymLink();
        if (!*folder) {
            const int64_t size = upolicy::FileBytes(to);
            Adjust(h, isIn ? size : -size);
        } else if (h.known || h.counting) {
            StartCount(home, h);
        }
    }
}
