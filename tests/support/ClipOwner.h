#pragma once

#include "XClip.h"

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
        m_process.waitForStarted();
        m_ready = m_process.waitForReadyRead(5000) && m_process.readLine().trimmed() == "ready";
    }
    ~ClipOwner()
    {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    ClipOwner(const ClipOwner &) = delete;
    ClipOwner &operator=(const ClipOwner &) = delete;

    bool Ready() const { return m_ready; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_ready = false;
};
