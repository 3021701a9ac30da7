#include "ClipboardFormats.h"

#include <QUrl>

namespace {

const QString UriList = QStringLiteral("text/uri-list");
const QString GnomeFiles = QStringLiteral("x-special/gnome-copied-files");

QStringList localNames(const QList<QByteArray> &lines)
{
    QStringList names;
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (url.isValid() && url.isLocalFile() && !url.toLocalFile().isEmpty())
            names.push_back(url.toLocalFile());
    }
    return names;
}

} // namespace

QString FirstRasterTarget(const QStringList &targets)
{
    static const QStringList wanted
        = {QStringLiteral("image/png"), QStringLiteral("image/bmp"), QStringLiteral("image/x-bmp"),
            QStringLiteral("image/x-MS-bmp"), QStringLiteral("image/x-win-bitmap"),
            QStringLiteral("image/tiff"), QStringLiteral("image/jpeg")};
    for (const QString &target : wanted) {
        if (targets.contains(target))
            return target;
    }
    return {};
}

QString FirstPictureTarget(const QStringList &targets)
{
    static const QStringList pictures = {QStringLiteral("image/x-wmf"), QStringLiteral("image/wmf"),
        QStringLiteral("image/x-emf"), QStringLiteral("image/emf"), QStringLiteral("image/gif")};
    for (const QString &target : targets) {
        if (pictures.contains(target)
            || target.startsWith(QLatin1String("application/x-openoffice-wmf;"))
            || target.startsWith(QLatin1String("application/x-openoffice-emf;")))
            return target;
    }
    return {};
}

bool HasFileList(const QStringList &targets)
{
    return targets.contains(UriList) || targets.contains(GnomeFiles);
}

QStringList ClipboardFileNames(const QMimeData &data)
{
    if (data.hasFormat(UriList))
        return localNames(data.data(UriList).split('\n'));
    if (data.hasFormat(GnomeFiles)) {
        QList<QByteArray> lines = data.data(GnomeFiles).split('\n');
        if (lines.isEmpty())
            return {};
        const QByteArray verb = lines.takeFirst().trimmed();
        if (verb != "copy" && verb != "cut")
            return {};
        return localNames(lines);
    }
    return {};
}

QStringList CaptureTargets(const QStringList &offered)
{
    QStringList wanted;
    if (offered.contains(OwnerMarkerTarget))
        return wanted;
    const QString raster = FirstRasterTarget(offered);
    const QString picture = raster.isEmpty() ? FirstPictureTarget(offered) : QString();
    if (!raster.isEmpty())
        wanted.push_back(raster);
    else if (!picture.isEmpty())
        wanted.push_back(picture);
    if (offered.contains(UriList))
        wanted.push_back(UriList);
    else if (offered.contains(GnomeFiles))
        wanted.push_back(GnomeFiles);
    return wanted;
}
