/*
 * Turns Beast's parser callbacks into an HttpRequestHead and a stream of body bytes. The request
 * line and two header fields are copied as they are parsed, then on_header_impl adds what depends
 * on the complete header. Plain and chunked bodies both go through deliver(), which hands the
 * bytes to the callback or stops parsing with bodyRefused().
 */
#include "infrastructure/http/http_request_parser.h"

#include <boost/beast/http/rfc7230.hpp>
#include <boost/system/error_code.hpp>

#include <limits>

namespace tavvel {

namespace http = boost::beast::http;

QByteArray HttpRequestHead::path() const {
    // For "/a?x=1" the index is 2, giving "/a"; without a '?' it is -1 and the whole target is
    // returned.
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

HttpRequestParser::HttpRequestParser(std::uint32_t headerLimit) {
    header_limit(headerLimit);
    // Our own limits apply per route: JSON bodies are bounded, uploads by their offer.
    // (An empty limit compares as exceeded in this Beast version, so use the largest value.)
    body_limit(std::numeric_limits<std::uint64_t>::max());
}

boost::system::error_code HttpRequestParser::bodyRefused() {
    return boost::system::errc::make_error_code(boost::system::errc::operation_canceled);
}

void HttpRequestParser::on_request_impl(http::verb, boost::beast::string_view methodText,
                                        boost::beast::string_view target, int version, boost::system::error_code &) {
    // The views point into the caller's input buffer, so the head needs its own copies.
    m_head.method = QByteArray(methodText.data(), qsizetype(methodText.size()));
    m_head.target = QByteArray(target.data(), qsizetype(target.size()));
    m_head.version = version;
}

void HttpRequestParser::on_field_impl(http::field name, boost::beast::string_view, boost::beast::string_view value,
                                      boost::system::error_code &) {
    if (name == http::field::expect) {
        // "100-continue" is the only expectation defined; compare case-insensitively.
        m_head.expectContinue = boost::beast::iequals(value, "100-continue");
    } else if (name == http::field::content_range) {
        m_head.contentRange = QByteArray(value.data(), qsizetype(value.size())).trimmed();
    }
}

void HttpRequestParser::on_header_impl(boost::system::error_code &) {
    // Unset when no Content-Length was sent, which differs from a length of 0.
    if (const auto length = content_length()) {
        m_head.contentLength = *length;
    }
    m_head.chunked = chunked();
    m_head.keepAlive = keep_alive();
    // HTTP/1.0 has no interim 100 answer, so its expectation is dropped once all fields have been
    // seen.
    if (m_head.version < 11) {
        m_head.expectContinue = false;
    }
}

void HttpRequestParser::on_body_init_impl(const boost::optional<std::uint64_t> &, boost::system::error_code &) {}

std::size_t HttpRequestParser::deliver(boost::beast::string_view body, boost::system::error_code &ec) {
    if (body.empty()) {
        return 0;
    }
    // With no callback set, the bytes count as consumed and are discarded. A refusal reports 0
    // consumed along with the error.
    if (m_onBody && !m_onBody(std::string_view(body.data(), body.size()))) {
        ec = bodyRefused();
        return 0;
    }
    return body.size();
}

std::size_t HttpRequestParser::on_body_impl(boost::beast::string_view body, boost::system::error_code &ec) {
    return deliver(body, ec);
}

void HttpRequestParser::on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::system::error_code &) {}

std::size_t HttpRequestParser::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                                  boost::system::error_code &ec) {
    return deliver(body, ec);
}

void HttpRequestParser::on_finish_impl(boost::system::error_code &) {}

}  // namespace tavvel
