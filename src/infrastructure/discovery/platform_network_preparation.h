#pragma once
// Whether the local network may be used, asked once at startup. Desktop systems need no
// preparation, so the answer is "ready" at once; the channel is held for platforms that do.

#include "infrastructure/discovery/platform_channel.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace tavvel {

struct PlatformNetworkReadiness {
    bool ready = false;
    QString message;
};

class PlatformNetworkPreparation {
public:
    static constexpr const char *channelName = "tavvel/network";

    // Bound to the host's channel of the name above.
    PlatformNetworkPreparation();
    explicit PlatformNetworkPreparation(std::unique_ptr<PlatformMethodChannel> channel);
    ~PlatformNetworkPreparation();

    QCoro::Task<PlatformNetworkReadiness> prepare();

private:
    std::unique_ptr<PlatformMethodChannel> m_channel;
};

}  // namespace tavvel
