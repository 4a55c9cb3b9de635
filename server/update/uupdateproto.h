#pragma once
// The update protocol's pure pieces: the request text, the line parser (fed any number of bytes
// at a time), the size check, the build compare and the installer's signature check.

#include <QByteArray>
#include <QString>
#include <cstdint>

// Longest line the client accepts from the update server (status, numbers, names).
constexpr int UpdateMaxLine = 4096;
// Most names a GETLIST answer may announce.
constexpr int64_t UpdateMaxListCount = 10000;

enum class TUpdateParse { Incomplete, Bad, Ok };

// Three lines, each ended by CR LF: header, command, argument.
QByteArray UpdateRequestText(const QString& header, const QString& command,
                             const QString& argument);

// One line from the front of the buffer: Ok with the line (its CR LF or LF removed) and the
// bytes it took; Incomplete while no LF came; Bad when UpdateMaxLine bytes came without one.
TUpdateParse ParseUpdateLine(const QByteArray& buffer, QByteArray& line, qsizetype& consumed);

// SECURITY: the size line of a GETFILE answer: decimal digits only, at most the cap and the
// free space (each when not negative). False with the reason otherwise.
bool CheckDownloadSize(const QByteArray& line, int64_t cap, int64_t freeSpace, int64_t& size,
                       QString& why);

// Free bytes for an unprivileged writer on the file system of the folder; -1 when unknown.
int64_t FreeDiskSpace(const QString& folder);

// The log text of a refused status line (HDR, ERR, FNF, UCM, anything else).
QString UpdateStatusText(const QByteArray& status);

bool UpdateIsNewer(int ownBuild, int serverBuild);

// What the publisher signs for an installer: the protocol's header line, the file's name, the
// build it is offered as and the SHA-256 of its bytes, one per line ("<header>\n<name>\n
// build=<build>\nsha256=<64 hex digits>\n"). A signature thus holds only for that file as that
// build: an older signed installer cannot be offered as a newer one.
QByteArray UpdateSignedMessage(const QString& header, const QString& name, int build,
                               const QByteArray& sha256);

// SECURITY: true when the detached Ed25519 signature (64 raw bytes) verifies against the public
// key (base64 of its 32 raw bytes) over UpdateSignedMessage of the file's bytes offered under the
// header, name and build. False with the reason otherwise.
bool VerifyInstallerSignature(const QString& fileName, const QByteArray& signature,
                              const QString& publicKeyBase64, const QString& header,
                              const QString& name, int build, QString& why);
