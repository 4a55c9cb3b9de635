/*
 * Keeps the players' zone table, turns user actions into commands for the checked zones, polls
 * every zone from a background thread and applies the replies on the GUI thread. LoadZones fills
 * the rows from "Zone.ini". SendToZones queues one entry per zone, and Pump sends them in order,
 * stopping at an entry that must wait for a play-list update until UpdateWait and UpdateShown
 * clear. TVyrShared carries the polled zone and the update flags between TZoneControl,
 * TQueryThread and the receive and progress threads, with ZoneLock taken before the link's send
 * lock.
 */
#include "playlist/mZone.h"

#include "platform/inifile.h"

#include <QDir>
#include <QMetaObject>
#include <QPointer>
#include <cmath>
#include <condition_variable>
#include <limits>

namespace vyr {

namespace {

const QString ZoneIni = QStringLiteral("Zone.ini");

// Every text command ends in a carriage return.
QByteArray Text(const char* body) {
    QByteArray c;
    c.append(body);
    c.append('\r');
    return c;
}

// E.g. SourceCommand("PLAY") gives "*S", then SourceDigit, then "PLAY" and the carriage return.
QByteArray SourceCommand(const char* body) {
    return QByteArray("*S") + SourceDigit + Text(body);
}

// Zero-padded to three digits, e.g. 7 gives "007"; n must lie from 0 to 999, which CmdListSong
// checks.
QByteArray ThreeDigits(int n) {
    return QByteArray() + DigitChars[n / 100] + DigitChars[n / 10 % 10] + DigitChars[n % 10];
}

// The low byte of a decimal integer (an optional sign, then digits; 257 gives 1). Nothing for a
// text that is no decimal number or does not fit a 32-bit integer, so a typo never addresses
// some other player.
std::optional<std::uint8_t> ParseZoneId(const QString& text) {
    qsizetype i = 0;
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative || text.startsWith(QLatin1Char('+'))) i = 1;
    // An empty text or a bare sign is refused.
    if (i >= text.size()) return std::nullopt;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9')) return std::nullopt;
        v = v * 10 + (ch.unicode() - u'0');
        // Stopping once past 2^31 keeps the 64-bit value from overflowing; exactly 2^31 is still
        // allowed so that "-2147483648" parses.
        if (v > std::int64_t{1} << 31) return std::nullopt;
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    // A negative value wraps through the unsigned cast, e.g. "-1" gives 255.
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) & 0xFF);
}

// The predicate never holds, so only a timeout or a stop request ends the wait; true when no stop
// was requested.
bool SleepFor(std::stop_token& stop, std::chrono::milliseconds d) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
}

} // namespace

