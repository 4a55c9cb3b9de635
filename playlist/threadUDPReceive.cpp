/*
 * Turns the player's UDP reply datagrams into typed replies and runs the two background threads
 * that depend on them. ExtractFrame checks a datagram and copies out its frame, and ParseReply
 * tries the text-reply parsers on the frame's content. The receive thread calls ReceiveDatagram in
 * a loop and, holding ZoneLock, keeps only replies from or to the polled zone. Update-state
 * replies set UpdateWait and reset its counter; every other reply goes to the deliver callback.
 * The progress thread watches UpdateWait and UpdateShown and steps the progress sink until a reply
 * clears the wait or the counter passes the give-up count.
 */
#include "playlist/threadUDPReceive.h"

#include "platform/codepage.h"

#include <QLoggingCategory>
#include <condition_variable>
#include <cstring>

namespace vyr {

namespace {

Q_LOGGING_CATEGORY(lcReceive, "vyr.receive", QtWarningMsg)

constexpr std::uint8_t CR = 0x0D;

// Longest digit run taken as a number; a longer one is malformed.
constexpr std::size_t MaxDigits = 9;

// Checking offset <= len first keeps len - offset from wrapping around. An empty text matches at
// any offset up to len.
bool At(const std::uint8_t* c, std::size_t len, std::size_t offset, const char* text) {
    const std::size_t n = std::strlen(text);
    return offset <= len && n <= len - offset && std::memcmp(c + offset, text, n) == 0;
}

// "#S" or "#Z", the given digit, then the text; at offset 0.
bool Starts(const std::uint8_t* c, std::size_t len, char kind, char digit, const char* text) {
    // len >= 3 is tested before c[0..2] are read, and At checks the text's length against len, so
    // nothing past len is read. For the DISPINFO reply this matches bytes 0 to 10.
    return len >= 3 && c[0] == '#' && c[1] == static_cast<std::uint8_t>(kind) &&
           c[2] == static_cast<std::uint8_t>(digit) && At(c, len, 3, text);
}

// The digits from begin up to the next ",". False when there is no "," or the run is too long.
bool DigitsToComma(const std::uint8_t* c, std::size_t len, std::size_t begin, int& value,
                   std::size_t& comma) {
    // Takes the first comma after begin. Characters in the run are not checked: DigitValue counts
    // anything that is not a digit as 0. A comma right at begin gives the value 0.
    for (std::size_t i = begin; i < len; ++i) {
        if (c[i] != ',') continue;
        // A run of at most nine digits stays below 999,999,999, so v cannot overflow an int.
        if (i - begin > MaxDigits) return false;
        int v = 0;
        for (std::size_t k = begin; k < i; ++k) v = v * 10 + DigitValue(static_cast<char>(c[k]));
        value = v;
        comma = i;
        return true;
    }
    return false;
}

// DISPLINE3 / DISPLINE1: "#S2DISPLINEx," 0x02, then 0x00 letter 0x00 ":" and the number.
bool ParseLineNumber(const std::uint8_t* c, std::size_t len, const char* line, char letter,
                     int& number) {
    // The fixed head is checked byte by byte; len >= 18 makes c[12] to c[17] readable. After the
    // ':' come 16-bit pairs ending with 0x00 '/'. For example, 0x00 '1' 0x00 '2' 0x00 '/' gives
    // "12". Then pairs are skipped until 0x00 0x03, and a CR must follow.
    if (len < 18 || !Starts(c, len, 'S', SourceDigit, line) || c[12] != ',' || c[13] != 0x02 ||
        c[14] != 0x00 || c[15] != static_cast<std::uint8_t>(letter) || c[16] != 0x00 ||
        c[17] != ':')
        return false;
    QString digits;
    std::size_t i = 18;
    for (;; i += 2) {
        // A reply that ends before the 0x00 '/' pair is rejected rather than read past len.
        if (i + 1 >= len) return false;
        if (c[i] == 0x00 && c[i + 1] == '/') break;
        // A pair with a non-zero high byte adds both bytes as characters; toInt then rejects them
        // unless they are digits.
        if (c[i] != 0x00) digits += QChar(c[i]);
        digits += QChar(c[i + 1]);
        if (static_cast<std::size_t>(digits.size()) > MaxDigits) return false;
    }
    bool ok = false;
    // Unlike DigitsToComma, a character that is not a digit makes the whole reply fail here.
    const int value = digits.toInt(&ok, 10);
    if (!ok) return false;
    // Starts at the pair after the '/' and walks two bytes at a time, so the end marker is found
    // only on a pair boundary.
    for (i += 2;; i += 2) {
        if (i + 1 >= len) return false;
        if (c[i] == 0x00 && c[i + 1] == 0x03) break;
    }
    // The CR must sit directly behind the 0x00 0x03 pair, and i + 2 must lie inside len.
    if (i + 2 >= len || c[i + 2] != CR) return false;
    number = value;
    return true;
}

} // namespace

int DigitValue(char c) {
    const char* p = std::strchr(DigitChars, c);
    // For '\0', strchr finds the terminator of DigitChars, which would give the string's length as
    // a position. The c != '\0' test turns that into 0 as well.
    return c != '\0' && p ? static_cast<int>(p - DigitChars) : 0;
}

QString PlayModeName(int mode) {
    switch (mode) {
    case 1:
        return QStringLiteral("Play One");
    case 2:
        return QStringLiteral("Repeat One");
    case 3:
        return QStringLiteral("Play List");
    case 4:
        return QStringLiteral("Repeat List");
    default:
        return QString();
    }
}

QString MinutesSeconds(int seconds) {
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60);
}

