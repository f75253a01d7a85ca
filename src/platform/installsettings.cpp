#include "platform/installsettings.h"

#include "platform/appdir.h"
#include "platform/inifile.h"

#include <QCryptographicHash>
#include <QDir>

#include <memory>

namespace pv {
namespace {

std::unique_ptr<InstallSettings> g_loaded;
const InstallSettings *g_current = nullptr;

bool codeMatches(const QString &stored, const QString &entered)
{
    if (stored.isEmpty() || entered.isEmpty())
        return false;
    if (stored.startsWith(QLatin1String("sha256:"), Qt::CaseInsensitive)) {
        const QStringList parts = stored.split(u':');
        if (parts.size() != 3)
            return false;
        return InstallSettings::hashAccessCode(entered, parts[1]).compare(stored, Qt::CaseInsensitive) == 0;
    }
    return stored == entered;
}

void readGuard(const IniFile &ini, const char *key, quint16 &word, QStringList &problems)
{
    const QString text = ini.readString(QStringLiteral("Inverter"), QLatin1String(key));
    if (text.isEmpty())
        return;
    const int v = ini.readInteger(QStringLiteral("Inverter"), QLatin1String(key), -1);
    if (v < 0 || v > 0xFFFF) {
        problems << QStringLiteral("%1 \"%2\" is not a 16-bit value").arg(QLatin1String(key), text);
        return;
    }
    word = static_cast<quint16>(v);
}

} // namespace

int InstallSettings::accessCodeSlot(const QString &entered) const
{
    for (int i = 0; i < 3; ++i)
        if (codeMatches(accessCodes[static_cast<size_t>(i)], entered))
            return i + 1;
    return 0;
}

QString InstallSettings::hashAccessCode(const QString &code, const QString &salt)
{
    const QByteArray digest =
        QCryptographicHash::hash((salt + code).toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("sha256:%1:%2").arg(salt, QString::fromLatin1(digest));
}

InstallSettings InstallSettings::load(const QString &folder)
{
    InstallSettings s;
    s.path = QDir(folder).filePath(QLatin1String(kFileName));
    IniFile ini(s.path);
    if (!ini.exists()) {
        s.problems = QStringLiteral("%1 is missing").arg(s.path);
        return s;
    }
    s.loaded = true;
    QStringList problems;
    for (int i = 0; i < 3; ++i)
        s.accessCodes[static_cast<size_t>(i)] =
            ini.readString(QStringLiteral("Access"), QStringLiteral("Code%1").arg(i + 1));
    const QString profiles = QStringLiteral("Profiles");
    s.layoutEditName = ini.readString(profiles, QStringLiteral("LayoutEditName"), s.layoutEditName);
    s.templateName = ini.readString(profiles, QStringLiteral("TemplateName"), s.templateName);
    s.templateFolder = ini.readString(profiles, QStringLiteral("TemplateFolder"), s.templateFolder);
    s.templateFolder.replace(u'\\', u'/');
    if (!s.templateFolder.isEmpty() && !s.templateFolder.endsWith(u'/'))
        s.templateFolder += u'/';
    readGuard(ini, "SaveGuardWord", s.saveGuardWord, problems);
    readGuard(ini, "SerialGuardWord", s.serialGuardWord, problems);
    s.makerDomain = ini.readString(QStringLiteral("Network"), QStringLiteral("MakerDomain"), s.makerDomain);
    s.problems = problems.join(QStringLiteral("; "));
    return s;
}

const InstallSettings &InstallSettings::get()
{
    if (!g_current) {
        g_loaded = std::make_unique<InstallSettings>(load(AppDir()));
        if (!g_loaded->problems.isEmpty())
            qWarning("pvconsole: installation settings: %s", qPrintable(g_loaded->problems));
        g_current = g_loaded.get();
    }
    return *g_current;
}

void InstallSettings::setCurrent(const InstallSettings *settings)
{
    g_current = settings;
}

ScopedInstallSettings::ScopedInstallSettings(InstallSettings settings)
    : m_settings(std::move(settings)), m_previous(g_current)
{
    g_current = &m_settings;
}

ScopedInstallSettings::~ScopedInstallSettings()
{
    g_current = m_previous;
}

} // namespace pv
