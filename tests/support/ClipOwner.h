// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "WaitFor.h"

#include <QFile>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>
#include <vector>

// Runs the test clipboard owner as a second process offering several targets at once; stopped
// by its process id when the object goes.
class ClipOwner
{
public:
    // options before the targets: "--stall", "3000"; "--die"; "--ignore"; "--die-mid-incr";
    // "--chunk", "1048576".
    explicit ClipOwner(
        const std::vector<std::pair<QString, QByteArray>> &targets, const QStringList &options = {})
    {
        QStringList arguments = options;
        int index = 0;
        for (const auto &[target, bytes] : targets) {
            const QString name = m_dir.filePath(QString::number(index++));
            QFile file(name);
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
            file.close();
            arguments << QStringLiteral("-t") << target << name;
        }
        m_process.start(QStringLiteral(BUILD_DIR "/tests/support/clipowner"), arguments);
        m_ready = WaitFor([&] { return m_process.canReadLine() || !Running(); })
            && m_process.readLine().trimmed() == "ready";
    }
    ~ClipOwner()
    {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    ClipOwner(const ClipOwner &) = delete;
    ClipOwner &operator=(const ClipOwner &) = delete;

    bool Ready() const { return m_ready; }

    // Waits until a reader has asked this owner for the target (TARGETS for the list): the sign
    // that a change has been looked at, which no fixed time can tell. Also after the owner ended.
    bool WaitAsked(const QByteArray &target)
    {
        return WaitFor([&] {
            while (m_process.canReadLine())
                m_asked.append(m_process.readLine().trimmed());
            return m_asked.contains("asked " + target);
        });
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_ready = false;
    QList<QByteArray> m_asked;

    bool Running() const { return m_process.state() != QProcess::NotRunning; }
};