std::vector<TZoneRow> LoadZones(const platform::TIniFile& ini,
                                const std::shared_ptr<TPrompter>& prompter) {
    std::vector<TZoneRow> rows;
    // The number of Zone sections to read; 0 or a missing key gives no rows.
    const int total =
        ini.ReadInteger(QStringLiteral("TotalZones"), QStringLiteral("TotalZones"), 0);
    for (int i = 1; i <= total; ++i) {
        const QString section = QStringLiteral("Zone%1").arg(i);
        const QString name = ini.ReadString(section, QStringLiteral("ZoneName"), QString());
        // The first section without a name ends the table, and later sections are not read.
        if (name.isEmpty()) break;
        const QString subnetText =
            ini.ReadString(section, QStringLiteral("SubnetIDOfSonavel"), QString());
        const QString deviceText =
            ini.ReadString(section, QStringLiteral("DeviceIDOfSonavel"), QString());
        const auto subnet = ParseZoneId(subnetText);
        const auto device = ParseZoneId(deviceText);
        // A zone with an unreadable ID is reported and skipped, and reading goes on with the next
        // section.
        if (!subnet || !device) {
            const bool badSubnet = !subnet;
            ShowMessage(prompter, TMessageKind::Error,
                        QStringLiteral("Zone \"%1\" is skipped: its %2 \"%3\" is not a decimal "
                                       "number.")
                            .arg(name,
                                 badSubnet ? QStringLiteral("SubnetIDOfSonavel")
                                           : QStringLiteral("DeviceIDOfSonavel"),
                                 badSubnet ? subnetText : deviceText));
            continue;
        }
        TZoneRow row;
        row.Name = name;
        row.SubnetText = subnetText;
        row.DeviceText = deviceText;
        row.Zone = std::make_unique<TZone>();
        row.Zone->SubnetID = *subnet;
        row.Zone->DeviceID = *device;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<TZoneRow> LoadZones(const QString& settingsDir,
                                const std::shared_ptr<TPrompter>& prompter) {
    const platform::TIniFile ini(QDir(settingsDir).filePath(ZoneIni));
    return LoadZones(ini, prompter);
}

QString ZoneStatusText(const TZone& zone) {
    QString s;
    if (!zone.SongName.isEmpty()) s += QStringLiteral("Song Name: ") + zone.SongName + ".  ";
    // A duration of "0" leaves the times out.
    if (zone.Duration != QStringLiteral("0"))
        s += QStringLiteral("Times: ") + zone.Position + " / " + zone.Duration + ".  ";
    // Halves round to the even neighbour (the default rounding mode).
    const int percent = static_cast<int>(std::nearbyint(zone.Volume / 79.0 * 100.0));
    // Volume runs from 0 to 79, e.g. 40 gives 40 / 79 × 100 = 50.6, shown as 51%.
    s += QStringLiteral("Volume: ") + QString::number(percent) + "%" + ".  ";
    if (zone.PlayMode >= 1 && zone.PlayMode <= 4)
        s += QStringLiteral("Play Mode: ") + PlayModeName(zone.PlayMode);
    return s;
}

QByteArray CmdPrevSong() {
    return SourceCommand("PREV");
}
QByteArray CmdNextSong() {
    return SourceCommand("NEXT");
}
QByteArray CmdPlay() {
    return SourceCommand("PLAY");
}
QByteArray CmdStop() {
    return SourceCommand("STOP");
}
QByteArray CmdUpdateList() {
    return SourceCommand("UPDATELIST");
}
QByteArray CmdStatusQuery() {
    return QByteArray("*Z") + ZoneDigit + Text("STATUS?");
}
QByteArray CmdPlayModeQuery() {
    return QByteArray("*Z") + SourceDigit + Text("PLAYMODE?");
}

std::optional<QByteArray> CmdListSong(int listNo, int songNo) {
    // Both numbers must fit three digits, e.g. list 3 and song 12 give "LIST003,SONG012".
    if (listNo < 0 || listNo > 999 || songNo < 0 || songNo > 999) return std::nullopt;
    return QByteArray("*S") + SourceDigit + "LIST" + ThreeDigits(listNo) + ",SONG" +
           ThreeDigits(songNo) + '\r';
}

std::optional<QByteArray> CmdVolume(int sliderPosition) {
    if (sliderPosition < 0 || sliderPosition > 79) return std::nullopt;
    // The slider is inverted: position 0 sends "VOL79" and position 79 sends "VOL00".
    const int v = 79 - sliderPosition;
    return QByteArray("*Z") + ZoneDigit + "VOL" + DigitChars[v / 10] + DigitChars[v % 10] + '\r';
}

QByteArray CmdSetPlayMode(std::uint8_t mode) {
    // Four content bytes: 0x02 first, the mode second, and the last two stay zero.
    QByteArray c(4, '\0');
    c[0] = 0x02;
    c[1] = static_cast<char>(mode);
    return c;
}

// ---------------------------------------------------------------------------------------------

TQueryThread::TQueryThread(TPlayerLink& link, TVyrShared& shared, std::vector<TAddress> zones,
                           std::chrono::milliseconds interval)
    : fLink(link), fShared(shared), fZones(std::move(zones)), fInterval(interval) {}

TQueryThread::~TQueryThread() {
    Stop();
}

void TQueryThread::Start() {
    // A second Start does nothing while the thread exists.
    if (fThread.joinable()) return;
    fThread = std::jthread([this](std::stop_token stop) {
        try {
            while (!stop.stop_requested()) {
                // While UpdateWait is set no zone is polled and the loop only sleeps 1 ms between
                // checks; a false from PollZones means a stop was requested.
                if (!fShared.UpdateWait && !PollZones(stop)) return;
                if (!SleepFor(stop, std::chrono::milliseconds(1))) return;
            }
        } catch (const std::exception& e) {
            // The zones are no longer polled: a person looking at stale states is told why.
            qWarning("vyr: polling the zones stopped: %s", e.what());
        } catch (...) {
            qWarning("vyr: polling the zones stopped");
        }
    });
}

void TQueryThread::Stop() {
    // request_stop wakes SleepFor, so the join does not wait out a full poll interval.
    if (!fThread.joinable()) return;
    fThread.request_stop();
    fThread.join();
}

bool TQueryThread::PollZones(std::stop_token stop) {
    const QByteArray status = CmdStatusQuery();
    // Every zone is polled, checked or not, one fInterval apart.
    for (const auto& [subnet, device] : fZones) {
        if (fShared.UpdateWait) return true;
        {
            std::lock_guard lock(fShared.ZoneLock);
            // Looked at again under the lock: a waiting sender may just have taken the zone.
            if (fShared.UpdateWait) return true;
            // Setting the polled zone and sending both queries under ZoneLock keeps a waiting
            // sender from switching the zone between them; the send lock is taken inside, after
            // ZoneLock.
            fShared.PolledSubnetID = subnet;
            fShared.PolledDeviceID = device;
            fLink.pblSendBUF(status, OpTextCommand, subnet, device, false);
            QueryPlayMode(subnet, device);
        }
        // The interval is slept outside the lock, so a waiting sender can take the zone meanwhile.
        if (!SleepFor(stop, fInterval)) return false;
    }
    return true;
}

void TQueryThread::QueryPlayMode(std::uint8_t SubnetID, std::uint8_t DeviceID) {
    fLink.pblSendBUF(CmdPlayModeQuery(), OpTextCommand, SubnetID, DeviceID, false);
}

// ---------------------------------------------------------------------------------------------

TZoneControl::TZoneControl(TPlayerLink& link, std::shared_ptr<TPrompter> prompter,
                           TZoneTiming timing, QObject* parent)
    : QObject(parent), fLink(link), fPrompter(std::move(prompter)), fTiming(timing) {
    // The timer calls Pump again while a queued entry waits for an update to end; it runs only
    // while fWaiting is set.
    fWaitTimer.setInterval(static_cast<int>(fTiming.waitCheck.count()));
    QObject::connect(&fWaitTimer, &QTimer::timeout, this, [this] { Pump(); });
}

TZoneControl::~TZoneControl() {
    StopThreads();
}

void TZoneControl::SetZones(std::vector<TZoneRow> rows) {
    fRows = std::move(rows);
}

bool TZoneControl::SetZoneChecked(int row, bool checked) {
    if (row < 0 || row >= static_cast<int>(fRows.size()) || !fRows[row].Zone) return false;
    TZone& z = *fRows[row].Zone;
    if (z.Checked == checked) return false;
    z.Checked = checked;
    return true;
}

int TZoneControl::CheckedCount() const {
    int n = 0;
    for (const auto& r : fRows)
        if (r.Zone && r.Zone->Checked) ++n;
    return n;
}

void TZoneControl::ZoneRowChanged(int row, bool checkBox) {
    if (row < 0 || row >= static_cast<int>(fRows.size()) || !fRows[row].Zone) return;
    // Records whether the check box really changed, so that the click which follows a toggle is
    // not taken as a selection.
    fCheckToggled = SetZoneChecked(row, checkBox);
}

std::optional<TZoneControl::TZoneSelection> TZoneControl::ZoneRowClicked(int selectedRow) {
    // The click that belongs to a check-box toggle is consumed once.
    if (fCheckToggled) {
        fCheckToggled = false;
        return std::nullopt;
    }
    if (selectedRow < 0 || selectedRow >= static_cast<int>(fRows.size()) ||
        !fRows[selectedRow].Zone)
        return std::nullopt;
    const TZone& z = *fRows[selectedRow].Zone;
    // A zone that has reported no list number offers nothing to select.
    if (z.ListNo == 0) return std::nullopt;
    TZoneSelection sel;
    sel.listNo = z.ListNo;
    // The song number is preferred; the song name is used only when no number is known (-1).
    if (z.SongNo != -1)
        sel.songNo = z.SongNo;
    else
        sel.songName = z.SongName;
    return sel;
}

void TZoneControl::PrevSong() {
    // A list refresh that was held back earlier is queued ahead of the command.
    if (fListsChanged) UpdateZonePlayLists();
    SendToZones(CmdPrevSong(), OpTextCommand, false, false);
}

void TZoneControl::NextSong() {
    if (fListsChanged) UpdateZonePlayLists();
    SendToZones(CmdNextSong(), OpTextCommand, false, false);
}

void TZoneControl::Play(std::optional<std::pair<int, int>> selectedSong) {
    if (fListsChanged) UpdateZonePlayLists();
    if (selectedSong)
        PlaySelectedSong(selectedSong->first, selectedSong->second);
    else
        SendToZones(CmdPlay(), OpTextCommand, false, false);
}

void TZoneControl::Stop() {
    // Stop does not first send a held-back list refresh.
    SendToZones(CmdStop(), OpTextCommand, false, false);
}

bool TZoneControl::PlaySelectedSong(int listNo, int songNo) {
    const auto cmd = CmdListSong(listNo, songNo);
    if (!cmd) return false;
    if (fListsChanged) UpdateZonePlayLists();
    SendToZones(*cmd, OpTextCommand, false, false);
    return true;
}

void TZoneControl::UpdateZonePlayLists() {
    // While updates are held, only the need for one is remembered; the next Prev, Next or Play
    // sends it.
    if (fHoldListUpdates) {
        fListsChanged = true;
        return;
    }
    try {
        // Checked zones get the refresh without waiting; unchecked zones get it as waiting
        // entries, each sent only after the previous update has ended.
        SendToZones(CmdUpdateList(), OpTextCommand, false, true);
    } catch (const std::exception& e) {
        // The command that asked for the refresh still goes out; the players keep their lists.
        qWarning("vyr: the zones were not told to refresh their play lists: %s", e.what());
    } catch (...) {
        qWarning("vyr: the zones were not told to refresh their play lists");
    }
    // Cleared even when the refresh failed, so it is not retried.
    fListsChanged = false;
}

void TZoneControl::SetVolume(int sliderPosition) {
    const auto cmd = CmdVolume(sliderPosition);
    if (cmd) SendToZones(*cmd, OpTextCommand, false, false);
}

void TZoneControl::Mute() {
    for (auto& row : fRows) {
        if (!row.Zone || !row.Zone->Checked) continue;
        TZone& z = *row.Zone;
        if (z.Muted) {
            // A muted zone gets back its current Volume or, when that is 0, the one saved when it
            // was muted.
            SetVolume(z.Volume != 0 ? z.Volume : z.SavedVolume);
            z.Muted = false;
        } else {
            z.SavedVolume = z.Volume;
            SetVolume(0);
            z.Muted = true;
        }
    }
}

void TZoneControl::SetPlayMode(int tag) {
    // Only modes 1 to 4 are sent; any other tag is ignored.
    if (tag < 1 || tag > 4) return;
    SendToZones(CmdSetPlayMode(static_cast<std::uint8_t>(tag)), OpPlayMode, false, false);
}

void TZoneControl::SendToZones(const QByteArray& content, std::uint16_t opCode, bool longFrame,
                               bool wait) {
    // Entries are queued in row order; an unchecked zone gets one only when wait is set.
    for (const auto& row : fRows) {
        if (!row.Zone) continue;
        const TZone& z = *row.Zone;
        if (z.Checked)
            fPending.push_back({content, opCode, longFrame, z.SubnetID, z.DeviceID, false});
        else if (wait)
            fPending.push_back({content, opCode, longFrame, z.SubnetID, z.DeviceID, true});
    }
    Pump();
}

void TZoneControl::Pump() {
    while (true) {
        if (fWaiting) {
            // The timer looks again; the next zone also waits for the progress window (and its
            // "Updated!" box) to be closed.
            if (fShared.UpdateWait || fShared.UpdateShown) return;
            fWaiting = false;
            fWaitTimer.stop();
        }
        if (fPending.empty()) return;
        const TPending p = fPending.front();
        fPending.pop_front();
        // Entries without a wait go out one after another within the same call.
        if (!p.wait) {
            fLink.pblSendBUF(p.content, p.opCode, p.subnet, p.device, p.longFrame);
            continue;
        }
        {
            // The zone being waited for is the one whose replies count now; the wait starts
            // from zero. The query thread pauses while UpdateWait is set.
            std::lock_guard lock(fShared.ZoneLock);
            fShared.PolledSubnetID = p.subnet;
            fShared.PolledDeviceID = p.device;
            fShared.UpdateWaitCounter = 0;
            // Set under ZoneLock so that PollZones, which checks it again under the same lock,
            // cannot send to another zone in between.
            fShared.UpdateWait = true;
            fLink.pblSendBUF(p.content, p.opCode, p.subnet, p.device, p.longFrame);
        }
        fWaiting = true;
        fWaitTimer.start();
        // Everything behind a waiting entry stays queued until the timer or UpdateFinished finds
        // the update over.
        return;
    }
}

void TZoneControl::StartThreads() {
    // Old threads are stopped first, so only one set ever runs.
    StopThreads();
    std::vector<TQueryThread::TAddress> zones;
    // The query thread gets every zone that has a TZone, checked or not.
    for (const auto& r : fRows)
        if (r.Zone) zones.emplace_back(r.Zone->SubnetID, r.Zone->DeviceID);

    // Replies come in on the receive thread and are applied on this object's thread by a queued
    // call.
    fReceiveThread = std::make_unique<TthreadRecLigth>(
        fLink, fShared, [this](std::uint8_t subnet, std::uint8_t device, TReply reply) {
            QMetaObject::invokeMethod(
                this, [this, subnet, device, reply] { ApplyReply(subnet, device, reply); },
                Qt::QueuedConnection);
        });
    TProgressThread::TSink sink;
    sink.begin = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (OnUpdateBegin) OnUpdateBegin();
            },
            Qt::QueuedConnection);
    };
    sink.position = [this](int pos) {
        QMetaObject::invokeMethod(
            this,
            [this, pos] {
                if (OnUpdatePosition) OnUpdatePosition(pos);
            },
            Qt::QueuedConnection);
    };
    sink.finished = [this](bool updated) {
        QMetaObject::invokeMethod(
            this, [this, updated] { UpdateFinished(updated); }, Qt::QueuedConnection);
    };
    // Each sink callback likewise runs its handler on this object's thread.
    fProgressThread = std::make_unique<TProgressThread>(fShared, sink, fTiming.progress);
    fQueryThread =
        std::make_unique<TQueryThread>(fLink, fShared, std::move(zones), fTiming.pollInterval);
    fReceiveThread->Start();
    fProgressThread->Start();
    fQueryThread->Start();
}

