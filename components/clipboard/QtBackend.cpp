// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtBackend.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

QtBackend::QtBackend() = default;
QtBackend::~QtBackend() = default;

void QtBackend::Start(TargetChooser chooser, ChangeHandler onChange, WatchState watching)
{
    m_chooser = std::move(chooser);
    m_onChange = std::move(onChange);
    m_watching = std::move(watching);
    // Qt reports only changes made after this point: what the clipboard holds now is no change.
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &m_context,
        [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                changed();
        });
}

void QtBackend::changed()
{
    auto snapshot = std::make_shared<ClipboardSnapshot>();
    // Qt tells of a change as it happens here, so the watching state now is the one that counts.
    snapshot->watched = !m_watching || m_watching();
    if (const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard)) {
        snapshot->targets = mime->formats();
        if (m_chooser && snapshot->watched) {
            for (const QString &target : m_chooser(snapshot->targets)) {
                const QByteArray bytes = mime->data(target);
                if (static_cast<std::size_t>(bytes.size()) <= TargetSizeCap)
                    snapshot->contents.insert(target, bytes);
            }
        }
    }
    if (m_onChange)
        m_onChange(std::move(snapshot));
}

void QtBackend::Offer(ClipboardContent content)
{
    auto mime = std::make_unique<QMimeData>();
    for (const auto &[target, bytes] : content)
        mime->setData(target, bytes);
    QGuiApplication::clipboard()->setMimeData(mime.release(), QClipboard::Clipboard);
}
