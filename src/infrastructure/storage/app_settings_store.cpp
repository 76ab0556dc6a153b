/*
 * Reads and writes the settings as one JSON object, with the reading done in the background and
 * the writing handed to a shared SafeFileWriter. Loading takes bytes through parseJson to
 * fromJson; saving takes the reverse way through toJson, inside a producer given to the writer.
 */
#include "infrastructure/storage/app_settings_store.h"

#include "infrastructure/storage/json_file.h"

namespace tavvel {

namespace {
const QString settingsFileName = QStringLiteral("settings.json");
}

Json AppSettings::toJson() const {
    Json json = Json::object();
    json["roomServerUrl"] = jsonString(roomServerUrl);
    return json;
}

AppSettings AppSettings::fromJson(const Json &json) {
    requireObject(json, "settings");
    return AppSettings{optionalString(json, "roomServerUrl").value_or(QString())};
}

AppSettings AppSettings::copyWith(QString newRoomServerUrl) const { return AppSettings{std::move(newRoomServerUrl)}; }

// m_writer's path is built from m_directory, so that member must stay declared first.
FileAppSettingsStore::FileAppSettingsStore(QString directory)
    : m_directory(std::move(directory)),
      m_writer(SafeFileWriter::forFile(m_directory + u'/' + settingsFileName)) {}

QCoro::Task<AppSettings> FileAppSettingsStore::load() {
    auto reading = readFileInBackground(m_writer->path());
    const auto bytes = co_await std::move(reading);
    if (!bytes) {
        co_return AppSettings{};
    }
    const Json value = parseJson(*bytes);
    // JSON such as [] or 3 gives the defaults here, before fromJson's requireObject could refuse
    // it.
    co_return value.is_object() ? AppSettings::fromJson(value) : AppSettings{};
}

QCoro::Task<void> FileAppSettingsStore::save(AppSettings settings) {
    // This copy keeps the writer alive should the store be destroyed during the write.
    auto writer = m_writer;
    // co_await takes names only: see "Coroutines and g++ 12" in README.md.
    SafeFileWriter::Producer produce = [settings = std::move(settings)] { return toIndentedJson(settings.toJson()); };
    co_await writer->write(std::move(produce));
}

}  // namespace tavvel
