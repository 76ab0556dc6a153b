#pragma once
// JSON value type and strict readers for records that arrive from files and peers.

#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace tavvel {

// Key order is part of the wire and file formats, so objects keep insertion order.
using Json = nlohmann::ordered_json;

// Conversions between Qt text and the UTF-8 strings held in Json values.
std::string toStdString(const QString &text);
QString toQString(const std::string &utf8);
Json jsonString(const QString &text);
// A text value, or null when absent.
Json jsonStringOrNull(const std::optional<QString> &text);

// Builds an object from keys that are distinct by construction, in the order added. Unlike
// operator[], adding a key neither searches the keys already there nor moves them to grow:
// records and events are built this way by the thousand in a batch of files.
class JsonFields {
public:
    explicit JsonFields(std::size_t expectedKeys);
    JsonFields &add(const char *key, Json value);
    Json take() { return std::move(m_object); }

private:
    Json m_object;
};

// Parses JSON text; syntax errors and malformed UTF-8 become FormatError.
Json parseJson(const QByteArray &utf8);
Json parseJson(const QString &text);
// Parses JSON text that must hold an object; anything else is a FormatError.
Json parseJsonObject(const QByteArray &utf8);
// JSON text indented by two spaces per level.
QByteArray toIndentedJson(const Json &value);
// JSON text on one line, as sent on the wire.
QByteArray toCompactJson(const Json &value);

// Readers for object keys. "Required" ones throw FormatError when the key is missing or of
// the wrong type; "optional" ones give nothing for a missing key or null and throw
// FormatError for a present value of the wrong type. `what` names the record in messages.
void requireObject(const Json &value, const char *what);
QString requiredString(const Json &object, const char *key);
std::optional<QString> optionalString(const Json &object, const char *key);
qint64 requiredInteger(const Json &object, const char *key);
std::optional<qint64> optionalInteger(const Json &object, const char *key);
std::optional<bool> optionalBool(const Json &object, const char *key);
// The array under `key`, or nullptr when absent or null; any other type is a FormatError.
const Json *optionalArray(const Json &object, const char *key);

}  // namespace tavvel
