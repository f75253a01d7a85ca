#pragma once
#include <QDateTime>
#include <QString>

#include <optional>

// Facts about the computer the console runs on. The time readings go through
// pv::clock(), so a test's clock governs them too.
namespace pv {

class Host {
public:
    virtual ~Host() = default;
    // The computer's DNS domain name ("" when it belongs to none); nullopt when
    // it cannot be had.
    virtual std::optional<QString> dnsDomainName() const = 0;
    virtual QString hostName() const = 0;
    // The first IPv4 address of an interface other than loopback, else
    // "127.0.0.1".
    virtual QString firstIPv4() const = 0;

    QDateTime localNow() const;
    qint64 tickCountMs() const;
};

Host &host();
// nullptr restores the real computer. Not owned.
void setHost(Host *h);

class ScopedHost {
public:
    explicit ScopedHost(Host &h);
    ~ScopedHost();
    ScopedHost(const ScopedHost &) = delete;
    ScopedHost &operator=(const ScopedHost &) = delete;

private:
    Host *m_previous;
};

class SystemHost : public Host {
public:
    // The resolver's local domain; when it has none, the part of the host name
    // after its first dot. nullopt when the host name cannot be read or the
    // name is longer than the 255 characters a domain name may have.
    std::optional<QString> dnsDomainName() const override;
    QString hostName() const override;
    QString firstIPv4() const override;
};

// Answers what a test sets.
class FakeHost : public Host {
public:
    std::optional<QString> domain = QString();
    QString name = QStringLiteral("testhost");
    QString ipv4 = QStringLiteral("127.0.0.1");

    std::optional<QString> dnsDomainName() const override { return domain; }
    QString hostName() const override { return name; }
    QString firstIPv4() const override { return ipv4; }
};

// The domain part of a host name: what follows its first dot, "" when none.
QString domainOfHostName(const QString &name);

} // namespace pv
