/*
 * Builds, broadcasts and receives the link's UDP datagrams through one socket. BuildDatagram lays
 * out the local address, tag, two start bytes, a nine-byte header, the content and a CRC-16 over
 * header and content. pblInitSocket must succeed before pblSendBUF can send or ReceiveDatagram can
 * poll; sends and the remembered CRC share fSendLock.
 */
#include "playlist/mSocket.h"

#include "playlist/mPublicFunction.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vyr {

namespace {

// Entry i is the CRC register after byte i, placed in the high half, has gone through eight
// shift-and-polynomial steps; it is computed at compile time.
struct TCrcTable {
    std::array<std::uint16_t, 256> t{};
    constexpr TCrcTable() {
        for (int i = 0; i < 256; ++i) {
            std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
            t[static_cast<std::size_t>(i)] = crc;
        }
    }
};
constexpr TCrcTable CrcTable;

const QByteArray NormalTag = QByteArrayLiteral("VELMORANTE");
const QByteArray DebugTag = QByteArrayLiteral("BRIGHTLOFT");

} // namespace

// Each byte costs one table lookup, indexed by the register's high byte XOR the data byte.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t count) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ CrcTable.t[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

std::uint16_t pblPackCRC(const std::uint8_t* Buffer, std::size_t Size, std::size_t Count) {
    // A Count larger than Size is clamped, so the CRC never reads past the buffer.
    return Crc16(Buffer, Count < Size ? Count : Size);
}

bool pblCheckCRC(const std::uint8_t* Buffer, std::size_t Size, std::size_t Count) {
    // Size < 2 is tested first so that Size - 2 cannot wrap around; e.g. Size 10 allows Count up
    // to 8, leaving bytes 8 and 9 for the CRC.
    if (!Buffer || Size < 2 || Count > Size - 2) return false;
    const std::uint16_t crc = Crc16(Buffer, Count);
    return Buffer[Count] == (crc >> 8) && Buffer[Count + 1] == (crc & 0xFF);
}

QByteArray FrameTag(const std::vector<std::string>& rawArgs) {
    // rawArgs[0] is the program itself, so index 1 is the first parameter.
    return rawArgs.size() > 1 && rawArgs[1] == "debug=1" ? DebugTag : NormalTag;
}

std::vector<std::string> RawArguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    // A null argv gives an empty list, and a null entry becomes an empty string.
    for (int i = 0; argv && i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    return args;
}

