#pragma once
// The user's settings, in settings.json of the application data directory.

#include "domain/json.h"
#include "infrastructure/storage/safe_file_writer.h"

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QString>

#include <memory>

namespace tavvel {

struct AppSettings {
    QString roomServerUrl;  // base URL of the optional room server, trimmed; empty when none

    Json toJson() const;
    // "roomServerUrl" absent or null reads as empty; any value but text is a FormatError.
    static AppSettings fromJson(const Json &json);
    AppSettings copyWith(QString newRoomServerUrl) const;

    bool operator==(const AppSettings &) const = default;
};

class FileAppSettingsStore {
public:
    explicit FileAppSettingsStore(QString directory);

    QString directory() const { return m_directory; }

    // The stored settings; the defaults when there is no file or it holds something other
    // than an object. Throws FormatError for text that is not JSON or a bad value,
    // FileSystemError when the file cannot be read.
    QCoro::Task<AppSettings> load();
    // Replaces the stored settings. Throws FileSystemError.
    QCoro::Task<void> save(AppSettings settings);

private:
    QString m_directory;
    std::shared_ptr<SafeFileWriter> m_writer;
};

}  // namespace tavvel

Q_DECLARE_METATYPE(tavvel::AppSettings)
