#pragma once
// The zones (one player each), their commands, the polling of their status and the model the
// zone view shows. Everything here except the worker threads runs on the GUI thread.

#include "playlist/mPrompter.h"
#include "playlist/mPublicVariable.h"
#include "playlist/mSocket.h"
#include "playlist/threadUDPReceive.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
class TIniFile;
}

namespace vyr {

struct TZone {
    std::uint8_t SubnetID = 0;
    std::uint8_t DeviceID = 0;
    bool Checked = false;
    QString SongName;
    int SongNo = -1;
    QString Position = QStringLiteral("0");
    QString Duration = QStringLiteral("0");
    std::uint8_t Volume = 0; // slider units 0-79
    std::uint8_t PlayMode = 0;
    int ListNo = 0;
    bool Muted = false;
    std::uint8_t SavedVolume = 0;
};

// One row of the zone view: caption, the status text and the ID texts as sub-items.
struct TZoneRow {
    QString Name;
    QString StatusText; // "Play Status" column; empty until the first reply
    QString SubnetText;
    QString DeviceText;
    std::unique_ptr<TZone> Zone;
};

// The zones of "Zone.ini". An ID is the low byte of its decimal value (257 gives 1); a zone whose
// ID is not a decimal number is skipped with a message naming the zone and the value; the others
// load.
std::vector<TZoneRow> LoadZones(const platform::TIniFile& ini,
                                const std::shared_ptr<TPrompter>& prompter);
// The same from "Zone.ini" in the settings folder; a missing file gives no zones.
std::vector<TZoneRow> LoadZones(const QString& settingsDir,
                                const std::shared_ptr<TPrompter>& prompter);

// The "Play Status" text of a zone.
QString ZoneStatusText(const TZone& zone);

// Command contents (without the frame).
QByteArray CmdPrevSong();
QByteArray CmdNextSong();
QByteArray CmdPlay();
QByteArray CmdStop();
QByteArray CmdUpdateList();
QByteArray CmdStatusQuery();
QByteArray CmdPlayModeQuery();
// Nothing for numbers outside 0-999.
std::optional<QByteArray> CmdListSong(int listNo, int songNo);
// Nothing for a slider position outside 0-79.
std::optional<QByteArray> CmdVolume(int sliderPosition);
QByteArray CmdSetPlayMode(std::uint8_t mode);

// The zone query thread: polls every zone in turn, one a second, and pauses while UpdateWait
// is set.
class TQueryThread {
public:
    using TAddress = std::pair<std::uint8_t, std::uint8_t>;
    TQueryThread(TPlayerLink& link, TVyrShared& shared, std::vector<TAddress> zones,
                 std::chrono::milliseconds interval = std::chrono::milliseconds(1000));
    ~TQueryThread();
    void Start();
    void Stop();
    // One pass over the zones; false when it was asked to end.
    bool PollZones(std::stop_token stop);
    void QueryPlayMode(std::uint8_t SubnetID, std::uint8_t DeviceID);

private:
    TPlayerLink& fLink;
    TVyrShared& fShared;
    std::vector<TAddress> fZones;
    std::chrono::milliseconds fInterval;
    std::jthread fThread;
};

struct TZoneTiming {
    std::chrono::milliseconds pollInterval{1000}; // pause after each polled zone
    TProgressTiming progress;                     // update progress and its give-up
    std::chrono::milliseconds waitCheck{10};      // how often a waiting send looks at UpdateWait
};

class TZoneControl : public QObject {
public:
    TZoneControl(TPlayerLink& link, std::shared_ptr<TPrompter> prompter, TZoneTiming timing = {},
                 QObject* parent = nullptr);
    ~TZoneControl() override; // ends the threads before anything they use goes

    // The rows; set once at start, before StartThreads.
    void SetZones(std::vector<TZoneRow> rows);
    const std::vector<TZoneRow>& Zones() const { return fRows; }
    TZone& ZoneAt(int row) { return *fRows.at(static_cast<std::size_t>(row)).Zone; }
    // Mirrors a row's check box; true when the state changed.
    bool SetZoneChecked(int row, bool checked);
    int CheckedCount() const;
    // The zone actions are enabled only while at least one zone is checked.
    bool AnyZoneChecked() const { return CheckedCount() > 0; }

    // The zone view's change handler: mirrors the row's check box into its zone. A change of the
    // check box sets CheckToggled, any other change clears it. Ignored for a row without a zone.
    void ZoneRowChanged(int row, bool checkBox);
    bool CheckToggled() const { return fCheckToggled; }

