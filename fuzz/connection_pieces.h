#pragma once
// The input format of fuzz_http_server_pieces: one connection's bytes as pieces, each sent on
// its own with the server running in between. A piece is one header byte, then its bytes: the
// header's low six bits give the length (1 to 64; the input's end may cut it short), its top
// two bits how often the piece is sent in a row (once, 16, 1,024 or 65,536 times), so a short
// input can still push megabytes, as a hostile peer would.

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tavvel::fuzz {

struct ConnectionPiece {
    const char *data = nullptr;
    std::size_t length = 0;
    std::size_t repeats = 0;
};

// Reads the piece at `offset` of `input` and moves `offset` past it; false at the end.
inline bool nextPiece(const std::uint8_t *input, std::size_t size, std::size_t &offset, ConnectionPiece &piece) {
    if (offset >= size) {
        return false;
    }
    const std::uint8_t header = input[offset++];
    static constexpr std::size_t kRepeats[] = {1, 16, 1024, 65536};
    piece.data = reinterpret_cast<const char *>(input + offset);
    piece.length = std::min<std::size_t>((header & 0x3f) + 1, size - offset);
    piece.repeats = kRepeats[header >> 6];
    offset += piece.length;
    return piece.length > 0;
}

// `stream` as pieces of 1 to 64 bytes, each sent once; the sizes vary with `seed`.
inline QByteArray encodePieces(const QByteArray &stream, unsigned seed) {
    QByteArray encoded;
    for (qsizetype offset = 0; offset < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype length = std::min<qsizetype>(qsizetype((seed >> 16) % 64) + 1, stream.size() - offset);
        encoded += char(length - 1);
        encoded += stream.mid(offset, length);
        offset += length;
    }
    return encoded;
}

}  // namespace tavvel::fuzz
