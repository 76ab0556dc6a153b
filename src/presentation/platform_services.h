#pragma once
// The platform services the dashboard uses, each behind a small interface so that tests can
// put their own in place.

#include <QString>
#include <QUrl>

#include <memory>

namespace tavvel {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual QString text() const = 0;
    virtual void setText(const QString &text) = 0;
};

// Opens web links, files and folders with the platform's default handler.
class Launcher {
public:
    virtual ~Launcher() = default;
    // False when no handler took the URL.
    virtual bool open(const QUrl &url) = 0;
};

struct PlatformServices {
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<Launcher> launcher;

    // The system clipboard and QDesktopServices.
    static PlatformServices system();
};

}  // namespace tavvel
