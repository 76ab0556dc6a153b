#include "domain/json.h"

#include "domain/errors.h"

#include <cstdint>
#include <limits>

namespace tavvel {

namespace {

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
    requireObject(object, "record");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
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

std::string toStdString(const QString &text) { return text.toStdString(); }

QString toQString(const std::string &utf8) { return QString::fromStdString(utf8); }

Json jsonString(const QString &text) { return Json(text.toStdString()); }

Json jsonStringOrNull(const std::optional<QString> &text) { return text ? jsonString(*text) : Json(nullptr); }

Json parseJson(const QByteArray &utf8) {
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

QByteArray toIndentedJson(const Json &value) {
    return QByteArray::fromStdString(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

QByteArray toCompactJson(const Json &value) {
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void requireObject(const Json &value, const char *what) {
    if (!value.is_object()) {
        throw FormatError(QStringLiteral("Expected a JSON object for %1, found %2.")
                              .arg(QString::fromUtf8(what), QString::fromUtf8(typeName(value))));
    }
}

QString requiredString(const Json &object, const char *key) {
    const Json &value = required(object, key);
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
    return value;
}

}  // namespace tavvel
