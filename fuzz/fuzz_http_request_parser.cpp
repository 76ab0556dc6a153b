// The request reader on its own, fed the way sockets deliver bytes: in pieces of any size,
// each piece re-offered with what the parser left unused. Every body byte reaches the body
// callback once, and never more bytes than the framing allows.

#include "fuzz_support.h"
#include "infrastructure/http/http_request_parser.h"
#include "infrastructure/http/http_server_connection.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace tavvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte picks the size of the pieces the socket hands over.
    const std::size_t piece = std::size_t(data[0] % 64) + 1;
    const std::string input(reinterpret_cast<const char *>(data + 1), size - 1);

    HttpRequestParser parser(HttpServerConnection::kHeadLimit);
    std::uint64_t bodyBytes = 0;
    parser.setBodyCallback([&](std::string_view body) {
        bodyBytes += body.size();
        return true;
    });
    std::string pending;
    std::size_t offset = 0;
    boost::system::error_code ec;
    while (offset < input.size() || !pending.empty()) {
        if (offset < input.size()) {
            const std::size_t take = std::min(piece, input.size() - offset);
            pending.append(input, offset, take);
            offset += take;
        }
        const std::size_t used = parser.put(boost::asio::const_buffer(pending.data(), pending.size()), ec);
        if (used > pending.size()) {
            fuzz::finding("the parser consumed more than it was given");
        }
        pending.erase(0, used);
        if (ec == boost::beast::http::error::need_more) {
            ec = {};
            if (offset >= input.size()) {
                break;
            }
            continue;
        }
        if (ec) {
            break;
        }
        if (parser.is_header_done()) {
            parser.eager(true);
        }
        if (parser.is_done()) {
            break;
        }
        if (used == 0 && offset >= input.size()) {
            break;
        }
    }
    if (parser.is_header_done()) {
        const HttpRequestHead &head = parser.head();
        if (head.contentLength && bodyBytes > *head.contentLength) {
            fuzz::finding("more body bytes than the Content-Length allows");
        }
        if (parser.is_done() && head.contentLength && !head.chunked && bodyBytes != *head.contentLength) {
            fuzz::finding("a finished body of another length than announced");
        }
        (void)head.path();
    }
    return 0;
}
