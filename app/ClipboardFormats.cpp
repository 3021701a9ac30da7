// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClipboardFormats.h"

#include <QSysInfo>

namespace {

const QString UriList = QStringLiteral("text/uri-list");
const QString GnomeFiles = QStringLiteral("x-special/gnome-copied-files");

// Value of one hex digit in either case, e.g. 'F' gives 15; -1 marks a byte that is no hex digit.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Trimming also drops the carriage return of CRLF-ended lines; blank lines and lines starting with
// '#' are skipped, and so is any URI that names no local file.
std::vector<std::filesystem::path> localNames(const QList<QByteArray> &lines)
{
    std::vector<std::filesystem::path> names;
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        std::string name = LocalFileOfUri(line);
        if (!name.empty())
            names.emplace_back(std::move(name));
    }
    return names;
}

} // namespace

// The wanted list's order decides, not the offered order: with "image/jpeg" offered before
// "image/png", the result is "image/png".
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

// Here the owner's offered order decides; the OpenOffice targets carry parameters after ';', so
// they match by prefix.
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

// A raster target wins even when a picture target was offered before it; bitmap tells the caller
// which kind was found.
ClipboardImage CapturedImage(const QStringList &targets)
{
    if (QString raster = FirstRasterTarget(targets); !raster.isEmpty())
        return {std::move(raster), true};
    return {FirstPictureTarget(targets), false};
}

bool HasFileList(const QStringList &targets)
{
    return targets.contains(UriList) || targets.contains(GnomeFiles);
}

std::string LocalFileOfUri(const QByteArray &uri)
{
    // The scheme is matched case-insensitively, so "FILE:" and "File:" are accepted too.
    if (!uri.left(5).toLower().startsWith("file:"))
        return {};
    QByteArray rest = uri.mid(5);
    if (rest.startsWith("//")) {
        // An authority without a following '/' leaves no path, so such a URI names nothing.
        const qsizetype slash = rest.indexOf('/', 2);
        if (slash < 0)
            return {};
        const QByteArray host = rest.mid(2, slash - 2).toLower();
        // Only an empty host, "localhost" or this machine's host name, all compared in lower case,
        // name a local file.
        if (!host.isEmpty() && host != "localhost"
            && host != QSysInfo::machineHostName().toUtf8().toLower())
            return {};
        // The path keeps its leading '/' from the authority form.
        rest = rest.mid(slash);
    }
    // A form such as "file:a.png" has no absolute path and is refused.
    if (!rest.startsWith('/'))
        return {};
    // A query or fragment is no part of the name; a "#" or "?" in a name comes escaped.
    const qsizetype query = rest.indexOf('?'), fragment = rest.indexOf('#');
    if (query >= 0 || fragment >= 0)
        rest.truncate(query < 0 ? fragment : fragment < 0 ? query : std::min(query, fragment));
    std::string name;
    name.reserve(static_cast<std::size_t>(rest.size()));
    for (qsizetype i = 0; i < rest.size(); ++i) {
        // A '%' is decoded only when two bytes follow it; "/a%41" gives "/aA", while "%zz" or a
        // trailing "%4" is kept as it stands.
        const int high = i + 2 < rest.size() && rest[i] == '%' ? hexValue(rest[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(rest[i + 2]) : -1;
        if (low >= 0) {
            name.push_back(static_cast<char>(high << 4 | low));
            i += 2;
        } else {
            name.push_back(rest[i]);
        }
    }
    // A name with a zero byte in it cannot be opened; it names no file.
    if (name.find('\0') != std::string::npos)
        return {};
    return name;
}

std::vector<std::filesystem::path> ClipboardFileNames(const QMimeData &data)
{
    // When both list forms are offered, text/uri-list is the one read.
    if (data.hasFormat(UriList))
        return localNames(data.data(UriList).split('\n'));
    if (data.hasFormat(GnomeFiles)) {
        QList<QByteArray> lines = data.data(GnomeFiles).split('\n');
        if (lines.isEmpty())
            return {};
        // The first line is the verb; any verb but "copy" or "cut" yields no names.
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
    // Content carrying our marker is our own copy-back, so nothing of it is read.
    if (offered.contains(OwnerMarkerTarget))
        return wanted;
    if (const ClipboardImage image = CapturedImage(offered); !image.target.isEmpty())
        wanted.push_back(image.target);
    // Only one file-list form is asked for, uri-list before the GNOME form, matching the order
    // ClipboardFileNames reads them in.
    if (offered.contains(UriList))
        wanted.push_back(UriList);
    else if (offered.contains(GnomeFiles))
        wanted.push_back(GnomeFiles);
    return wanted;
}
