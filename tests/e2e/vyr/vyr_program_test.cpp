// The vyr program as a person starts it: its own folder with the INI files in Settings/ beside
// it, on the offscreen platform, talking to a simulated player and to ftp-fixture. The players'
// port is fixed, so the program runs in a private network of the test's own (loopback only,
// with 127.0.0.2 as the machine's address); there the player stand-in reads the program's
// datagrams from a raw socket and answers them.

#include "ftp_test_relay.h"
#include "ftp_test_servers.h"
#include "playlist/mSocket.h"
#include "playlist/mZone.h"
#include "playlist/model/PlayListClass.h"
#include "sim_player.h"
#include "test_needs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* PrivateNetwork = "OSTREL_TEST_PRIVATE_NETWORK";

// Brings the private network's loopback up and gives it 127.0.0.2 as a second address, which
// the program takes for the machine's own.
bool SetUpLoopback() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq up{};
    std::strncpy(up.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &up) == 0;
    up.ifr_flags = short(up.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &up) == 0;
    auto set = [&](unsigned long request, std::uint32_t address) {
        ifreq r{};
        std::strncpy(r.ifr_name, "lo:1", IFNAMSIZ - 1);
        auto* in = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(address);
        return ::ioctl(fd, request, &r) == 0;
    };
    ok = ok && set(SIOCSIFADDR, 0x7F000002) && set(SIOCSIFNETMASK, 0xFF000000);
    ::close(fd);
    return ok;
}

// The player stand-in: every datagram to the players' port from the program, read from a raw
// socket (the program holds the port itself), answered from 127.0.0.3.
class TRawPlayer {
public:
    using TFrame = vyrtest::TSimPlayer::TFrame;
    using TResponder = vyrtest::TSimPlayer::TResponder;