void TZoneControl::StopThreads() {
    // The query thread stops first, so no new queries go out while the others are stopped.
    if (fQueryThread) fQueryThread->Stop();
    if (fProgressThread) fProgressThread->Stop();
    if (fReceiveThread) fReceiveThread->Stop();
    fQueryThread.reset();
    fProgressThread.reset();
    fReceiveThread.reset();
}

void TZoneControl::UpdateFinished(bool updated) {
    // The box comes while the full progress window is still up, above it; the window goes once
    // the box is closed, and only then may the next zone's update start.
    if (updated && !fShared.UpdateWait) {
        const QPointer<TZoneControl> self(this);
        if (OnUpdated)
            OnUpdated();
        else
            ShowMessage(fPrompter, TMessageKind::InformationYes, QStringLiteral("Updated!"));
        if (!self) return; // the box's own loop saw the program end
    }
    if (OnUpdateEnd) OnUpdateEnd();
    fShared.UpdateShown = false;
    // A waiting entry may go out now that UpdateShown is clear.
    if (fWaiting) Pump();
}

// The first row with that subnet and device, or -1 when there is none.
int TZoneControl::FindRow(std::uint8_t subnet, std::uint8_t device) const {
    for (std::size_t i = 0; i < fRows.size(); ++i) {
        const auto& z = fRows[i].Zone;
        if (z && z->SubnetID == subnet && z->DeviceID == device) return static_cast<int>(i);
    }
    return -1;
}

