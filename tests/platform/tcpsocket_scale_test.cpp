// Many sessions: the listening socket's client list (order, positions, the is-client test and
// ids) through accepts, removals and walks by index, checked against a plain model. The clients
// are plain blocking sockets.

#include "platform/tcpsocket.h"
#include "tests/platform/epoll_test_app.h"
#include "tests/platform/socket_test_peer.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

using platformtest::App;
using platformtest::PumpUntil;
using sockettest::RawClient;

namespace {

class ClientList : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        server.Addr = QStringLiteral("127.0.0.1");
        server.Port = QStringLiteral("0");
        server.OnClientDisconnect = [this](platform::TTcpSocketClient* c, int) {
            ++disconnects;
            // Still listed while the owner is told, and gone right after.
            EXPECT_TRUE(server.IsClient(c));
        };
        server.Listen();
    }

    // Connects n clients; each is appended to the model once the server has taken it.
    void Add(int n) {
        const int want = static_cast<int>(model.size()) + n;
        for (int i = 0; i < n; ++i) {
            peers.push_back(std::make_unique<RawClient>(server.ListeningPort()));
            ASSERT_TRUE(peers.back()->Ok());
            // Taken one by one: a connect beyond the small backlog would wait for the server.
            const int count = want - n + i + 1;
            ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == count; }));
        }
        for (int i = want - n; i < want; ++i) {
            platform::TTcpSocketClient* c = server.Client(i);
            ASSERT_NE(c, nullptr);
            // Ids only grow and are never given twice.
            EXPECT_GT(c->CliId(), lastId);
            lastId = c->CliId();
            model.push_back(c);
        }
    }

    // The list as the model has it: every position, the ends, the is-client test.
    void ExpectModel() {
        ASSERT_EQ(server.ClientCount(), static_cast<int>(model.size()));
        for (int i = 0; i < static_cast<int>(model.size()); ++i) {
            ASSERT_EQ(server.Client(i), model[static_cast<size_t>(i)]) << "at " << i;
            EXPECT_TRUE(server.IsClient(model[static_cast<size_t>(i)]));
        }
        EXPECT_EQ(server.Client(-1), nullptr);
        EXPECT_EQ(server.Client(static_cast<int>(model.size())), nullptr);
    }

    void Remove(size_t at) {
        platform::TTcpSocketClient* c = model[at];
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        server.Disconnect(c, 0);
        EXPECT_FALSE(server.IsClient(c));
    }

    platform::TTcpSocketServer server;
    std::vector<platform::TTcpSocketClient*> model;
    std::vector<std::unique_ptr<RawClient>> peers;
    int lastId = 0;
    int disconnects = 0;
};

TEST_F(ClientList, PositionsFollowAcceptsRemovalsAndWalks) {
    ASSERT_NO_FATAL_FAILURE(Add(40));
    ExpectModel();

    // Removals at the ends, in the middle and side by side.
    for (size_t at : {size_t(0), size_t(38), size_t(17), size_t(17), size_t(18), size_t(0)})
        Remove(at);
    ExpectModel();

    // Random lookups, walks both ways, removals and new clients, all against the model.
    std::mt19937 rnd(7);
    for (int step = 0; step < 300; ++step) {
        const int n = static_cast<int>(model.size());
        switch (rnd() % 6) {
        case 0: // walk up from a random position
        case 1: {
            const int from = n ? static_cast<int>(rnd() % static_cast<unsigned>(n)) : 0;
            for (int i = from; i < std::min(n, from + 7); ++i)
                ASSERT_EQ(server.Client(i), model[static_cast<size_t>(i)]) << "step " << step;
            break;
        }
        case 2: { // walk down
            const int from = n ? static_cast<int>(rnd() % static_cast<unsigned>(n)) : 0;
            for (int i = std::min(from, n - 1); i >= std::max(0, from - 7); --i) {
                ASSERT_EQ(server.Client(i), model[static_cast<size_t>(i)]) << "step " << step;
            }
            break;
        }
        case 3: // remove next to where the last look-up was
        case 4:
            if (n > 5) {
                const int near = static_cast<int>(rnd() % static_cast<unsigned>(n));
                server.Client(near);
                const int at = std::clamp(near + static_cast<int>(rnd() % 5) - 2, 0, n - 1);
                Remove(static_cast<size_t>(at));
            }
            break;
        default:
            ASSERT_NO_FATAL_FAILURE(Add(1 + static_cast<int>(rnd() % 3)));
            break;
        }
    }
    ExpectModel();
}

TEST_F(ClientList, RemovingWhileWalkingByIndexAndPeerCloses) {
    ASSERT_NO_FATAL_FAILURE(Add(30));
    // The owner's pattern: by index from 0 to the count, disconnecting some on the way; the
    // next client moves into the freed place (and is stepped over, as with any list).
    std::vector<platform::TTcpSocketClient*> expect = model;
    for (size_t i = 0; i < expect.size(); ++i)
        if (i % 3 == 0) expect.erase(expect.begin() + static_cast<std::ptrdiff_t>(i));
    for (int i = 0; i < server.ClientCount(); ++i)
        if (i % 3 == 0) server.Disconnect(server.Client(i), 0);
    model = expect;
    ExpectModel();
    EXPECT_EQ(disconnects, 30 - static_cast<int>(model.size()));

    // Peers that close are taken off the list from the event loop, each reported once.
    const int before = disconnects;
    std::vector<platform::TTcpSocketClient*> left;
    int closed = 0;
    for (size_t i = 0; i < model.size(); ++i) {
        if (i % 2 == 1) {
            left.push_back(model[i]);
            continue;
        }
        const quint16 port = static_cast<quint16>(model[i]->GetPeerPort().toUInt());
        for (auto& p : peers)
            if (p->Ok() && p->LocalPort() == port) {
                p->Close();
                ++closed;
            }
    }
    model = left;
    ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == static_cast<int>(model.size()); }));
    ExpectModel();
    EXPECT_EQ(disconnects - before, closed);

    // A new client after all that gets a fresh id and goes to the end.
    ASSERT_NO_FATAL_FAILURE(Add(1));
    ExpectModel();
}

} // namespace
