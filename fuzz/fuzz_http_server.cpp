// What a peer can send to the local HTTP server: the input is the byte stream of one TCP
// connection, read by the real connection handling and routed to the real handlers (identity,
// messages, offers, uploads; pipelined requests included). See http_server_harness.h for what
// is checked beyond the sanitizers.
//
// Input: one byte choosing how the bytes are handed over (0-199: all at once; 200-255: in
// pieces of 1 to 56 bytes with the server running in between), then the stream.

#include "http_server_harness.h"

using namespace tavvel::fuzz::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t piece = data[0] < 200 ? size : std::size_t(data[0] - 200) + 1;
    const char *stream = reinterpret_cast<const char *>(data + 1);
    const std::size_t length = size - 1;
    runOneConnection([&](int fd) {
        for (std::size_t offset = 0; offset < length; offset += piece) {
            sendAll(fd, stream + offset, std::min(piece, length - offset));
            pumpAndDrain(fd);
        }
    });
    return 0;
}