bool ParseOctets(const QString& address, TOctets& octets) {
    // Exactly three dots are required; GetDelimitedField trims each field, so blanks around a
    // number pass, while an empty field fails toInt.
    if (address.count(QLatin1Char('.')) != 3) return false;
    TOctets result{};
    for (int i = 0; i < 4; ++i) {
        const QString field = GetDelimitedField(address, i + 1, QStringLiteral("."), false);
        bool ok = false;
        const int value = field.toInt(&ok, 10);
        // A leading '+' is refused even though toInt would accept it.
        if (!ok || value < 0 || value > 255 || field.startsWith(QLatin1Char('+'))) return false;
        result[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    }
    // octets is written only when all four fields are valid.
    octets = result;
    return true;
}

QString BroadcastAddressFor(const TOctets& octets) {
    return QStringLiteral("%1.%2.%3.255").arg(octets[0]).arg(octets[1]).arg(octets[2]);
}

QByteArray BuildDatagram(const TOctets& localOctets, const QByteArray& tag,
                         const std::uint8_t* content, std::size_t len, std::uint16_t opCode,
                         std::uint8_t targetSubnetID, std::uint8_t targetDeviceID, bool longFrame) {
    if (len > MaxContentLength) throw std::length_error("Content too long");
    if (tag.size() != static_cast<qsizetype>(TagLength)) throw std::invalid_argument("Bad tag");
    // The length byte counts the 9 header bytes and 2 CRC bytes plus the content, e.g. 4 content
    // bytes give 15; above 80, or when a long frame is asked for, it becomes 0xFF.
    const std::uint8_t lengthByte =
        (longFrame || len + 11 > 80) ? 0xFF : static_cast<std::uint8_t>(len + 11);

    QByteArray frame;
    frame.reserve(static_cast<qsizetype>(len + 13));
    const std::uint8_t header[] = {lengthByte,
                                   SourceSubnetID,
                                   SourceDeviceID,
                                   static_cast<std::uint8_t>(SourceDeviceType >> 8),
                                   static_cast<std::uint8_t>(SourceDeviceType & 0xFF),
                                   static_cast<std::uint8_t>(opCode >> 8),
                                   static_cast<std::uint8_t>(opCode & 0xFF),
                                   targetSubnetID,
                                   targetDeviceID};
    frame.append(reinterpret_cast<const char*>(header), sizeof header);
    if (len) frame.append(reinterpret_cast<const char*>(content), static_cast<qsizetype>(len));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.constData());
    // The CRC covers the header and content only, not the address, tag or the two 0xAA start
    // bytes.
    const std::uint16_t crc =
        pblPackCRC(bytes, static_cast<std::size_t>(frame.size()), len + sizeof header);

    // Layout is 4 + 10 + 2 + 9 + len + 2 bytes, which equals len + DatagramOverhead.
    QByteArray datagram;
    datagram.reserve(static_cast<qsizetype>(len + DatagramOverhead));
    datagram.append(reinterpret_cast<const char*>(localOctets.data()), 4);
    datagram.append(tag);
    datagram.append(static_cast<char>(0xAA));
    datagram.append(static_cast<char>(0xAA));
    datagram.append(frame);
    datagram.append(static_cast<char>(crc >> 8));
    datagram.append(static_cast<char>(crc & 0xFF));
    return datagram;
}

TPlayerLink::TPlayerLink(std::vector<std::string> rawArgs, std::shared_ptr<TPrompter> prompter,
                         TLinkOptions options)
    : fRawArgs(std::move(rawArgs)), fPrompter(std::move(prompter)), fOptions(options) {}

TPlayerLink::~TPlayerLink() {
    if (fSocket >= 0) ::close(fSocket);
}

std::uint16_t TPlayerLink::LastCRC() const {
    // fLastCRC is written by pblSendBUF from any thread under this lock.
    std::lock_guard lock(fSendLock);
    return fLastCRC;
}