std::optional<TReplyFrame> ExtractFrame(const std::uint8_t* d, std::size_t len) {
    // Datagrams below DatagramOverhead or above the receive buffer's size are dropped before any
    // fixed offset is read.
    if (!d || len < DatagramOverhead || len > ReceiveBufferSize) return std::nullopt;
    if (d[FrameOffset] != 0xAA || (d[FrameOffset + 1] != 0xAA && d[FrameOffset + 1] != 0x55))
        return std::nullopt;
    // The two start bytes at FrameOffset are checked above; the frame itself begins at the length
    // byte that follows them.
    const std::size_t start = FrameOffset + 2; // the frame's length byte
    TReplyFrame frame;
    std::size_t n;
    if (d[start] != 0xFF) {
        // The frame is every byte received from the length byte on; the CRC decides, not the
        // length byte (players differ in what they count in it).
        n = len - start;
        // The CRC covers the frame up to its last two bytes; a failing check drops the datagram.
        if (!pblCheckCRC(d + start, n, n - 2)) return std::nullopt;
    } else {
        frame.longFrame = true;
        // A long frame takes its size from bytes 25 and 26, read big-endian, plus 11. For example,
        // 0x01 0x04 gives 256 + 4 + 11 = 271 bytes, which must all have arrived.
        n = 256u * d[25] + d[26] + 11u;
        if (n > len - start) return std::nullopt; // claims more than was received
    }
    frame.data.assign(d + start, d + start + n);
    return frame;
}

bool ParseDispInfo(const std::uint8_t* c, std::size_t len, int& duration, int& position,
                   char& status) {
    // Layout: "#S", the source digit, "DISPINFO" (bytes 0 to 10), ",DUR" at 11, digits from 15 to
    // a comma, ",POS", digits to a comma, ",STATUS" and one status byte.
    if (len < 30 || !Starts(c, len, 'S', SourceDigit, "DISPINFO") || !At(c, len, 11, ",DUR"))
        return false;
    int dur = 0, pos = 0;
    std::size_t comma = 0;
    // Each ",POS" and ",STATUS" is looked for exactly at the comma that ended the previous number,
    // so the fields must come in this order.
    if (!DigitsToComma(c, len, 15, dur, comma) || !At(c, len, comma, ",POS")) return false;
    if (!DigitsToComma(c, len, comma + 4, pos, comma) || !At(c, len, comma, ",STATUS"))
        return false;
    // The status byte sits 7 bytes after the comma, behind ",STATUS"; it must lie inside len.
    if (comma + 7 >= len) return false;
    status = static_cast<char>(c[comma + 7]);
    // Both values are divided by 10 with truncation. For example, DUR 2459 gives 245, which
    // MinutesSeconds shows as "4:5".
    duration = dur / 10;
    position = pos / 10;
    return true;
}

