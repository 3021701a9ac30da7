// SPDX-License-Identifier: GPL-3.0-or-later
#include "components/clipboard/OwnerMarker.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

// The shell extension marks our copy-back with a name of its own copy: it must be ours, or a
// copy-back coming round through GNOME would be parked again.
TEST(ExtensionNames, TheExtensionsOwnerMarkerIsOurs)
{
    QFile bridge(QStringLiteral(SOURCE_DIR "/gnome-extension/bridge.js"));
    ASSERT_TRUE(bridge.open(QIODevice::ReadOnly));
    const QString script = QString::fromUtf8(bridge.readAll());
    const QRegularExpressionMatch found
        = QRegularExpression(QStringLiteral(R"(const\s+OwnerMarker\s*=\s*'([^']*)')"))
              .match(script);
    ASSERT_TRUE(found.hasMatch()) << "bridge.js names no OwnerMarker";
    EXPECT_EQ(found.captured(1).toStdString(), OwnerMarkerTarget.toStdString());
}
