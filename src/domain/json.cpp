/*
 * Reads typed fields out of JSON objects and writes JSON text. The readers share one path: a
 * lookup treats an absent key and null alike, then a type check either converts the value or
 * throws FormatError naming the key and the type found. Writing appends to a single string by
 * recursing through the value, with quick forms for common types and the library's own writer for
 * the rest. Indented and compact output differ only in the indent passed in, where a negative one
 * means a single line.
 */
#include "domain/json.h"

#include "domain/errors.h"

#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>

namespace tavvel {

namespace {

// The library calls every number "number". Naming integers apart keeps messages useful: 1.5 where
// an integer is expected reads "found number", while 7 where a string is expected reads "found
// integer".
const char *typeName(const Json &value) {
    if (value.is_number_integer()) {
        return "integer";
    }
    return value.type_name();
}

[[noreturn]] void wrongType(const char *key, const char *expected, const Json &value) {
    throw FormatError(
        QStringLiteral("Expected \"%1\" to be %2, found %3.")
            .arg(QString::fromUtf8(key), QString::fromUtf8(expected), QString::fromUtf8(typeName(value))));
}

// The value under `key`, or nullptr when the key is absent or holds null.
const Json *present(const Json &object, const char *key) {
    // The library's find() on a value that is not an object just finds nothing, so without this
    // check an array or a string would pass for a record with its keys missing.
    requireObject(object, "record");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    // Points into `object`, so it is valid only while that object lives unchanged.
    return &*it;
}

const Json &required(const Json &object, const char *key) {
    const Json *value = present(object, key);
    if (!value) {
        throw FormatError(QStringLiteral("Missing required key \"%1\".").arg(QString::fromUtf8(key)));
    }
    return *value;
}

qint64 integerValue(const char *key, const Json &value) {
    // The parser stores non-negative integers as unsigned, and is_number_integer() is true for
    // those too, so this case must come first. Otherwise 9223372036854775808, one past the largest
    // qint64, would turn negative instead of being refused. A value such as 5.0 is stored as a
    // floating-point number and fails both tests.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > std::uint64_t(std::numeric_limits<qint64>::max())) {
            wrongType(key, "an integer", value);
        }
        return qint64(unsignedValue);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    wrongType(key, "an integer", value);
}

}  // namespace

JsonFields::JsonFields(std::size_t expectedKeys)
    : m_object(Json::object()) {
    // The ordered object is a vector of pairs underneath, so reserving keeps later additions from
    // moving earlier ones. The count is only a hint: more keys still fit, at the cost of a
    // regrowth.
    m_object.get_ref<Json::object_t &>().reserve(expectedKeys);
}

JsonFields &JsonFields::add(const char *key, Json value) {
    // Checked in debug builds only. The append below does not search, so a repeated key would
    // stand twice in the written text. Nothing may be added after take(), which leaves a null
    // value here instead of an object.
    Q_ASSERT(!m_object.contains(key));
    m_object.get_ref<Json::object_t &>().emplace_back(key, std::move(value));
    return *this;
}

std::string toStdString(const QString &text) { return text.toStdString(); }

QString toQString(const std::string &utf8) { return QString::fromStdString(utf8); }

Json jsonString(const QString &text) { return Json(text.toStdString()); }

Json jsonStringOrNull(const std::optional<QString> &text) { return text ? jsonString(*text) : Json(nullptr); }

Json parseJson(const QByteArray &utf8) {
    // Library exceptions are translated here, so callers have just FormatError to handle.
    try {
        return Json::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const Json::exception &error) {
        throw FormatError(QStringLiteral("Invalid JSON: %1").arg(QString::fromUtf8(error.what())));
    }
}

Json parseJson(const QString &text) { return parseJson(text.toUtf8()); }

Json parseJsonObject(const QByteArray &utf8) {
    Json value = parseJson(utf8);
    if (!value.is_object()) {
        throw FormatError(QStringLiteral("Expected a JSON object."));
    }
    return value;
}

namespace {

// Whether `text` is well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing past
// U+10FFFF), the text the library's writer copies through unchanged.
bool isWellFormedUtf8(const std::string &text) {
    const auto *byte = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = byte + text.size();
    while (byte < end) {
        const unsigned char lead = *byte;
        if (lead < 0x80) {
            ++byte;
            continue;
        }
        int continuation = 0;
        // Allowed range of the second byte, narrowed for four lead bytes: E0 needs at least A0 and
        // F0 at least 90, or the form would be overlong; ED stops at 9F, before the surrogates; F4
        // stops at 8F, the end of U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // C0 and C1 could only start overlong forms of ASCII, and 80 to BF cannot start a
        // character, so they fall through to the refusal.
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuation = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuation = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // The length test must come first, as it guards the reads after it. E2 82 at the end of
        // the text leaves 2 bytes where 2 continuation bytes are needed besides the lead, so 2 <=
        // 2 refuses it.
        if (end - byte <= continuation || byte[1] < low || byte[1] > high) {
            return false;
        }
        for (int next = 2; next <= continuation; ++next) {
            if (byte[next] < 0x80 || byte[next] > 0xBF) {
                return false;
            }
        }
        byte += continuation + 1;
    }
    return true;
}

// Writes JSON text exactly as Json::dump(indent, ' ', false, replace) does, several times faster:
// the library writes character by character through a virtual call and decodes UTF-8 as it goes.
// Values this writer has no quick form for (numbers with a fraction, text that is not
// well-formed UTF-8, binary) are written by the library itself.
class JsonWriter {
public:
    JsonWriter(std::string &out, int indent)
        : m_out(out),
          m_indent(indent) {}