bool ParseVolume(const std::uint8_t* c, std::size_t len, int& value) {
    // Layout: "#Z", the zone digit, ",ON,SRC" (up to byte 9), the source digit at 10, ",VOL" at 11
    // to 14, and then one or two digits from byte 15.
    if (len < 17 || !Starts(c, len, 'Z', ZoneDigit, ",ON,SRC") || c[10] != SourceDigit ||
        !At(c, len, 11, ",VOL"))
        return false;
    // If byte 16 is the CR, the volume has one digit; otherwise bytes 15 and 16 form two. "VOL7\r"
    // gives 7 and "VOL35" gives 35.
    const int v = c[16] == CR ? DigitValue(static_cast<char>(c[15]))
                              : 10 * DigitValue(static_cast<char>(c[15])) +
                                    DigitValue(static_cast<char>(c[16]));
    if (v > 79) return false; // outside the player's range: 79 - v would be no volume at all
    value = v;
    return true;
}

bool ParseDispMode(const std::uint8_t* c, std::size_t len, int& mode) {
    if (len < 20 || !Starts(c, len, 'S', SourceDigit, "DISPMODE,STATUS")) return false;
    // The mode digit follows "#S", the digit and "DISPMODE,STATUS" at byte 18. It is not
    // range-checked; anything but 1 to 4 gives an empty PlayModeName.
    mode = DigitValue(static_cast<char>(c[18]));
    return true;
}

bool ParseDispUpdate(const std::uint8_t* c, std::size_t len, int& state) {
    // "DISPUPDATE,STATUS" ends at byte 19, so the state digit is byte 20 and the CR must be byte
    // 21.
    if (len < 22 || !Starts(c, len, 'S', SourceDigit, "DISPUPDATE,STATUS") || c[21] != CR)
        return false;
    state = DigitValue(static_cast<char>(c[20]));
    return true;
}

bool ParseSongName(const std::uint8_t* c, std::size_t len, QString& name) {
    // After "#S", the digit and "DISPLINE4," (bytes 0 to 12), byte 13 must be 0x02. The name
    // follows as big-endian 16-bit units.
    if (len < 14 || !Starts(c, len, 'S', SourceDigit, "DISPLINE4,") || c[13] != 0x02) return false;
    std::u16string units;
    // i + 1 < len keeps each pair readable. Content that ends without the 0x00 0x03 marker is not
    // a song name.
    for (std::size_t i = 14; i + 1 < len; i += 2) {
        if (c[i] == 0x00 && c[i + 1] == 0x03) {
            if (i + 2 >= len || c[i + 2] != CR) return false;
            // Song names are kept in the system's ANSI code page.
            const QString wide =
                QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
            name = platform::DecodeCodePage(platform::EncodeCodePage(wide, platform::CP_ACP),
                                            platform::CP_ACP);
            qCDebug(lcReceive).noquote() << QStringLiteral("aaaaa:") + name;
            return true;
        }
        // The high byte comes first: 0x00 'A' gives U+0041.
        units.push_back(static_cast<char16_t>(c[i] << 8 | c[i + 1]));
    }
    return false;
}

bool ParseSongNo(const std::uint8_t* c, std::size_t len, int& number) {
    return ParseLineNumber(c, len, "DISPLINE3", 'S', number);
}

bool ParseListNo(const std::uint8_t* c, std::size_t len, int& number) {
    return ParseLineNumber(c, len, "DISPLINE1", 'L', number);
}

