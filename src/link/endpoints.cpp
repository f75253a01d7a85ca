/*
 * Looks up each endpoint in the environment at every call and caches nothing, so a changed
 * variable counts from the next call; the bridge host alone is constant.
 */
#include "link/endpoints.h"

#include <QStringList>

namespace pv {
namespace {

QString wifiHost(int index, const char *fallback)
{
    const QStringList hosts =
        qEnvironmentVariable("PVCONSOLE_WIFI_HOSTS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Any other count drops the whole list, so both hosts fall back together: "a:" leaves one
    // part, and index 1 would overrun it.
    if (hosts.size() == 2)
        return hosts.at(index).trimmed();
    return QString::fromLatin1(fallback);
}

QString portFrom(const char *variable, const char *fallback)
{
    const QString v = qEnvironmentVariable(variable).trimmed();
    // Unset and blank count alike; other text is returned without a check that it is a number.
    return v.isEmpty() ? QString::fromLatin1(fallback) : v;
}

} // namespace

QString wifiFirstHost() { return wifiHost(0, "192.168.50.1"); }
QString wifiSecondHost() { return wifiHost(1, "192.168.60.1"); }
QString wifiPort() { return portFrom("PVCONSOLE_WIFI_PORT", "5001"); }
QString bridgeHost() { return QStringLiteral("127.0.0.1"); }
QString bridgePort() { return portFrom("PVCONSOLE_BRIDGE_PORT", "5020"); }
QString plcPort() { return portFrom("PVCONSOLE_PLC_PORT", "502"); }
QString gatewayPort() { return portFrom("PVCONSOLE_GATEWAY_PORT", "502"); }

} // namespace pv