    void value(const Json &json, int level) {
        switch (json.type()) {
        case Json::value_t::null: m_out += "null"; return;
        case Json::value_t::boolean: m_out += json.get<bool>() ? "true" : "false"; return;
        case Json::value_t::number_integer: _number(json.get<std::int64_t>()); return;
        case Json::value_t::number_unsigned: _number(json.get<std::uint64_t>()); return;
        case Json::value_t::string: _string(json.get_ref<const std::string &>()); return;
        case Json::value_t::object:
        case Json::value_t::array: _container(json, level); return;
        default: m_out += json.dump(m_indent, ' ', false, Json::error_handler_t::replace); return;
        }
    }

private:
    template <typename Number>
    void _number(Number number) {
        // The longest 64-bit values take 20 characters, such as -9223372036854775808, so to_chars
        // cannot run out of room and its error code needs no check. It writes no terminating zero,
        // hence the append by length.
        char digits[24];
        const auto written = std::to_chars(std::begin(digits), std::end(digits), number);
        m_out.append(digits, written.ptr);
    }

    void _string(const std::string &text) {
        // One pass without branches over the bytes, which the compiler can widen.
        unsigned char allBits = 0;
        bool escaped = false;
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            allBits |= byte;
            escaped |= (byte < 0x20) | (byte == '"') | (byte == '\\');
        }
        // `allBits` is the OR of all bytes, so below 0x80 it proves the text pure ASCII and the
        // slower UTF-8 check is skipped.
        if (!escaped && (allBits < 0x80 || isWellFormedUtf8(text))) {
            const std::size_t start = m_out.size();
            // Two extra bytes for the quotes. With 10 bytes already written, "ab" grows the output
            // to 14: quotes at 10 and 13, text from 11.
            m_out.resize(start + text.size() + 2);
            m_out[start] = '"';
            text.copy(m_out.data() + start + 1, text.size());
            m_out.back() = '"';
            return;
        }
        // The library adds the escapes and puts U+FFFD in place of malformed bytes.
        m_out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    }

    void _newLine(int level) {
        m_out += '\n';
        // Only called with an indent of zero or more; a negative one would become a huge count in
        // the conversion to size_t.
        m_out.append(std::size_t(level) * std::size_t(m_indent), ' ');
    }

    // An object or an array: the same frame, where an object's members carry their keys.
    void _container(const Json &json, int level) {
        const bool object = json.is_object();
        // Empty containers stay on one line even in indented text, matching the library.
        if (json.empty()) {
            m_out += object ? "{}" : "[]";
            return;
        }
        m_out += object ? '{' : '[';
        bool first = true;
        for (auto member = json.begin(); member != json.end(); ++member) {
            if (!first) {
                m_out += ',';
            }
            first = false;
            if (m_indent >= 0) {
                _newLine(level + 1);
            }
            if (object) {
                // key() throws on an array's iterator, so it may be called for objects only.
                _string(member.key());
                m_out += m_indent >= 0 ? ": " : ":";
            }
            value(*member, level + 1);
        }
        if (m_indent >= 0) {
            // The container's own level, so the closing bracket lines up with the line that opened
            // it.
            _newLine(level);
        }
        m_out += object ? '}' : ']';
    }

    std::string &m_out;
    int m_indent;
};

QByteArray writeJson(const Json &value, int indent) {
    std::string out;
    out.reserve(256);
    JsonWriter(out, indent).value(value, 0);
    return QByteArray::fromStdString(out);
}

}  // namespace

QByteArray toIndentedJson(const Json &value) { return writeJson(value, 2); }

QByteArray toCompactJson(const Json &value) { return writeJson(value, -1); }

void requireObject(const Json &value, const char *what) {
    if (!value.is_object()) {
        throw FormatError(QStringLiteral("Expected a JSON object for %1, found %2.")
                              .arg(QString::fromUtf8(what), QString::fromUtf8(typeName(value))));
    }
}

QString requiredString(const Json &object, const char *key) {
    const Json &value = required(object, key);
    // No conversion is attempted: a number under this key is an error, not text.
    if (!value.is_string()) {
        wrongType(key, "a string", value);
    }
    return toQString(value.get_ref<const std::string &>());
}

std::optional<QString> optionalString(const Json &object, const char *key) {
    const Json *value = present(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongType(key, "a string", *value);
    }
    return toQString(value->get_ref<const std::string &>());
}

qint64 requiredInteger(const Json &object, const char *key) { return integerValue(key, required(object, key)); }

std::optional<qint64> optionalInteger(const Json &object, const char *key) {
    const Json *value = present(object, key);
    if (!value) {
        return std::nullopt;
    }
    return integerValue(key, *value);
}

std::optional<bool> optionalBool(const Json &object, const char *key) {
    const Json *value = present(object, key);
    if (!value) {
        return std::nullopt;
    }
    // 0, 1 and "true" are refused too, so a mistyped flag cannot pass for a missing one.
    if (!value->is_boolean()) {
        wrongType(key, "true or false", *value);
    }
    return value->get<bool>();
}

const Json *optionalArray(const Json &object, const char *key) {
    const Json *value = present(object, key);
    if (value && !value->is_array()) {
        wrongType(key, "an array", *value);
    }
    // The array still belongs to `object`; the caller must not outlive or change it while
    // iterating.
    return value;
}

}  // namespace tavvel
