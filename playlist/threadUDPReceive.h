#pragma once
// The receive side of the player link: datagram checks, the reply parsers, the receive thread
// and the update progress thread.

#include "playlist/mPublicVariable.h"
#include "playlist/mSocket.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace vyr {

constexpr std::size_t ReceiveBufferSize = 1350;

// The position of the character in "0123456789"; 0 for any other character.
int DigitValue(char c);

// "Play One", "Repeat One", "Play List", "Repeat List" for 1 to 4, otherwise empty.
QString PlayModeName(int mode);

// Seconds as minutes:seconds without leading zeros (245 gives "4:5").
QString MinutesSeconds(int seconds);

// A frame as the receiver hands it on.
struct TReplyFrame {
    std::vector<std::uint8_t> data; // N bytes from the frame's length byte
    bool longFrame = false;

    std::uint16_t OpCode() const { return static_cast<std::uint16_t>(data[5] << 8 | data[6]); }
    std::uint8_t SourceSubnetID() const { return data[1]; }
    std::uint8_t SourceDeviceID() const { return data[2]; }
    std::uint8_t TargetSubnetID() const { return data[7]; }
    std::uint8_t TargetDeviceID() const { return data[8]; }
    // The content: the bytes behind the target address, without the CRC.
    const std::uint8_t* Content() const { return data.data() + 9; }
    std::size_t ContentLength() const { return data.size() - 11; }
};

// Checks one received datagram (length, start bytes, the frame's own length, CRC) and cuts out
// its frame. Nothing for a datagram that must be dropped; never reads past len.
std::optional<TReplyFrame> ExtractFrame(const std::uint8_t* datagram, std::size_t len);

// The parsers: each takes the content and its length and is true when the content is its reply.
bool ParseDispInfo(const std::uint8_t* c, std::size_t len, int& duration, int& position,
                   char& status);
bool ParseVolume(const std::uint8_t* c, std::size_t len, int& value);
bool ParseDispMode(const std::uint8_t* c, std::size_t len, int& mode);
bool ParseSongName(const std::uint8_t* c, std::size_t len, QString& name);
bool ParseSongNo(const std::uint8_t* c, std::size_t len, int& number);
bool ParseListNo(const std::uint8_t* c, std::size_t len, int& number);
bool ParseDispUpdate(const std::uint8_t* c, std::size_t len, int& state);

// What one reply reports.
struct TReply {
    enum class Kind { Times, Volume, PlayMode, SongName, SongNo, ListNo, UpdateState };
    Kind kind = Kind::Times;
    int duration = 0; // seconds
    int position = 0; // seconds
    int value = 0;    // volume in slider units, play mode, song, list number or update state
    QString name;
};

// Tries the parsers in their order; the first that matches wins.
std::optional<TReply> ParseReply(const std::uint8_t* c, std::size_t len);

// The receive thread. Every accepted reply of the polled zone goes to Deliver together with the
// address of that zone; Deliver is called while ZoneLock is held and must not block. Replies on
// the update state act on the shared state themselves and are not delivered.
class TthreadRecLigth {
public:
    using TDeliver = std::function<void(std::uint8_t subnet, std::uint8_t device, TReply)>;
    TthreadRecLigth(TPlayerLink& link, TVyrShared& shared, TDeliver deliver);
    ~TthreadRecLigth(); // ends the thread
    void Start();
    void Stop();
    // One receive call on the link (waiting up to timeoutMs) and the handling of what arrived.
    void ReceiveDatagram(std::vector<std::uint8_t>& buffer, int timeoutMs);
    // One datagram: checks, polled-zone test, parse and hand-over.
    void HandleDatagram(const std::uint8_t* datagram, std::size_t len);

private:
    void HandleReply(const TReplyFrame& frame);
    TPlayerLink& fLink;
    TVyrShared& fShared;
    TDeliver fDeliver;
    std::jthread fThread;
};

// Timing of the update progress; the defaults are the program's.
struct TProgressTiming {
    std::chrono::milliseconds step{100}; // one step of the bar
    int giveUpCount = 6000;              // give up when the count exceeds this
    std::chrono::milliseconds idle{10};  // pause between checks of UpdateWait
};

// The update progress thread: while UpdateWait is set it drives the progress window through the
// sink (which must hand every call on to the GUI thread without blocking) and gives up after
// about giveUpCount tens of milliseconds. It sets UpdateShown when it starts a wait and starts no
// new one before the GUI thread has cleared it (after finished, once the window is closed).
class TProgressThread {
public:
    struct TSink {
        std::function<void()> begin;        // show the progress window
        std::function<void(int)> position;  // bar position, maximum 100
        std::function<void(bool)> finished; // true: a reply ended the wait; false: given up
    };
    TProgressThread(TVyrShared& shared, TSink sink, TProgressTiming timing = {});
    ~TProgressThread();
    void Start();
    void Stop();

private:
    void Run(std::stop_token stop);
    bool RunWait(std::stop_token& stop); // false when the thread is asked to end
    bool Sleep(std::stop_token& stop, std::chrono::milliseconds d);
    TVyrShared& fShared;
    TSink fSink;
    TProgressTiming fTiming;
    std::jthread fThread;
};

} // namespace vyr
