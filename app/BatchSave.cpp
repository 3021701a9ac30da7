#include "BatchSave.h"

#include "codecs/bmpwriter.h"
#include "codecs/jpeg.h"
#include "codecs/pngwriter.h"
#include "graphics/Errors.h"

#include <filesystem>
#include <thread>

namespace {

// A full hour of names: past that every stamp has been tried.
constexpr int MaxAttempts = 3600000;

bool writeNew(const TBitmap &bitmap, TGraphicClass graphicClass, const QString &name)
{
    const std::filesystem::path path(name.toStdString());
    switch (graphicClass) {
    case TGraphicClass::TJPEGImage: {
        TJPEGImage jpeg;
        jpeg.Assign(bitmap);
        return jpeg.SaveToFile(path, graphics::Replace::No);
    }
    case TGraphicClass::TBitmap:
        return codecs::SaveBitmapToFile(bitmap, path, graphics::Replace::No);
    default: {
        TPNGObject png;
        png.Assign(bitmap);
        return png.SaveToFile(path, graphics::Replace::No);
    }
    }
}

} // namespace

QString SaveExtension(TGraphicClass graphicClass)
{
    switch (graphicClass) {
    case TGraphicClass::TBitmap:
        return QStringLiteral(".bmp");
    case TGraphicClass::TJPEGImage:
        return QStringLiteral(".jpg");
    default:
        return QStringLiteral(".png");
    }
}

QString StampedName(const QString &folder, int stamp, const QString &extension)
{
    return folder + QStringLiteral("%1").arg(stamp, 8, 10, QLatin1Char('0')) + extension;
}

QString SaveParkedBitmap(const TBitmap &bitmap, TGraphicClass graphicClass, const QString &folder,
    const std::function<TDateTime()> &clock)
{
    const QString extension = SaveExtension(graphicClass);
    int stamp = MsOfHour(clock());
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        const QString name = StampedName(folder, stamp, extension);
        if (writeNew(bitmap, graphicClass, name))
            return name;
        const int taken = stamp;
        while ((stamp = MsOfHour(clock())) == taken)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    throw EFCreateError("Cannot create file \""
        + StampedName(folder, stamp, extension).toStdString() + "\". File exists");
}
