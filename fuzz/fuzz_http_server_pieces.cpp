// One TCP connection's bytes into a real LocalHttpServer, handed over in pieces of varying
// size with the server running in between, and able to repeat a piece up to 65,536 times: the
// shape of a hostile peer that trickles, splits framing at every byte, or pushes megabytes of a
// line that never ends. Run with a low -rss_limit_mb (see README.md): input the server keeps
// without bound shows up as memory. The checks are those of http_server_harness.h.
//
// Input: pieces as connection_pieces.h describes.

#include "connection_pieces.h"
#include "http_server_harness.h"

using namespace tavvel::fuzz;

namespace {

// The most one input sends: more than any bound on what the server keeps, several times over.
constexpr std::size_t kMaxStreamBytes = 64u << 20;

}  // namespace

// Freed blocks wait in AddressSanitizer's quarantine (256 MiB by default) and count as resident;
// a small quarantine keeps the resident size about what the server holds.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    server::runOneConnection([&](int fd) {
        std::size_t offset = 0;
        std::size_t sent = 0;
        ConnectionPiece piece;
        QByteArray block;
        while (sent < kMaxStreamBytes && nextPiece(data, size, offset, piece)) {
            if (piece.repeats == 1) {
                server::sendAll(fd, piece.data, piece.length);
                sent += piece.length;
            } else {
                // Repeated pieces go out in blocks of up to 64 KiB, so the reads the server
                // sees do not line up with them.
                const std::size_t total = std::min(piece.length * piece.repeats, kMaxStreamBytes - sent);
                block.clear();
                while (std::size_t(block.size()) < std::min<std::size_t>(total, 64 * 1024)) {
                    block.append(piece.data, qsizetype(piece.length));
                }
                for (std::size_t done = 0; done < total;) {
                    const std::size_t step = std::min(total - done, std::size_t(block.size()));
                    server::sendAll(fd, block.constData(), step);
                    done += step;
                }
                sent += total;
            }
            server::pumpAndDrain(fd);
        }
    });
    return 0;
}
