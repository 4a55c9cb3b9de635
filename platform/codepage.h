#pragma once
// Text conversion between the code pages the programs use and Qt's UTF-16 strings.
// Code page numbers are the Windows ones: 0 = the system ANSI code page (Windows-1252 here),
// 65001 = UTF-8, 1200/1201 = UTF-16 LE/BE, 1252 = Windows-1252, any other number = "CP<n>" through
// iconv.

#include <QByteArray>
#include <QString>

namespace platform {

constexpr unsigned CP_ACP = 0;
constexpr unsigned CP_UTF16LE = 1200;
constexpr unsigned CP_UTF16BE = 1201;
constexpr unsigned CP_WIN1252 = 1252;
constexpr unsigned CP_UTF8 = 65001;

// The code page that stands for the system's ANSI code page.
constexpr unsigned SystemAnsiCodePage = CP_WIN1252;

// Decodes bytes of the given code page. Bytes that cannot be decoded become U+FFFD.
QString DecodeCodePage(const QByteArray& bytes, unsigned codePage);
// Encodes text in the given code page. Characters the code page lacks become "?".
QByteArray EncodeCodePage(const QString& text, unsigned codePage);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(const char* data, qsizetype len);
inline bool IsValidUtf8(const QByteArray& b) {
    return IsValidUtf8(b.constData(), b.size());
}

// Reads a text file's bytes: a UTF-8 byte-order mark is honoured and dropped; otherwise valid
// UTF-8 is taken as UTF-8 and anything else as Windows-1252.
QString DecodeTextFile(const QByteArray& bytes);

} // namespace platform