    // What a click on the selected zone row asks the play-list and song views to select: the list
    // with the zone's list number, then its song by number, else by name.
    struct TZoneSelection {
        int listNo = 0;
        int songNo = -1;  // -1: select by name
        QString songName; // empty: no song
    };
    // Nothing when the click only toggled a check box (which it consumes), when no row is
    // selected, or when the zone has not reported a list yet.
    std::optional<TZoneSelection> ZoneRowClicked(int selectedRow);

    // The play lists on the server changed since the players last re-read them.
    bool ListsChanged() const { return fListsChanged; }
    void SetListsChanged(bool changed) { fListsChanged = changed; }
    // While the lists on the server are being changed (an upload batch, a list made, renamed or
    // deleted, songs deleted or moved) the players must not re-read them: they would read a song
    // cut short and list numbers that the window learns only when the change is over. Held, no
    // UPDATELIST leaves and ListsChanged stays set, so the first action after sends it.
    void HoldListUpdates(bool hold) { fHoldListUpdates = hold; }
    bool ListUpdatesHeld() const { return fHoldListUpdates; }

    // Zone actions. Previous, next, play and play-selected first let the players re-read their
    // play lists when these changed.
    void PrevSong();
    void NextSong();
    // Play runs the selected song instead (list and song number) when the window has one.
    void Play(std::optional<std::pair<int, int>> selectedSong = std::nullopt);
    void Stop();
    // False (nothing sent) for numbers outside 0-999.
    bool PlaySelectedSong(int listNo, int songNo);
    void UpdateZonePlayLists();
    void SetVolume(int sliderPosition);
    void Mute();
    void SetPlayMode(int tag);

    // One frame to every checked zone; with Wait, also to every unchecked zone, waiting after each
    // of those until its player has re-read its lists (or the wait gives up). Frames that follow a
    // wait leave in order when it ends; the GUI stays responsive meanwhile.
    void SendToZones(const QByteArray& content, std::uint16_t opCode, bool longFrame, bool wait);
    bool Waiting() const { return fWaiting; }
    bool SendsPending() const { return fWaiting || !fPending.empty(); }

    // Starts (again) the receive, progress and query threads / ends them and waits for them.
    void StartThreads();
    void StopThreads();

    TVyrShared& Shared() { return fShared; }

    // A reply of the zone with this address (GUI thread).
    void ApplyReply(std::uint8_t subnet, std::uint8_t device, const TReply& reply);
    // The zone updates, each acting on the first row with that address (GUI thread). All but
    // SetZoneListNo rebuild the row's status text.
    void ShowZoneTimes(std::uint8_t subnet, std::uint8_t device, int duration, int position);
    void ShowZoneVolume(std::uint8_t subnet, std::uint8_t device, std::uint8_t volume);
    void ShowZonePlayMode(std::uint8_t subnet, std::uint8_t device, std::uint8_t mode);
    // An empty name keeps the song name, -1 keeps the song number.
    void ShowZoneSong(std::uint8_t subnet, std::uint8_t device, const QString& name, int songNo);
    void SetZoneListNo(std::uint8_t subnet, std::uint8_t device, int listNo);

    // Notifications on the GUI thread.
    std::function<void(int row)> OnZoneChanged;         // status text changed: repaint the row
    std::function<void()> OnUpdateBegin;                // show the update progress window
    std::function<void(int position)> OnUpdatePosition; // its bar, 0-100
    std::function<void()> OnUpdateEnd;                  // hide it again
    // Shows "Updated!" above the progress window and returns once it is closed; unset: the
    // prompter's box.
    std::function<void()> OnUpdated;

private:
    struct TPending {
        QByteArray content;
        std::uint16_t opCode;
        bool longFrame;
        std::uint8_t subnet, device;
        bool wait;
    };
    int FindRow(std::uint8_t subnet, std::uint8_t device) const;
    void RowChanged(int row);
    void Pump();
    void UpdateFinished(bool updated);

    TPlayerLink& fLink;
    std::shared_ptr<TPrompter> fPrompter;
    TZoneTiming fTiming;
    TVyrShared fShared;
    std::vector<TZoneRow> fRows;
    bool fListsChanged = false;
    bool fHoldListUpdates = false;
    bool fCheckToggled = false;
    std::deque<TPending> fPending;
    bool fWaiting = false;
    QTimer fWaitTimer;
    std::unique_ptr<TthreadRecLigth> fReceiveThread;
    std::unique_ptr<TProgressThread> fProgressThread;
    std::unique_ptr<TQueryThread> fQueryThread;
};

} // namespace vyr
