// Fuzz target: the reply receiver of VYR on any datagram. The first byte picks how the rest
// arrives: as a raw datagram, as a raw datagram whose CRC is made right (so that the frame gets
// past the check), or as a reply content that is framed like a player's own reply.

#include "playlist/mSocket.h"
#include "playlist/threadUDPReceive.h"

#include "tests/fuzz/fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using fuzzsupport::Check;

void Deliver(std::uint8_t, std::uint8_t, const vyr::TReply& reply) {
    switch (reply.kind) {
    case vyr::TReply::Kind::Volume:
        Check(reply.value >= 0 && reply.value <= 79, "volume outside the slider");
        break;
    case vyr::TReply::Kind::Times:
        Check(reply.duration >= 0 && reply.position >= 0, "negative time");
        vyr::MinutesSeconds(reply.duration);
        break;
    case vyr::TReply::Kind::PlayMode:
        vyr::PlayModeName(reply.value);
        break;
    default:
        break;
    }
}

struct Receiver {
    vyr::TPlayerLink link{{}, nullptr};
    vyr::TVyrShared shared;
    vyr::TthreadRecLigth thread{link, shared, Deliver};
};

Receiver& TheReceiver() {
    static Receiver r;
    return r;
}

// The receiver takes replies from and to the polled player only: poll the sender of the frame.
void PollSender(const std::vector<std::uint8_t>& d) {
    constexpr std::size_t start = vyr::FrameOffset + 2;
    std::lock_guard lock(TheReceiver().shared.ZoneLock);
    if (d.size() > start + 2) {
        TheReceiver().shared.PolledSubnetID = d[start + 1];
        TheReceiver().shared.PolledDeviceID = d[start + 2];
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 2048) return 0;
    const std::uint8_t mode = data[0];
    std::vector<std::uint8_t> d(data + 1, data + size);
    switch (mode % 3) {
    case 0:
        break;
    case 1:
        if (d.size() >= vyr::DatagramOverhead) {
            constexpr std::size_t start = vyr::FrameOffset + 2;
            const std::uint16_t crc = vyr::Crc16(d.data() + start, d.size() - start - 2);
            d[d.size() - 2] = static_cast<std::uint8_t>(crc >> 8);
            d[d.size() - 1] = static_cast<std::uint8_t>(crc & 0xFF);
        }
        break;
    default: {
        if (d.size() < 2 || d.size() - 2 > vyr::MaxContentLength) return 0;
        vyr::ParseReply(d.data() + 2, d.size() - 2);
        const QByteArray datagram =
            vyr::BuildDatagram({127, 0, 0, 2}, QByteArrayLiteral("VELMORANTE"), d.data() + 2,
                               d.size() - 2, vyr::OpTextReply, d[0], d[1], (mode & 0x80) != 0);
        d.assign(datagram.begin(), datagram.end());
        break;
    }
    }
    if (mode & 0x40) PollSender(d);
    const auto frame = vyr::ExtractFrame(d.data(), d.size());
    if (frame) {
        Check(frame->data.size() >= 11, "frame shorter than its header");
        Check(frame->data.size() <= d.size(), "frame longer than the datagram");
    }
    TheReceiver().thread.HandleDatagram(d.data(), d.size());
    return 0;
}
