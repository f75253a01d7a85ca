/*
 * Loads the installation settings from the INI file, checks entered access codes against their
 * stored forms, and keeps one current settings object. load() fills an object whose defaults stand
 * wherever a key is absent, classifies each code with parseStored() and rewrites plain ones
 * hashed. An entered code goes through AccessCodeGate::check(), which counts wrong answers, then
 * accessCodeSlot(), which remembers its last result, then codeMatches(). The static pointer
 * g_settings is shared by get(), setCurrent() and ScopedInstallSettings, and get() loads only when
 * it is null.
 */
#include "platform/installsettings.h"

#include "platform/appdir.h"
#include "platform/clock.h"
#include "platform/inifile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <memory>

namespace pv {
namespace {

// Owns what get() loaded; g_settings merely borrows, and may point instead at an object owned by a
// caller or by a ScopedInstallSettings.
std::unique_ptr<InstallSettings> g_loaded;
const InstallSettings *g_settings = nullptr;

// Equal lengths and bytes, in a time that does not tell where they differ.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Differences are gathered with OR over the full length, so the loop has no early exit; one
    // differing bit anywhere leaves diff nonzero.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Also the length of a SHA-256 digest, so parseStored() uses it to check both hashed forms.
constexpr int kKeyBytes = 32;
constexpr int kMinIterations = 1;
constexpr int kMaxIterations = 10000000;
// The rounds of a code the console stores itself, as the shipped ones.
constexpr int kStoredIterations = 200000;

QByteArray pbkdf2(const QString &code, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, code.toUtf8(), salt, iterations,
                                              kKeyBytes);
}

struct StoredCode {
    enum class Kind { Plain, Sha256, Pbkdf2, Damaged } kind = Kind::Plain;
    int iterations = 0;
    QByteArray salt; // bytes (PBKDF2) or the text as written (SHA-256)
    QByteArray key;  // the derived key or digest, as bytes
};

// Sorts a stored code by its prefix and splits it into fields. Text with neither prefix is Plain,
// even if it contains colons; text with a prefix but bad fields is Damaged and never falls back to
// Plain, so a broken hash cannot itself serve as the code.
StoredCode parseStored(const QString &stored)
{
    StoredCode c;
    const QStringList parts = stored.split(u':');
    if (stored.startsWith(QLatin1String("pbkdf2-sha256:"), Qt::CaseInsensitive)) {
        bool ok = false;
        // Set before the checks so that each early return reports damage; only a fully valid
        // record is upgraded below.
        c.kind = StoredCode::Kind::Damaged;
        if (parts.size() != 4)
            return c;
        c.iterations = parts[1].toInt(&ok);
        c.salt = QByteArray::fromHex(parts[2].toLatin1());
        c.key = QByteArray::fromHex(parts[3].toLatin1());
        // The iteration count comes from the file, so its upper bound also limits how long one
        // derivation can take. The key must be 64 hex digits, giving 32 bytes.
        if (ok && c.iterations >= kMinIterations && c.iterations <= kMaxIterations && !c.salt.isEmpty() &&
            c.key.size() == kKeyBytes)
            c.kind = StoredCode::Kind::Pbkdf2;
        return c;
    }
    if (stored.startsWith(QLatin1String("sha256:"), Qt::CaseInsensitive)) {
        c.kind = StoredCode::Kind::Damaged;
        if (parts.size() != 3)
            return c;
        // This salt is hashed as the text written, not decoded from hex, and unlike the PBKDF2 one
        // it may be empty.
        c.salt = parts[1].toUtf8();
        c.key = QByteArray::fromHex(parts[2].toLatin1());
        if (c.key.size() == kKeyBytes)
            c.kind = StoredCode::Kind::Sha256;
        return c;
    }
    // An empty stored code also ends here, as Plain with an empty key; callers test for emptiness
    // themselves.
    c.key = stored.toUtf8();
    return c;
}

bool codeMatches(const QString &stored, const QString &entered)
{
    // Without this test an unset code would parse as Plain with an empty key and match an empty
    // entry.
    if (stored.isEmpty() || entered.isEmpty())
        return false;
    const StoredCode c = parseStored(stored);
    switch (c.kind) {
    // The salt and count stored with the code are used, so codes written with different counts
    // keep working side by side.
    case StoredCode::Kind::Pbkdf2: return sameBytes(pbkdf2(entered, c.salt, c.iterations), c.key);
    case StoredCode::Kind::Sha256:
        return sameBytes(QCryptographicHash::hash(c.salt + entered.toUtf8(), QCryptographicHash::Sha256), c.key);
    case StoredCode::Kind::Plain: return sameBytes(entered.toUtf8(), c.key);
    case StoredCode::Kind::Damaged: break;
    }
    return false;
}

// Leaves word at its default when the key is absent or its value is refused; only a refused value
// adds a problem.
void readGuard(const IniFile &ini, const char *key, quint16 &word, QStringList &problems)
{
    const QString text = ini.readString(QStringLiteral("Inverter"), QLatin1String(key));
    if (text.isEmpty())
        return;
    // The fallback -1 lies outside the accepted range, so it is reported like 70000 would be,
    // while 65535 still passes.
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
    // The codes are part of the comparison because accessCodes is public: changing one makes the
    // remembered answer stale. A slot of -1 means nothing is remembered yet, whereas 0 is a
    // remembered mismatch.
    if (m_lastSlot >= 0 && entered == m_lastEntered && accessCodes == m_lastCodes)
        return m_lastSlot;
    // Counting down lets the lowest slot win: if codes 1 and 3 are equal, slot becomes 3 and then
    // 1.
    int slot = 0;
    // Every code is tried, so the time taken does not tell which one matched.
    for (int i = 3; i >= 1; --i)
        if (codeMatches(accessCodes[static_cast<size_t>(i - 1)], entered))
            slot = i;
    m_lastEntered = entered;
    m_lastCodes = accessCodes;
    m_lastSlot = slot;
    return slot;
}

QString InstallSettings::hashAccessCode(const QString &code, const QString &saltHex, int iterations)
{
    QByteArray salt = QByteArray::fromHex(saltHex.toLatin1());
    // Salt text without any hex digits decodes to nothing and gets a random salt too.
    if (salt.isEmpty()) {
        salt.resize(16);
        // The 16 bytes are filled as four 32-bit words.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), salt.size() / 4);
    }
    return QStringLiteral("pbkdf2-sha256:%1:%2:%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(pbkdf2(code, salt, iterations).toHex()));
}

int AccessCodeGate::check(const InstallSettings &install, const QString &entered)
{
    const qint64 now = clock().monotonicMs();
    // Answers during the lock are neither checked nor counted, so they do not prolong it. With the
    // third wrong answer at 3000 ms, 32999 is still refused and 33000 is checked again.
    if (m_locked && now < m_lockedUntil)
        return 0;
    m_locked = false;
    const int slot = install.accessCodeSlot(entered);
    if (slot != 0) {
        m_wrong = 0;
        return slot;
    }
    if (++m_wrong >= kWrongInARow) {
        // The count restarts with the lock, so three more wrong answers are needed after it ends.
        m_wrong = 0;
        m_locked = true;
        m_lockedUntil = now + kLockMs;
    }
    return 0;
}

InstallSettings InstallSettings::load(const QString &folder)
{
    InstallSettings s;
    s.path = QDir(folder).filePath(QLatin1String(kFileName));
    IniFile ini(s.path, filecap::kInstallSettings);
    // m_fileThere is still false here, so startupProblems() stays empty for a missing file
    // although problems names it.
    if (!ini.exists()) {
        s.problems = QStringLiteral("%1 is missing").arg(s.path);
        return s;
    }
    s.m_fileThere = true;
    // The INI layer reads a refused file as an empty one.
    if (const QString refused = ini.refusal(); !refused.isEmpty()) {
        s.problems = refused;
        return s;
    }
    s.loaded = true;
    QStringList problems;
    for (int i = 0; i < 3; ++i) {
        const QString key = QStringLiteral("Code%1").arg(i + 1);
        QString &code = s.accessCodes[static_cast<size_t>(i)];
        code = ini.readString(QStringLiteral("Access"), key);
        const StoredCode::Kind kind = parseStored(code).kind;
        if (kind == StoredCode::Kind::Damaged) {
            problems << QStringLiteral("%1 of %2 is damaged").arg(key, s.path);
            // An emptied code matches nothing, so a damaged entry closes its slot while the other
            // codes keep working.
            code.clear();
        } else if (kind == StoredCode::Kind::Plain && !code.isEmpty()) {
            // A code set by hand in plain text (a fresh installation) is
            // stored hashed from its first start on, so the file stops
            // showing it.
            const QString hashed = hashAccessCode(code, QString(), kStoredIterations);
            // The hash replaces the plain text in memory only once it is written. If writing
            // fails, the code still works through the Plain branch and the next load tries again.
            if (ini.writeString(QStringLiteral("Access"), key, hashed))
                code = hashed;
            else
                problems << QStringLiteral("%1 is in plain text and could not be stored hashed in %2: %3")
                                .arg(key, s.path, ini.lastReason());
        }
    }
    const QString profiles = QStringLiteral("Profiles");
    // The present member value is passed as the fallback, so an absent key keeps the default.
    s.layoutEditName = ini.readString(profiles, QStringLiteral("LayoutEditName"), s.layoutEditName);
    s.templateName = ini.readString(profiles, QStringLiteral("TemplateName"), s.templateName);
    s.templateFolder = ini.readString(profiles, QStringLiteral("TemplateFolder"), s.templateFolder);
    // Brings the folder to the form the header promises: "A\B" becomes "A/B/". An empty value
    // stays empty, since a lone "/" would mean the root.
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
    if (!g_settings) {
        // Replacing g_loaded destroys the object of an earlier load, so references from get() do
        // not survive setCurrent(nullptr) followed by another get().
        g_loaded = std::make_unique<InstallSettings>(load(AppDir()));
        if (!g_loaded->problems.isEmpty())
            qWarning("pvconsole: installation settings: %s", qPrintable(g_loaded->problems));
        g_settings = g_loaded.get();
    }
    return *g_settings;
}

void InstallSettings::setCurrent(const InstallSettings *settings)
{
    g_settings = settings;
}

// m_previous is taken before the body replaces the pointer. It may be null, in which case the next
// get() after the scope loads from the file. Nested scopes must end in reverse order.
ScopedInstallSettings::ScopedInstallSettings(InstallSettings settings)
    : m_settings(std::move(settings)), m_previous(g_settings)
{
    g_settings = &m_settings;
}

ScopedInstallSettings::~ScopedInstallSettings()
{
    g_settings = m_previous;
}

} // namespace pv