std::optional<TReply> ParseReply(const std::uint8_t* c, std::size_t len) {
    TReply r;
    char status = 0;
    // The parsers each check their own fixed head; the first that accepts the content sets the
    // kind. Fields a kind does not use keep their defaults.
    if (ParseDispInfo(c, len, r.duration, r.position, status)) {
        r.kind = TReply::Kind::Times;
    } else if (ParseVolume(c, len, r.value)) {
        r.kind = TReply::Kind::Volume;
        // The player counts volume the other way round from the slider: a reported 35 becomes 79 -
        // 35 = 44, and a reported 0 becomes 79.
        r.value = 79 - r.value;
    } else if (ParseDispMode(c, len, r.value)) {
        r.kind = TReply::Kind::PlayMode;
    } else if (ParseSongName(c, len, r.name)) {
        r.kind = TReply::Kind::SongName;
    } else if (ParseSongNo(c, len, r.value)) {
        r.kind = TReply::Kind::SongNo;
    } else if (ParseListNo(c, len, r.value)) {
        r.kind = TReply::Kind::ListNo;
    } else if (ParseDispUpdate(c, len, r.value)) {
        r.kind = TReply::Kind::UpdateState;
    } else {
        return std::nullopt;
    }
    return r;
}

// ---------------------------------------------------------------------------------------------

TthreadRecLigth::TthreadRecLigth(TPlayerLink& link, TVyrShared& shared, TDeliver deliver)
    : fLink(link), fShared(shared), fDeliver(std::move(deliver)) {}

TthreadRecLigth::~TthreadRecLigth() {
    // Stop joins the thread, so the loop, which holds this, cannot run on after the object is
    // gone.
    Stop();
}

void TthreadRecLigth::Start() {
    // While a thread exists, Start does nothing. After Stop has joined, fThread is no longer
    // joinable and Start can begin a new thread.
    if (fThread.joinable()) return;
    fThread = std::jthread([this](std::stop_token stop) {
        // One buffer of the largest accepted size is kept for the thread's whole life and reused
        // for every datagram.
        std::vector<std::uint8_t> buf(ReceiveBufferSize);
        while (!stop.stop_requested()) {
            // The stop token is looked at only between receive calls, so Stop waits for the call
            // in progress, which is given a 50 ms limit.
            ReceiveDatagram(buf, 50);
        }
    });
}

void TthreadRecLigth::Stop() {
    if (!fThread.joinable()) return;
    fThread.request_stop();
    fThread.join();
}

void TthreadRecLigth::ReceiveDatagram(std::vector<std::uint8_t>& buffer, int timeoutMs) {
    try {
        const int n = fLink.ReceiveDatagram(buffer.data(), buffer.size(), timeoutMs);
        // Only a positive count is handled; nothing else reaches the parsers.
        if (n > 0) HandleDatagram(buffer.data(), static_cast<std::size_t>(n));
    } catch (const std::exception& e) {
        // Only that reply is lost: the receiver goes on with the next datagram.
        qCWarning(lcReceive, "a player reply was dropped: %s", e.what());
    } catch (...) {
        // Exceptions of any other type are caught as well, so none of them ends the receive
        // thread.
        qCWarning(lcReceive, "a player reply was dropped");
    }
}

void TthreadRecLigth::HandleDatagram(const std::uint8_t* datagram, std::size_t len) {
    const auto frame = ExtractFrame(datagram, len);
    if (frame) HandleReply(*frame);
}

