// The shipped profile folders are what the generator makes of the block
// registry; with PVCONSOLE_WRITE_SHIPPED_PROFILES=1 the test writes them.

#include "unit/designer/shippedprofiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

TEST(ShippedProfiles, MatchTheGenerator)
{
    const QMap<QString, QByteArray> files = shipped::profileFiles();
    const bool write = qEnvironmentVariable("PVCONSOLE_WRITE_SHIPPED_PROFILES") == QLatin1String("1");
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = shipped::dataDir() + it.key();
        if (write) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
            f.write(it.value());
            continue;
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(path) << " is not shipped";
        EXPECT_TRUE(f.readAll() == it.value()) << qPrintable(it.key()) << " differs from the generator's";
    }
}

} // namespace
