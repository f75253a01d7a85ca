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
    // The three page access codes as stored: "sha256:<salt>:<hex digest of
    // salt followed by the code>", or the code itself. No defaults: without
    // the file no code opens a page.
    std::array<QString, 3> accessCodes;

    // 1, 2 or 3 for the code that the entered text is, 0 for none (an empty
    // text or an unset code never matches).
    int accessCodeSlot(const QString &entered) const;
    bool isAccessCode(const QString &entered) const { return accessCodeSlot(entered) != 0; }

    // Where the values came from, and what was wrong with the file (missing,
    // a guard word out of range); the defaults stand in for what is wrong.
    QString path;
    bool loaded = false;
    QString problems;

    // Reads <folder>/pvconsole.ini.
    static InstallSettings load(const QString &folder);
    // The settings in force: loaded once from AppDir(), unless a test set others.
    static const InstallSettings &get();
    // Replaces the settings in force (nullptr: load from AppDir() again).
    static void setCurrent(const InstallSettings *settings);

    // The stored form of a code for a given salt (for installers and tests).
    static QString hashAccessCode(const QString &code, const QString &salt);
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