// row must be a valid row with a zone, as FindRow returns.
void TZoneControl::RowChanged(int row) {
    fRows[static_cast<std::size_t>(row)].StatusText =
        ZoneStatusText(*fRows[static_cast<std::size_t>(row)].Zone);
    if (OnZoneChanged) OnZoneChanged(row);
}

void TZoneControl::ApplyReply(std::uint8_t subnet, std::uint8_t device, const TReply& reply) {
    switch (reply.kind) {
    case TReply::Kind::Times:
        ShowZoneTimes(subnet, device, reply.duration, reply.position);
        break;
    case TReply::Kind::Volume:
        ShowZoneVolume(subnet, device, static_cast<std::uint8_t>(reply.value));
        break;
    case TReply::Kind::PlayMode:
        ShowZonePlayMode(subnet, device, static_cast<std::uint8_t>(reply.value));
        break;
    case TReply::Kind::SongName:
        // A song name reply keeps the known song number, since -1 leaves it unchanged.
        ShowZoneSong(subnet, device, reply.name, -1);
        break;
    case TReply::Kind::SongNo:
        // A song number reply passes an empty name, which leaves the name unchanged.
        ShowZoneSong(subnet, device, QString(), reply.value);
        break;
    case TReply::Kind::ListNo:
        SetZoneListNo(subnet, device, reply.value);
        break;
    case TReply::Kind::UpdateState:
        break; // acted on by the receive thread
    }
}

