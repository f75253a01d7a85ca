/*
 * Answers questions about the computer: its name, DNS domain, first IPv4 address outside loopback,
 * and the time. Callers go through host(), which returns the object g_host points to, or else one
 * shared SystemHost built on first use. A ScopedHost swaps that pointer and puts the previous one
 * back when it ends, so nested scopes must end in the reverse order of their making.
 */
#include "platform/host.h"

#include "platform/clock.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

#include <climits>

#include <unistd.h>

namespace pv {
namespace {

Host *g_host = nullptr;

std::optional<QString> systemHostName()
{
    // The buffer starts zeroed and its last byte is withheld from the call, so the text ends in a
    // NUL at any length.
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(buf);
}

} // namespace

QDateTime Host::localNow() const { return clock().localNow(); }
qint64 Host::tickCountMs() const { return clock().monotonicMs(); }

Host &host()
{
    static SystemHost system;
    return g_host ? *g_host : system;
}

void setHost(Host *h) { g_host = h; }

ScopedHost::ScopedHost(Host &h) : m_previous(g_host) { g_host = &h; }
ScopedHost::~ScopedHost() { g_host = m_previous; }

QString domainOfHostName(const QString &name)
{
    const qsizetype dot = name.indexOf(u'.');
    if (dot < 0)
        return QString();
    // "pc.lab.local." gives "lab.local".
    QString domain = name.mid(dot + 1);
    while (domain.endsWith(u'.')) // a fully qualified name's root dot
        domain.chop(1);
    return domain;
}

std::optional<QString> SystemHost::dnsDomainName() const
{
    // Read first, so a failure here gives nullopt whatever the resolver knows.
    const auto name = systemHostName();
    if (!name)
        return std::nullopt;
    // Reads the resolver's configuration only; no query leaves the computer.
    QString domain = QHostInfo::localDomainName();
    if (domain.isEmpty())
        domain = domainOfHostName(*name);
    if (domain.size() > 255)
        return std::nullopt;
    return domain;
}

QString SystemHost::hostName() const
{
    return systemHostName().value_or(QString());
}

QString SystemHost::firstIPv4() const
{
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a.toString();
    return QStringLiteral("127.0.0.1");
}

} // namespace pv