bool TPlayerLink::pblInitSocket(const QString& LocalIP) {
    const QString failure = QStringLiteral("Unsuccessfully initialize Winsock!Please check your "
                                           "settings!Please reference the manual for how to "
                                           "configure it.");
    TOctets octets{};
    // A second call on an open link is refused with the same message and keeps the first socket.
    if (fSocket >= 0 || !ParseOctets(LocalIP, octets)) {
        ShowMessage(fPrompter, TMessageKind::Error, failure);
        return false;
    }
    // Non-blocking, so recvfrom in ReceiveDatagram never waits after poll; close-on-exec keeps the
    // socket out of child processes.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
    if (s < 0) {
        ShowMessage(fPrompter, TMessageKind::Error, failure);
        return false;
    }
    const int on = 1;
    bool ok = true;
    if (fOptions.reuseAddress) ok = ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(fOptions.port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // Each step runs only if the earlier ones succeeded; any failure closes the new socket and
    // leaves the link unopened.
    ok = ok && ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ok = ok && ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
    if (!ok) {
        ::close(s);
        ShowMessage(fPrompter, TMessageKind::Error, failure);
        return false;
    }
    // The link's state changes only after the socket is fully set up.
    fLocalIP = LocalIP;
    fLocalOctets = octets;
    fSocket = s;
    return true;
}

void TPlayerLink::pblSendBUF(const QByteArray& Content, std::uint16_t OpCode,
                             std::uint8_t TargetSubnetID, std::uint8_t TargetDeviceID,
                             bool LongFrame) {
    pblSendBUF(reinterpret_cast<const std::uint8_t*>(Content.constData()),
               static_cast<std::size_t>(Content.size()), OpCode, TargetSubnetID, TargetDeviceID,
               LongFrame);
}

void TPlayerLink::pblSendBUF(const std::uint8_t* Content, std::size_t Len, std::uint16_t OpCode,
                             std::uint8_t TargetSubnetID, std::uint8_t TargetDeviceID,
                             bool LongFrame) {
    QString error;
    {
        std::lock_guard lock(fSendLock);
        try {
            if (fSocket < 0) throw std::runtime_error("Socket not initialized");
            const QByteArray datagram =
                BuildDatagram(fLocalOctets, FrameTag(fRawArgs), Content, Len, OpCode,
                              TargetSubnetID, TargetDeviceID, LongFrame);
            const auto* tail =
                reinterpret_cast<const std::uint8_t*>(datagram.constData()) + datagram.size() - 2;
            // Keeps the CRC that ends this datagram, high byte first.
            fLastCRC = static_cast<std::uint16_t>(tail[0] << 8 | tail[1]);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(fOptions.port);
            const QByteArray dest = BroadcastAddressFor(fLocalOctets).toLatin1();
            if (::inet_pton(AF_INET, dest.constData(), &to.sin_addr) != 1)
                throw std::runtime_error("Bad broadcast address");
            // The socket listens on every address so that broadcasts arrive, but the datagram
            // leaves from the local address written into its first bytes, so a player answers
            // the address it was told.
            iovec part{const_cast<char*>(datagram.constData()),
                       static_cast<std::size_t>(datagram.size())};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
            msghdr msg{};
            msg.msg_name = &to;
            msg.msg_namelen = sizeof to;
            msg.msg_iov = &part;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* cm = CMSG_FIRSTHDR(&msg);
            cm->cmsg_level = IPPROTO_IP;
            cm->cmsg_type = IP_PKTINFO;
            cm->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            // The local octets are assembled into a host-order word and converted to network order
            // for ipi_spec_dst, the source address of the outgoing datagram.
            info.ipi_spec_dst.s_addr =
                htonl(std::uint32_t(fLocalOctets[0]) << 24 | std::uint32_t(fLocalOctets[1]) << 16 |
                      std::uint32_t(fLocalOctets[2]) << 8 | std::uint32_t(fLocalOctets[3]));
            std::memcpy(CMSG_DATA(cm), &info, sizeof info);
            // The outcome of the send is not examined: a lost datagram is simply lost.
            (void)::sendmsg(fSocket, &msg, MSG_NOSIGNAL);
        } catch (const std::exception& e) {
            // Any failure, including BuildDatagram's length and tag errors, becomes a message that
            // is shown only after the lock is released, so other senders are not held up by it.
            error = QString::fromLocal8Bit(e.what()) + QStringLiteral("(pblSendBUF)");
        }
    }
    // Queued: the sender (a zone command or the query thread) goes on at once.
    if (!error.isEmpty()) ShowMessage(fPrompter, TMessageKind::Error, error, true);
}

int TPlayerLink::ReceiveDatagram(std::uint8_t* buf, std::size_t size, int timeoutMs) {
    if (fSocket < 0) return 0;
    pollfd pfd{fSocket, POLLIN, 0};
    // A timeout, a poll error or an event without input all count as nothing received.
    if (::poll(&pfd, 1, timeoutMs) <= 0 || !(pfd.revents & POLLIN)) return 0;
    sockaddr_in from{}; // the sender's address stays in a record of its own
    socklen_t fromLen = sizeof from;
    // MSG_TRUNC makes recvfrom report the datagram's full length even when it was cut to fit buf,
    // which the next test uses to detect an oversized one.
    const ssize_t n = ::recvfrom(fSocket, buf, size, MSG_DONTWAIT | MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
    // A read error also returns 0, as does an empty datagram.
    if (n < 0) return 0;
    if (static_cast<std::size_t>(n) > size) return -1;
    return static_cast<int>(n);
}

} // namespace vyr
