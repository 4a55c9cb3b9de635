#pragma once
// The UDP link to the players: frame layout, CRC-16 and the one socket for sending and receiving.

#include "playlist/mPrompter.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vyr {

constexpr std::uint16_t PlayerPort = 6000;
constexpr std::size_t SendBufferSize = 1300;
constexpr std::size_t DatagramOverhead = 27; // address, tag, start bytes, header and CRC
constexpr std::size_t MaxContentLength = SendBufferSize - DatagramOverhead;
constexpr std::size_t TagLength = 10;
constexpr std::size_t FrameOffset = 4 + TagLength; // the frame starts behind address and tag

constexpr std::uint16_t OpTextCommand = 0x192E;
constexpr std::uint16_t OpPlayMode = 0x0218;
constexpr std::uint16_t OpTextReply = 0x192F;

constexpr std::uint8_t SourceSubnetID = 0;
constexpr std::uint8_t SourceDeviceID = 0xFA;
constexpr std::uint16_t SourceDeviceType = 0xFFFD;

using TOctets = std::array<std::uint8_t, 4>;

// CRC-16 with polynomial 0x1021, initial value 0, no reflection, no final XOR.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t count);

// CRC over the first Count bytes of Buffer; Count is limited to the buffer's size.
std::uint16_t pblPackCRC(const std::uint8_t* Buffer, std::size_t Size, std::size_t Count);

// True when the CRC over the first Count bytes equals the two bytes that follow them (high byte
// first). False when the buffer does not hold Count + 2 bytes.
bool pblCheckCRC(const std::uint8_t* Buffer, std::size_t Size, std::size_t Count);

// "BRIGHTLOFT" when the first command-line parameter is exactly "debug=1", else "VELMORANTE".
QByteArray FrameTag(const std::vector<std::string>& rawArgs);

// Copies the program's raw command line (before the GUI library removes its own options).
std::vector<std::string> RawArguments(int argc, const char* const* argv);

// Dotted text to four octets; false unless it is four decimal numbers from 0 to 255.
bool ParseOctets(const QString& address, TOctets& octets);

// The /24 broadcast address of a local address: its first three octets and 255.
QString BroadcastAddressFor(const TOctets& octets);

// One complete datagram: sender address, tag and frame. Throws std::length_error for a content
// longer than MaxContentLength.
QByteArray BuildDatagram(const TOctets& localOctets, const QByteArray& tag,
                         const std::uint8_t* content, std::size_t len, std::uint16_t opCode,
                         std::uint8_t targetSubnetID, std::uint8_t targetDeviceID, bool longFrame);

struct TLinkOptions {
    std::uint16_t port = PlayerPort; // port of the players and of the link's own socket
    bool reuseAddress = false;       // share the port with another socket (tests)
};

class TPlayerLink {
public:
    TPlayerLink(std::vector<std::string> rawArgs, std::shared_ptr<TPrompter> prompter,
                TLinkOptions options = {});
    ~TPlayerLink();
    TPlayerLink(const TPlayerLink&) = delete;
    TPlayerLink& operator=(const TPlayerLink&) = delete;

    // Creates and binds the socket and prepares it for broadcasts. The socket listens on every
    // local address of the port, because a socket bound to one unicast address does not see the
    // players' broadcasts. False after a failure that has been shown to the user.
    bool pblInitSocket(const QString& LocalIP);

    // Builds one frame from Content and broadcasts it. Callable from any thread; sends never
    // interleave. A content that does not fit is reported and not sent.
    void pblSendBUF(const std::uint8_t* Content, std::size_t Len, std::uint16_t OpCode,
                    std::uint8_t TargetSubnetID, std::uint8_t TargetDeviceID, bool LongFrame);
    void pblSendBUF(const QByteArray& Content, std::uint16_t OpCode, std::uint8_t TargetSubnetID,
                    std::uint8_t TargetDeviceID, bool LongFrame);

    // Waits up to timeoutMs for one datagram and copies it into buf. Returns its length, 0 when
    // none arrived, and -1 for a datagram larger than the buffer (dropped).
    int ReceiveDatagram(std::uint8_t* buf, std::size_t size, int timeoutMs);

    bool IsOpen() const { return fSocket >= 0; }
    QString LocalIP() const { return fLocalIP; }
    TOctets LocalIPOctets() const { return fLocalOctets; }
    std::uint16_t Port() const { return fOptions.port; }
    std::uint16_t LastCRC() const;

private:
    std::vector<std::string> fRawArgs;
    std::shared_ptr<TPrompter> fPrompter;
    TLinkOptions fOptions;
    QString fLocalIP;
    TOctets fLocalOctets{};
    int fSocket = -1;
    mutable std::mutex fSendLock;
    std::uint16_t fLastCRC = 0;
};

} // namespace vyr