void TZoneControl::ShowZoneTimes(std::uint8_t subnet, std::uint8_t device, int duration,
                                 int position) {
    const int row = FindRow(subnet, device);
    if (row < 0) return;
    TZone& z = ZoneAt(row);
    z.Duration = MinutesSeconds(duration);
    z.Position = MinutesSeconds(position);
    RowChanged(row);
}

void TZoneControl::ShowZoneVolume(std::uint8_t subnet, std::uint8_t device, std::uint8_t volume) {
    const int row = FindRow(subnet, device);
    if (row < 0) return;
    ZoneAt(row).Volume = volume;
    RowChanged(row);
}

void TZoneControl::ShowZonePlayMode(std::uint8_t subnet, std::uint8_t device, std::uint8_t mode) {
    const int row = FindRow(subnet, device);
    if (row < 0) return;
    ZoneAt(row).PlayMode = mode;
    RowChanged(row);
}

void TZoneControl::ShowZoneSong(std::uint8_t subnet, std::uint8_t device, const QString& name,
                                int songNo) {
    const int row = FindRow(subnet, device);
    if (row < 0) return;
    TZone& z = ZoneAt(row);
    if (!name.isEmpty()) z.SongName = name;
    if (songNo != -1) z.SongNo = songNo;
    RowChanged(row);
}

void TZoneControl::SetZoneListNo(std::uint8_t subnet, std::uint8_t device, int listNo) {
    const int row = FindRow(subnet, device);
    // There is no RowChanged because the list number is not part of the status text.
    if (row >= 0) ZoneAt(row).ListNo = listNo;
}

} // namespace vyr
