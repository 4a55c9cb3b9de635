#pragma once
// Whole-buffer zlib compression (one zlib stream, RFC 1950) at zlib's default level.

#include "platform/stream.h"

#include <QByteArray>
#include <cstdint>

// Compresses bytes into one zlib stream.
QByteArray ZCompressBuffer(const QByteArray& data);
// Inflates one zlib stream; false when the data is damaged, has bytes after the stream's end, or
// would inflate to more than maxOutput bytes.
bool ZDecompressBuffer(const QByteArray& data, QByteArray& out, int64_t maxOutput);

// Reads the whole source from its start and writes its compressed form to target.
// platform::EStreamError from the streams passes through.
void CompressStreamToMemory(platform::TStream& source, platform::TMemoryStream& target);
// Inflates everything from the source's position to its end into target, then puts the target's
// position at 0 (also when nothing remained). False when the data is damaged or too large.
bool DecompressMemoryToStream(platform::TMemoryStream& source, platform::TStream& target,
                              int64_t maxOutput);
