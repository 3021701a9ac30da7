// SPDX-License-Identifier: GPL-3.0-or-later
#include "DragOut.h"

#include "BitmapImage.h"
#include "DirectSave.h"
#include "codecs/pngwriter.h"
#include "thumbgrid.h"

#include <QDrag>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QPixmap>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <future>

namespace {

// What a drag hands over, made on a worker: the PNG, and whether its file was written.
struct Payload {
    QByteArray png;
    bool fileWritten = false;
};

// This runs on the worker thread on its own copy of the bitmap. If encoding fails, the payload is
// empty: no PNG and no file.
Payload makePayload(const TBitmap &bitmap, const std::filesystem::path &file)
{
    Payload payload;
    try {
        codecs::encodePng(bitmap, [&payload](const void *data, std::size_t size) {
            payload.png.append(static_cast<const char *>(data), static_cast<qsizetype>(size));
        });
    } catch (const std::exception &) {
        return {};
    }
    // Without a runtime folder there is no file name, so only the PNG is offered.
    if (file.empty())
        return payload;
    try {
        // The file is written only once the PNG is complete, and never over an existing file.
        payload.fileWritten = graphics::WriteFileAtomically(
            file,
            [&payload](const graphics::ByteSink &sink) {
                sink(payload.png.constData(), static_cast<std::size_t>(payload.png.size()));
            },
            graphics::Replace::No);
    } catch (const std::exception &) {
        payload.fileWritten = false;
    }
    return payload;
}

// The drag's data. Receivers ask for it while the drag runs or just after the drop, on the
// window's thread; an answer that needs the PNG waits for the worker to finish it.
class DragData : public QMimeData
{
public:
    DragData(std::shared_future<Payload> payload, std::filesystem::path file,
        std::unique_ptr<DirectSave> directSave, const ClipboardContent &extra)
        : m_payload(std::move(payload))
        , m_file(std::move(file))
        , m_directSave(std::move(directSave))
        , m_extra(extra)
    { }

    DirectSave *directSave() const { return m_directSave.get(); }

    // PNG comes first. A URI list is added only when a file name was chosen, direct save only on
    // X, and then the extra targets.
    QStringList formats() const override
    {
        QStringList offered {QStringLiteral("image/png")};
        if (!m_file.empty())
            offered << QStringLiteral("text/uri-list");
        if (m_directSave)
            offered << QString::fromLatin1(DirectSave::Target);
        for (const auto &[target, bytes] : m_extra)
            offered << target;
        return offered;
    }

    bool hasFormat(const QString &mimeType) const override { return formats().contains(mimeType); }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType) const override
    {
        // get() blocks the window's thread until the worker has finished the payload.
        if (mimeType == QLatin1String("image/png"))
            return m_payload.get().png;
        if (mimeType == QLatin1String("text/uri-list") && !m_file.empty()) {
            // A file that was named but could not be written yields an empty answer, not a URI.
            if (!m_payload.get().fileWritten)
                return QByteArray();
            // A uri-list line ends in CRLF; the path is percent-encoded by QUrl.
            return QUrl::fromLocalFile(QFile::decodeName(m_file.c_str())).toEncoded() + "\r\n";
        }
        if (mimeType == QLatin1String(DirectSave::Target) && m_directSave) {
            const Payload &payload = m_payload.get();
            // An empty PNG means encoding failed, so the protocol's failure answer is given
            // without asking DirectSave.
            return payload.png.isEmpty() ? QByteArray("F") : m_directSave->Save(payload.png);
        }
        // Built-in targets are checked first, so an extra target with the same name is never
        // served.
        for (const auto &[target, bytes] : m_extra) {
            if (target == mimeType)
                return bytes;
        }
        return {};
    }

private:
    std::shared_future<Payload> m_payload;
    std::filesystem::path m_file;
    std::unique_ptr<DirectSave> m_directSave;
    ClipboardContent m_extra;
};

QPixmap dragPicture(const TBitmap &bitmap)
{
    // The size is capped by the image's longer side, so a small picture is not blown up.
    const int longer = std::max(bitmap.Width(), bitmap.Height());
    const TBitmap thumbnail
        = TThumbGrid::BitmapThumbnail(bitmap, std::min(longer, DragOut::ThumbnailSize));
    if (thumbnail.Empty())
        return {};
    // copy() detaches the pixmap from the thumbnail's pixels, which BitmapImage may wrap without
    // copying and which go when this function returns.
    return QPixmap::fromImage(BitmapImage(thumbnail).copy());
}

} // namespace

DragOut::DragOut(QObject *parent)
    : QObject(parent)
{ }

Qt::DropAction DragOut::Start(QWidget &source, const TBitmap &bitmap, const ClipboardContent &extra)
{
    if (bitmap.Empty())
        return Qt::IgnoreAction;
    // The name is chosen before the worker starts, so the worker writes exactly the file that the
    // data offers.
    const std::filesystem::path file = m_folder.NewFileName();
    // std::async copies the bitmap and path into the task, so the caller's bitmap can change once
    // Start returns.
    std::shared_future<Payload> payload
        = std::async(std::launch::async, makePayload, bitmap, file).share();
    std::unique_ptr<DirectSave> directSave;
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        directSave = DirectSave::Open();
    // A raw pointer is kept because ownership moves into DragData, which belongs to the drag. The
    // timer below is a child of the drag, so it cannot outlive the DirectSave it uses.
    DirectSave *announcer = directSave.get();
    // Qt owns the drag from here: it lives on after exec() for receivers that ask late.
    auto *drag = new QDrag(&source);
    drag->setMimeData(new DragData(payload, file, std::move(directSave), extra));
    const QPixmap picture = dragPicture(bitmap);
    if (!picture.isNull()) {
        drag->setPixmap(picture);
        drag->setHotSpot(QPoint(picture.width() / 2, picture.height() / 2));
    }
    if (announcer) {
        // The drag's source window is known only once Qt has begun the drag, inside exec().
        const QByteArray name = file.empty() ? QByteArrayLiteral("clipstow.png")
                                             : QByteArray::fromStdString(file.filename().string());
        // The timer tries every 10 ms and stops at the first success or after 100 tries, about one
        // second.
        auto *retry = new QTimer(drag);
        retry->setInterval(10);
        QObject::connect(
            retry, &QTimer::timeout, retry, [retry, announcer, name, tries = 0]() mutable {
                if (announcer->Announce(name) || ++tries >= 100)
                    retry->stop();
            });
        retry->start();
    }
    // exec runs a nested event loop until the drop and offers only copying.
    return drag->exec(Qt::CopyAction, Qt::CopyAction);
}