    explicit TRawPlayer(TResponder responder) : fResponder(std::move(responder)) {
        fRaw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
        fSend = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000003);
        if (fRaw < 0 || fSend < 0 || ::bind(fSend, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        fThread = std::jthread([this](std::stop_token stop) { Run(stop); });
    }
    ~TRawPlayer() {
        fThread = {};
        if (fRaw >= 0) ::close(fRaw);
        if (fSend >= 0) ::close(fSend);
    }
    bool Ready() const { return fThread.joinable(); }
    std::vector<TFrame> Frames() const {
        std::lock_guard lock(fLock);
        return fFrames;
    }

private:
    void Run(std::stop_token stop) {
        std::vector<unsigned char> buf(65536);
        while (!stop.stop_requested()) {
            pollfd p{fRaw, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::recv(fRaw, buf.data(), buf.size(), 0);
            if (n < 28) continue;
            const std::size_t ip = std::size_t(buf[0] & 0x0F) * 4;
            if (std::size_t(n) < ip + 8) continue;
            std::uint32_t from;
            std::memcpy(&from, &buf[12], 4);
            const int port = buf[ip + 2] << 8 | buf[ip + 3];
            if (port != vyr::PlayerPort || ntohl(from) != 0x7F000002) continue;
            TFrame f;
            f.from = ntohl(from);
            f.at = std::chrono::steady_clock::now();
            f.datagram = QByteArray(reinterpret_cast<const char*>(&buf[ip + 8]),
                                    qsizetype(std::size_t(n) - ip - 8));
            const auto* d = reinterpret_cast<const std::uint8_t*>(f.datagram.constData());
            const qsizetype size = f.datagram.size();
            if (size >= 27) {
                f.crcOk = vyr::pblCheckCRC(d + 16, std::size_t(size - 16), std::size_t(size - 18));
                f.op = std::uint16_t(d[21] << 8 | d[22]);
                f.subnet = d[23];
                f.device = d[24];
                f.content = f.datagram.mid(25, size - 27);
            }
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(vyr::PlayerPort);
            to.sin_addr.s_addr = htonl(0x7F000002);
            for (const QByteArray& reply : fResponder(f))
                ::sendto(fSend, reply.constData(), std::size_t(reply.size()), 0,
                         reinterpret_cast<sockaddr*>(&to), sizeof to);
            std::lock_guard lock(fLock);
            fFrames.push_back(f);
        }
    }

    TResponder fResponder;
    int fRaw = -1, fSend = -1;
    mutable std::mutex fLock;
    std::vector<TFrame> fFrames;
    std::jthread fThread;
};

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(VyrProgram, StartsFromItsFolderAndTalksToThePlayerAndTheServer) {
    if (std::getenv(PrivateNetwork) == nullptr) {
        // This case again, in a private network (and, for another user than root, as root of a
        // private user namespace, which may make that network).
        const std::string unshare = testsupport::FindProgram("unshare");
        OSTREL_REQUIRE(!unshare.empty(), "unshare is not installed");
        std::vector<std::string> args = {unshare, "--net"};
        if (::geteuid() != 0) args.push_back("--map-root-user");
        args.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        args.push_back(std::string("--gtest_filter=") + info->test_suite_name() + "." +
                       info->name());
        ::setenv(PrivateNetwork, "1", 1);
        std::string out;
        const int code = testsupport::RunProgram(args, out);
        ::unsetenv(PrivateNetwork);
        EXPECT_EQ(code, 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        return;
    }
    vyrtest::App();
    ASSERT_TRUE(SetUpLoopback()) << std::strerror(errno);

    QTemporaryDir root, home;
    ASSERT_TRUE(root.isValid() && home.isValid());
    for (const char* list : {"Jazz", "Rock"}) ASSERT_TRUE(QDir(root.path()).mkpath(list));
    ftptest::TFixtureProcess fixture(root.path().toStdString());
    ASSERT_NE(fixture.Port, 0);
    ftptest::TFtpRelay relay(fixture.Port); // counts the program's sessions
    ASSERT_NE(relay.Port, 0);

    // The program's folder: the program and Settings/ beside it.
    const QString folder = home.filePath(QStringLiteral("VYR"));
    const QString settings = folder + QStringLiteral("/Settings");
    ASSERT_TRUE(QDir().mkpath(settings));
    const QString program = folder + QStringLiteral("/vyr");
    ASSERT_TRUE(QFile::copy(QStringLiteral(VYR_PROGRAM_PATH), program));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));
    ASSERT_TRUE(
        vyr::WriteFtpServerSettings(settings, {QStringLiteral("127.0.0.1"), relay.Port,
                                               QStringLiteral("test"), QStringLiteral("test")}));
    {
        QFile ip(settings + QStringLiteral("/localIP.ini"));
        ASSERT_TRUE(ip.open(QIODevice::WriteOnly));
        ip.write("[SoftWareIP]\r\nIP=127.0.0.2\r\n");
        QFile zones(settings + QStringLiteral("/Zone.ini"));
        ASSERT_TRUE(zones.open(QIODevice::WriteOnly));
        zones.write("[TotalZones]\r\nTotalZones=2\r\n"
                    "[Zone1]\r\nZoneName=Living Room\r\nSubnetIDOfSonavel=1\r\n"
                    "DeviceIDOfSonavel=12\r\n"
                    "[Zone2]\r\nZoneName=Kitchen\r\nSubnetIDOfSonavel=1\r\n"
                    "DeviceIDOfSonavel=13\r\n");
    }

    TRawPlayer player([](const TRawPlayer::TFrame& f) -> std::vector<QByteArray> {
        if (!f.crcOk || f.content != vyr::CmdStatusQuery()) return {};
        return {vyrtest::PlayerReply(f.subnet, f.device, "#Z1,ON,SRC2,VOL5\r"),
                vyrtest::PlayerReply(f.subnet, f.device, "#S2DISPINFO,DUR2450,POS1200,STATUS1\r")};
    });
    ASSERT_TRUE(player.Ready()) << std::strerror(errno);

    QProcess vyrProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QString::fromLatin1(PrivateNetwork));
    vyrProcess.setProcessEnvironment(env);
    vyrProcess.setProcessChannelMode(QProcess::MergedChannels);
    vyrProcess.setWorkingDirectory(home.path()); // not its own folder: it finds Settings/ itself
    vyrProcess.start(program, {});
    ASSERT_TRUE(vyrProcess.waitForStarted(30000));

    // Both zones polled, with frames the player accepts, from the configured address; the play
    // lists read from the server.
    const auto polled = [&](int device) {
        for (const auto& f : player.Frames())
            if (f.crcOk && f.subnet == 1 && f.device == device &&
                f.content == vyr::CmdStatusQuery())
                return true;
        return false;
    };
    EXPECT_TRUE(WaitUntil([&] { return polled(12) && polled(13); }, std::chrono::seconds(120)))
        << player.Frames().size() << " frames";
    EXPECT_TRUE(WaitUntil([&] { return relay.Sessions() > 0; }, std::chrono::seconds(120)));
    // Answered polls go on: the program keeps running and asking.
    const std::size_t seen = player.Frames().size();
    EXPECT_TRUE(
        WaitUntil([&] { return player.Frames().size() > seen + 2; }, std::chrono::seconds(60)));
    for (const auto& f : player.Frames()) EXPECT_TRUE(f.crcOk) << f.datagram.toHex().constData();
    EXPECT_EQ(vyrProcess.state(), QProcess::Running) << vyrProcess.readAll().constData();

    vyrProcess.terminate();
    if (!vyrProcess.waitForFinished(30000)) {
        vyrProcess.kill();
        vyrProcess.waitForFinished(30000);
    }
    const QByteArray output = vyrProcess.readAll();
    EXPECT_FALSE(output.contains("ERROR: AddressSanitizer")) << output.constData();
    EXPECT_FALSE(output.contains("runtime error")) << output.constData();
}

} // namespace
