#pragma once
// Incremental HTTP/1.1 request parser on top of Beast's basic_parser. The request head is
// collected into plain fields; body bytes go straight to a callback, never into a buffer.

#include <boost/beast/http/basic_parser.hpp>

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tavvel {

struct HttpRequestHead {
    QByteArray method;  // as sent; methods are case-sensitive
    QByteArray target;  // request target, e.g. "/transfer/upload/abc?x=1"
    int version = 11;   // 10 or 11
    std::optional<std::uint64_t> contentLength;
    bool chunked = false;
    bool expectContinue = false;
    bool keepAlive = true;
    // The Content-Range field as sent (an upload that continues a file); empty when absent.
    QByteArray contentRange;

    // The target's path without the query string, still percent-encoded.
    QByteArray path() const;
};

class HttpRequestParser : public boost::beast::http::basic_parser<true> {
public:
    // Receives body bytes as they are parsed; returning false stops the parser with
    // `bodyRefused()` as its error.
    using BodyCallback = std::function<bool(std::string_view)>;

    explicit HttpRequestParser(std::uint32_t headerLimit);

    const HttpRequestHead &head() const { return m_head; }
    void setBodyCallback(BodyCallback callback) { m_onBody = std::move(callback); }

    // The error reported when the body callback declined more bytes.
    static boost::system::error_code bodyRefused();

private:
    void on_request_impl(boost::beast::http::verb method, boost::beast::string_view methodText,
                         boost::beast::string_view target, int version, boost::system::error_code &ec) override;
    void on_response_impl(int, boost::beast::string_view, int, boost::system::error_code &) override {}
    void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText,
                       boost::beast::string_view value, boost::system::error_code &ec) override;
    void on_header_impl(boost::system::error_code &ec) override;
    void on_body_init_impl(const boost::optional<std::uint64_t> &contentLength, boost::system::error_code &ec) override;
    std::size_t on_body_impl(boost::beast::string_view body, boost::system::error_code &ec) override;
    void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions,
                              boost::system::error_code &ec) override;
    std::size_t on_chunk_body_impl(std::uint64_t remain, boost::beast::string_view body,
                                   boost::system::error_code &ec) override;
    void on_finish_impl(boost::system::error_code &ec) override;

    std::size_t deliver(boost::beast::string_view body, boost::system::error_code &ec);

    HttpRequestHead m_head;
    BodyCallback m_onBody;
};

}  // namespace tavvel
