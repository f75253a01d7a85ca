#pragma once
#include <QString>
#include <QtGlobal>

#include <array>

// The installation's own settings (pvconsole.ini in the program folder): the
// page access codes, the reserved profile names, the inverters' guard words and
// the maker's network domain. Kept out of the code so an installation can set
// its own values; the shipped copy holds the defaults below.
namespace pv {

class InstallSettings {
public:
    static constexpr const char *kFileName = "pvconsole.ini";

    // Values used for keys the file does not hold (the same as the shipped file).
    QString layoutEditName = QStringLiteral("MoonGlade");
    QString templateName = QStringLiteral("MoonGladeTemplate");
    // Below the program folder, with a trailing '/'.
    QString templateFolder = QStringLiteral("MoonGlade/Template/");
    quint16 saveGuardWord = 0x55AA;
    quint16 serialGuardWord = 0x5AA5;
    QString makerDomain = QStringLiteral("pvmaker.example");
    // The three page access codes as stored:
    // "pbkdf2-sha256:<iterations>:<salt hex>:<key hex>" (PBKDF2-HMAC-SHA256,
    // a 32-byte key), or the code itself. Installations seeded before keep
    // "sha256:<salt>:<hex digest of salt followed by the code>". No
    // defaults: without the file no code opens a page.
    std::array<QString, 3> accessCodes;

    // 1, 2 or 3 for the code that the entered text is, 0 for none (an empty
    // text or an unset code never matches). Compares in constant time; the
    // last answer is remembered, so asking again costs no derivation.
    int accessCodeSlot(const QString &entered) const;
    bool isAccessCode(const QString &entered) const { return accessCodeSlot(entered) != 0; }

    // Where the values came from, and what was wrong with the file (missing,
    // unreadable, a damaged code, a guard word out of range); the defaults
    // stand in for what is wrong.
    QString path;
    bool loaded = false;
    QString problems;
    // What the user must be told at start-up (the file is there but cannot
    // be read, or holds damaged values); empty when all is well.
    QString startupProblems() const { return m_fileThere ? problems : QString(); }

    // Reads <folder>/pvconsole.ini.
    static InstallSettings load(const QString &folder);
    // The settings in force: loaded once from AppDir(), unless a test set others.
    static const InstallSettings &get();
    // Replaces the settings in force (nullptr: load from AppDir() again).
    static void setCurrent(const InstallSettings *settings);

    // PBKDF2 rounds of a newly stored code.
    static constexpr int kCodeIterations = 200000;
    // The stored form of a code for a salt given as hex text (for installers
    // and tests); a fresh random salt when saltHex is empty.
    static QString hashAccessCode(const QString &code, const QString &saltHex = QString(),
                                  int iterations = kCodeIterations);

private:
    bool m_fileThere = false;
    mutable QString m_lastEntered;
    mutable std::array<QString, 3> m_lastCodes;
    mutable int m_lastSlot = -1;
};

// The door in front of the access codes: after three wrong answers in a
// row, every answer is refused unchecked for 30 s, so the four digits
// cannot be tried one after another.
class AccessCodeGate {
public:
    static constexpr int kWrongInARow = 3;
    static constexpr int kLockMs = 30000;
    // The slot of an answer the user gave (0: refused).
    int check(const InstallSettings &install, const QString &entered);

private:
    int m_wrong = 0;
    qint64 m_lockedUntil = 0;
    bool m_locked = false;
};

// Puts settings in force for a scope (tests); restores the previous ones.
class ScopedInstallSettings {
public:
    explicit ScopedInstallSettings(InstallSettings settings);
    ~ScopedInstallSettings();
    ScopedInstallSettings(const ScopedInstallSettings &) = delete;
    ScopedInstallSettings &operator=(const ScopedInstallSettings &) = delete;

private:
    InstallSettings m_settings;
    const InstallSettings *m_previous;
};

} // namespace pv
