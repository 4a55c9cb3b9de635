/*
 * Converts between byte strings and QString by code page number. Windows-1252 uses a built-in
 * table, UTF-8 and UTF-16 use Qt, and any other number goes through iconv as "CP<n>", falling back
 * to Windows-1252 when iconv cannot open that name. DecodeTextFile chooses an encoding from the
 * bytes alone: leading byte-order marks first, then a strict UTF-8 check, then Windows-1252.
 */
#include "platform/codepage.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <cerrno>
#include <iconv.h>
#include <memory>

namespace platform {

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks the five unassigned bytes, which map to C1 controls.
constexpr char16_t kWin1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Each byte becomes exactly one UTF-16 unit, so the string is sized once and filled by index.
// Bytes below 0x80 and from 0xA0 up keep their value as the code point. Bytes 0x80..0x9F go
// through the table: 0x80 gives U+20AC, while 0x81 has no entry and stays U+0081.
QString DecodeWin1252(const QByteArray& bytes) {
    QString out;
    out.resize(bytes.size());
    QChar* d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80 && b < 0xA0 && kWin1252High[b - 0x80] != 0)
            d[i] = QChar(kWin1252High[b - 0x80]);
        else
            d[i] = QChar(static_cast<char16_t>(b));
    }
    return out;
}

QByteArray EncodeWin1252(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // These characters are their own byte: ASCII, U+00A0..U+00FF, and the five C1 controls the
        // table leaves empty. This lets those controls survive a decode and encode round trip.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF) ||
            (u >= 0x80 && u < 0xA0 && kWin1252High[u - 0x80] == 0)) {
            out.append(static_cast<char>(u));
            continue;
        }
        // Anything else is looked up by value: U+20AC sits at index 0 and becomes 0x80. Characters
        // not found, including surrogate halves of characters above U+FFFF, become '?'.
        char mapped = '?';
        for (int i = 0; i < 32; ++i)
            if (kWin1252High[i] == u) {
                mapped = static_cast<char>(0x80 + i);
                break;
            }
        out.append(mapped);
    }
    return out;
}

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// ok reports only whether the converter could be opened; a failed open returns an empty array. The
// unique_ptr closes the descriptor on every later return.
QByteArray IconvConvert(const QByteArray& in, const char* to, const char* from, bool& ok) {
    ok = false;
    iconv_t raw = iconv_open(to, from);
    if (raw == reinterpret_cast<iconv_t>(-1)) return {};
    std::unique_ptr<void, IconvCloser> cd(raw);
    QByteArray out;
    // The buffer starts with four bytes per input byte plus a little. On E2BIG it doubles, and dst
    // is rebuilt from its offset because resize may move the data.
    out.resize(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.constData());
    size_t srcLeft = static_cast<size_t>(in.size());
    char* dst = out.data();
    size_t dstLeft = static_cast<size_t>(out.size());
    while (srcLeft > 0) {
        size_t r = iconv(raw, &src, &srcLeft, &dst, &dstLeft);
        // A result other than -1 means all remaining input was converted.
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            const qsizetype used = dst - out.data();
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dstLeft = static_cast<size_t>(out.size() - used);
            continue;
        }
        // An unconvertible or incomplete sequence: skip one byte.
        ++src;
        --srcLeft;
    }
    out.resize(dst - out.data());
    ok = true;
    return out;
}

} // namespace

QString DecodeCodePage(const QByteArray& bytes, unsigned codePage) {
    switch (codePage) {
    case CP_ACP:
    case CP_WIN1252:
        return DecodeWin1252(bytes);
    case CP_UTF8:
        return QString::fromUtf8(bytes);
    case CP_UTF16LE: {
        auto dec = QStringDecoder(QStringDecoder::Utf16LE);
        return dec(bytes);
    }
    case CP_UTF16BE: {
        auto dec = QStringDecoder(QStringDecoder::Utf16BE);
        return dec(bytes);
    }
    default: {
        bool ok = false;
        const QByteArray name = "CP" + QByteArray::number(codePage);
        QByteArray utf8 = IconvConvert(bytes, "UTF-8", name.constData(), ok);
        return ok ? QString::fromUtf8(utf8) : DecodeWin1252(bytes);
    }
    }
}

QByteArray EncodeCodePage(const QString& text, unsigned codePage) {
    switch (codePage) {
    case CP_ACP:
    case CP_WIN1252:
        return EncodeWin1252(text);
    case CP_UTF8:
        return text.toUtf8();
    case CP_UTF16LE: {
        auto enc = QStringEncoder(QStringEncoder::Utf16LE);
        return enc(text);
    }
    case CP_UTF16BE: {
        auto enc = QStringEncoder(QStringEncoder::Utf16BE);
        return enc(text);
    }
    default: {
        bool ok = false;
        // "//TRANSLIT" asks iconv to replace characters the target lacks with approximations where
        // it can.
        const QByteArray name = "CP" + QByteArray::number(codePage) + "//TRANSLIT";
        QByteArray out = IconvConvert(text.toUtf8(), name.constData(), "UTF-8", ok);
        return ok ? out : EncodeWin1252(text);
    }
    }
}

bool IsValidUtf8(const char* data, qsizetype len) {
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    qsizetype i = 0;
    while (i < len) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int need;
        unsigned cp;
        // Lead bytes C0, C1 and F5..FF are rejected at once. C0 and C1 could only start overlong
        // two-byte forms, and F5 up cannot encode a code point within U+10FFFF. The mask keeps the
        // payload bits of the lead byte.
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + need >= len) return false;
        for (int k = 1; k <= need; ++k) {
            const unsigned char t = s[i + k];
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Remaining overlong and out-of-range forms are caught from the assembled code point. For
        // example, E0 80 80 gives 0, which is below 0x800, and ED A0 80 gives U+D800, a surrogate;
        // both fail.
        if ((need == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += need + 1;
    }
    return true;
}

QString DecodeTextFile(const QByteArray& bytes) {
    // Every leading byte-order mark goes: files are written back without one, so a second mark
    // kept as text would be taken for the first on the next read and the text would change.
    qsizetype marks = 0;
    while (bytes.mid(marks, 3) == "\xEF\xBB\xBF") marks += 3;
    // After marks, the bytes are taken as UTF-8 without the validity check.
    if (marks > 0) return QString::fromUtf8(bytes.mid(marks));
    // Empty input counts as valid UTF-8 and gives an empty string.
    if (IsValidUtf8(bytes)) return QString::fromUtf8(bytes);
    return DecodeWin1252(bytes);
}

} // namespace platform
