// SPDX-License-Identifier: GPL-3.0-or-later
#include "DirectSave.h"

#include "clipboard/Xcb.h"
#include "graphics/FileIO.h"

#include <unistd.h>

#include <climits>

std::unique_ptr<DirectSave> DirectSave::Open()
{
    // A null display name takes the one named by DISPLAY. A failed connect still returns a
    // connection object, which must be disconnected as well.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<DirectSave>(new DirectSave(connection));
}

DirectSave::DirectSave(xcb_connection_t *connection)
    : m_connection(connection)
    , m_property(InternAtom(connection, Target))
    , m_textPlain(InternAtom(connection, "text/plain"))
    , m_selection(InternAtom(connection, "XdndSelection"))
{ }

DirectSave::~DirectSave()
{
    // The name is ours only for the drag; a later drag by someone else must not find it.
    if (m_source != XCB_NONE) {
        xcb_delete_property(m_connection, m_source, m_property);
        xcb_flush(m_connection);
    }
    xcb_disconnect(m_connection);
}

bool DirectSave::Announce(const QByteArray &fileName)
{
    // The owner of XdndSelection is the window that sources the running drag. There is none before
    // Qt begins the drag, and then Announce returns false.
    const auto owner = owned(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr));
    if (!owner || owner->owner == XCB_NONE)
        return false;
    m_source = owner->owner;
    // The file name goes onto the source window as 8-bit text/plain, replacing what was there. The
    // drop target later puts its URI into the same property, and Save reads it back from there.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_source, m_property, m_textPlain, 8,
        static_cast<std::uint32_t>(fileName.size()), fileName.constData());
    xcb_flush(m_connection);
    return true;
}

std::filesystem::path DirectSave::LocalPath(const QByteArray &uri)
{
    // Targets write "file://<host>/<path>": the host is ours, or empty, or "localhost".
    if (!uri.startsWith("file://"))
        return {};
    const qsizetype slash = uri.indexOf('/', 7);
    if (slash < 0)
        return {};
    const QByteArray host = uri.mid(7, slash - 7);
    // The buffer is zero-filled and one byte is held back, so the name stays terminated even if it
    // is cut short.
    char ours[HOST_NAME_MAX + 1] = {};
    ::gethostname(ours, sizeof ours - 1);
    if (!host.isEmpty() && host != "localhost" && host != QByteArray(ours))
        return {};
    // The path is bytes, as the file system has them, once the escapes are undone.
    const QByteArray path = QByteArray::fromPercentEncoding(uri.mid(slash));
    // An embedded NUL or a trailing slash names no file that could be written.
    if (path.contains('\0') || path.endsWith('/'))
        return {};
    return std::filesystem::path(path.toStdString());
}

QByteArray DirectSave::Save(const QByteArray &bytes)
{
    if (m_source == XCB_NONE)
        return "F";
    // This reads up to 4096 32-bit units of the property, of any type.
    const auto reply = owned(xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, 0, m_source, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
        nullptr));
    if (!reply || reply->format != 8)
        return "F";
    const QByteArray uri(static_cast<const char *>(xcb_get_property_value(reply.get())),
        xcb_get_property_value_length(reply.get()));
    // Trimming drops the surrounding whitespace and line ends that targets may append.
    const std::filesystem::path path = LocalPath(uri.trimmed());
    if (path.empty())
        return "F";
    try {
        // An existing file is never replaced. A false result or an exception both answer "F".
        return graphics::WriteFileAtomically(
                   path,
                   [&bytes](const graphics::ByteSink &sink) {
                       sink(bytes.constData(), static_cast<std::size_t>(bytes.size()));
                   },
                   graphics::Replace::No)
            ? "S"
            : "F";
    } catch (const std::exception &) {
        return "F";
    }
}