void TthreadRecLigth::HandleReply(const TReplyFrame& frame) {
    // Only text replies are parsed; other op-codes are dropped before the lock is taken.
    if (frame.OpCode() != OpTextReply) return;
    // The lock is held from reading the polled address to the delivery. The address cannot change
    // halfway through, and the update flags change together.
    std::lock_guard lock(fShared.ZoneLock);
    const std::uint8_t subnet = fShared.PolledSubnetID;
    const std::uint8_t device = fShared.PolledDeviceID;
    const bool fromPolled = frame.SourceSubnetID() == subnet && frame.SourceDeviceID() == device;
    const bool toPolled = frame.TargetSubnetID() == subnet && frame.TargetDeviceID() == device;
    // A reply counts when either its source or its target is the polled zone.
    if (!fromPolled && !toPolled) return;
    auto reply = ParseReply(frame.Content(), frame.ContentLength());
    if (!reply) return;
    if (reply->kind == TReply::Kind::UpdateState) {
        // A state of 1 starts or continues a wait; any other value clears it. Resetting the
        // counter in both cases restarts the progress thread's give-up count.
        fShared.UpdateWait = reply->value == 1;
        fShared.UpdateWaitCounter = 0;
        return;
    }
    // The address passed on is the polled zone's, even when the reply only named it as the target.
    if (fDeliver) fDeliver(subnet, device, std::move(*reply));
}

// ---------------------------------------------------------------------------------------------

TProgressThread::TProgressThread(TVyrShared& shared, TSink sink, TProgressTiming timing)
    : fShared(shared), fSink(std::move(sink)), fTiming(timing) {}

TProgressThread::~TProgressThread() {
    // Joins the thread; its loop uses fShared and fSink, which must outlive it.
    Stop();
}

void TProgressThread::Start() {
    if (fThread.joinable()) return;
    fThread = std::jthread([this](std::stop_token stop) {
        // An exception from Run ends the thread after it is logged; UpdateShown may then stay set.
        try {
            Run(stop);
        } catch (const std::exception& e) {
            // The progress window no longer moves: a person waiting on it is told why.
            qCWarning(lcReceive, "the progress of the zones' update stopped: %s", e.what());
        } catch (...) {
            qCWarning(lcReceive, "the progress of the zones' update stopped");
        }
    });
}

void TProgressThread::Stop() {
    if (!fThread.joinable()) return;
    fThread.request_stop();
    fThread.join();
}

// The predicate is never true, so wait_for returns only when the time runs out or a stop is
// requested. The stop_token overload wakes at once on request_stop. The result is false exactly
// when the thread should end.
bool TProgressThread::Sleep(std::stop_token& stop, std::chrono::milliseconds d) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
}

void TProgressThread::Run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        // UpdateShown is set before the wait starts, so one reply sequence opens the window only
        // once until the GUI thread clears the flag.
        if (fShared.UpdateWait && !fShared.UpdateShown) {
            fShared.UpdateShown = true; // cleared by the GUI thread once the window is closed
            if (!RunWait(stop)) return;
        }
        // Between checks the thread sleeps for the idle time, 10 ms by default.
        if (!Sleep(stop, fTiming.idle)) return;
    }
}

// The bar runs 1 to 70 and starts again at 0 while the wait lasts. Each step sleeps for one step
// time and adds 10 to the counter. With the defaults (100 ms, 6000), the counter passes 6000 after
// 601 steps, about 60 s, and the wait is given up.
bool TProgressThread::RunWait(std::stop_token& stop) {
    if (fSink.begin) fSink.begin();
    while (fShared.UpdateWait) {
        if (fSink.position) fSink.position(0);
        // The loop also ends at any step where the receive thread has cleared UpdateWait.
        for (int step = 1; step <= 70 && fShared.UpdateWait; ++step) {
            if (fShared.UpdateWaitCounter > fTiming.giveUpCount) {
                // Give up; the next wait counts from zero again.
                fShared.UpdateWait = false;
                fShared.UpdateWaitCounter = 0;
                if (fSink.finished) fSink.finished(false);
                return true;
            }
            if (fSink.position) fSink.position(step);
            // A stop during the sleep returns false without calling finished, and Run returns with
            // it.
            if (!Sleep(stop, fTiming.step)) return false;
            fShared.UpdateWaitCounter += 10;
        }
    }
    // The wait ended because UpdateWait was cleared. finished reads the flag again: true unless a
    // new wait was reported in the meantime.
    fShared.UpdateWaitCounter = 0;
    if (fSink.position) fSink.position(100);
    if (fSink.finished) fSink.finished(!fShared.UpdateWait);
    return true;
}

} // namespace vyr
