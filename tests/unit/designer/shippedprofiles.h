#pragma once
#include <QByteArray>
#include <QMap>
#include <QString>

// The profile folders shipped in data/: the layout-edit profile, its
// template layouts, the template name's marker folder and the monitoring
// profile. They are generated from the block registry with the console's
// height-code multiplier, so they always match the reader and the writer.
//
// To change what a page shows, edit the placements in shippedprofiles.cpp
// and write the files again:
//   PVCONSOLE_WRITE_SHIPPED_PROFILES=1 build/tests/unit_designer --gtest_filter='ShippedProfiles.*'
namespace shipped {

// Relative path below data/ -> file bytes (UTF-8, CRLF).
QMap<QString, QByteArray> profileFiles();

// The source tree's data folder, with a trailing '/'.
QString dataDir();

} // namespace shipped
