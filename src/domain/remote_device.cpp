/*
 * Builds a device's URL for a path by handing its scheme, host and port to Endpoint.
 */
#include "domain/remote_device.h"

#include "domain/endpoint.h"

namespace tavvel {

QUrl RemoteDevice::uri(const QString &path) const { return Endpoint{scheme, host, port}.url(path); }

}  // namespace tavvel
