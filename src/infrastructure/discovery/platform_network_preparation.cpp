#include "infrastructure/discovery/platform_network_preparation.h"

namespace tavvel {

PlatformNetworkPreparation::PlatformNetworkPreparation()
    : PlatformNetworkPreparation(hostPlatformMethodChannel(QString::fromLatin1(channelName))) {}

PlatformNetworkPreparation::PlatformNetworkPreparation(std::unique_ptr<PlatformMethodChannel> channel)
    : m_channel(std::move(channel)) {}

PlatformNetworkPreparation::~PlatformNetworkPreparation() = default;

QCoro::Task<PlatformNetworkReadiness> PlatformNetworkPreparation::prepare() {
    // No native call: this platform lets applications use the local network without asking.
    co_return PlatformNetworkReadiness{true, QStringLiteral("Local network ready.")};
}

}  // namespace tavvel
