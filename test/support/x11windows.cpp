// The session's X display as another client sees it.
#include "x11windows.h"

#ifdef TOLVARY_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#endif

namespace TestSupport::X11Windows {

#ifdef TOLVARY_HAVE_XCB
namespace {
    // The xcb reply functions return malloc'ed memory that the caller owns, so it has to go back
    // through free; the default deleter of unique_ptr would call delete on it.
    struct FreeReply
    {
        void operator()(void *reply) const { std::free(reply); }
    };
    // Holds null when the request failed, for instance because the window is gone, so a reply is
    // tested before it is read.
    template <typename T>
    using Reply = std::unique_ptr<T, FreeReply>;

    // One connection per call: nothing of it outlives the call.
    class Connection
    {
    public:
        // The null name makes xcb read DISPLAY. xcb_connect returns a connection object even when
        // it fails, so failure shows only through isValid(), and the destructor can disconnect in
        // either case.
        Connection()
            : _connection(xcb_connect(nullptr, nullptr))
        {
        }
        ~Connection() { xcb_disconnect(_connection); }
        Connection(const Connection &) = delete;
        Connection &operator=(const Connection &) = delete;

        [[nodiscard]] bool isValid() const { return !xcb_connection_has_error(_connection); }
        [[nodiscard]] xcb_connection_t *get() const { return _connection; }
        // Call only after isValid(): a failed connection has no setup data to read. Gives the root
        // of the first screen.
        [[nodiscard]] xcb_window_t root() const
        {
            return xcb_setup_roots_iterator(xcb_get_setup(_connection)).data->root;
        }

        // The 0 lets the server create an atom it does not know yet, so XCB_ATOM_NONE comes back
        // only when the request itself fails.
        xcb_atom_t atom(const char *name) const
        {
            const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
                _connection, xcb_intern_atom(_connection, 0, uint16_t(qstrlen(name)), name), nullptr));
            return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        }

        // Reads at most 1024 units of four bytes, 4096 bytes in all. A missing property, a
        // property of another type and a window that is gone all give an empty array, so callers
        // check the size before they read values. The bytes are copied before the reply is freed.
        QByteArray property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const
        {
            const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                _connection, xcb_get_property(_connection, 0, window, property, type, 0, 1024), nullptr));
            if (!reply || reply->type == XCB_ATOM_NONE)
                return {};
            return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                xcb_get_property_value_length(reply.get()));
        }

        // Viewable means that the window and all its ancestors are mapped; a mapped window inside
        // an unmapped frame does not count.
        bool isViewable(xcb_window_t window) const
        {
            const Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
                _connection, xcb_get_window_attributes(_connection, window), nullptr));
            return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        }

        QList<xcb_window_t> children(xcb_window_t window) const
        {
            const Reply<xcb_query_tree_reply_t> reply(
                xcb_query_tree_reply(_connection, xcb_query_tree(_connection, window), nullptr));
            if (!reply)
                return {};
            const auto *first = xcb_query_tree_children(reply.get());
            return QList<xcb_window_t>(first, first + xcb_query_tree_children_length(reply.get()));
        }

    private:
        xcb_connection_t *_connection;
    };
} // namespace

bool available()
{
    // An empty DISPLAY is answered without trying to connect.
    return !qEnvironmentVariableIsEmpty("DISPLAY") && Connection().isValid();
}

QList<Window> shownBy(qint64 pid)
{
    Connection x;
    if (!x.isValid())
        return {};
    const auto pidAtom = x.atom("_NET_WM_PID");
    const auto nameAtom = x.atom("_NET_WM_NAME");
    const auto utf8Atom = x.atom("UTF8_STRING");
    QList<Window> shown;
    // The session's display has no window manager; under one, a window sits in its frame.
    QList<xcb_window_t> candidates = x.children(x.root());
    // Adds the second level of the tree: a framed window is a child of its frame, not of the root.
    // The loop walks a list of its own, so appending to candidates does not disturb it.
    for (const auto frame : x.children(x.root()))
        candidates += x.children(frame);
    for (const auto window : candidates) {
        const auto pidValue = x.property(window, pidAtom, XCB_ATOM_CARDINAL);
        // The size test comes first, as a window without the property yields no bytes to read a
        // number from.
        if (pidValue.size() != 4 || *reinterpret_cast<const quint32 *>(pidValue.constData()) != quint32(pid))
            continue;
        // A hidden window keeps its process id property, so the id alone does not prove that it
        // shows.
        if (!x.isViewable(window))
            continue;
        shown.append({window, QString::fromUtf8(x.property(window, nameAtom, utf8Atom))});
    }
    return shown;
}

bool destroyFromOutside(quint32 id)
{
    Connection x;
    if (!x.isValid())
        return false;
    // The checked request waits for the server's answer, so the window is gone, or the refusal
    // known, before the connection closes. An unknown id gives an error and so false.
    const Reply<xcb_generic_error_t> error(
        xcb_request_check(x.get(), xcb_destroy_window_checked(x.get(), id)));
    return !error;
}

QImage picture(quint32 id)
{
    Connection x;
    // The server refuses to read the image of a window that is not viewable.
    if (!x.isValid() || !x.isViewable(id))
        return {};
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), id), nullptr));
    if (!geometry)
        return {};
    const Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(x.get(),
        xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, geometry->width, geometry->height, ~0u),
        nullptr));
    // 24 and 32 bits deep windows hold four bytes a pixel, rows without padding.
    if (!image || (image->depth != 24 && image->depth != 32)
        || xcb_get_image_data_length(image.get()) != int(geometry->width) * geometry->height * 4)
        return {};
    // This QImage only borrows the reply's memory, so copy() must run before the reply is freed on
    // return. A window of 200 by 100 has rows of 800 bytes and 80000 bytes in all. Format_RGB32
    // ignores the fourth byte, so the transparency of a 32 bits deep window is dropped.
    return QImage(xcb_get_image_data(image.get()), geometry->width, geometry->height, geometry->width * 4,
        QImage::Format_RGB32)
        .copy();
}
bool windowManagerRunning()
{
    Connection x;
    if (!x.isValid())
        return false;
    const auto check = x.property(x.root(), x.atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    return check.size() == 4;
}

QList<quint32> stackingOrder()
{
    Connection x;
    if (!x.isValid())
        return {};
    const auto list = x.property(x.root(), x.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    const auto *first = reinterpret_cast<const quint32 *>(list.constData());
    // Four bytes an id: 12 bytes give three windows, and an empty property gives an empty list.
    return QList<quint32>(first, first + list.size() / 4);
}

QStringList states(quint32 id)
{
    Connection x;
    if (!x.isValid())
        return {};
    const auto list = x.property(id, x.atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
    QStringList names;
    const auto *atoms = reinterpret_cast<const xcb_atom_t *>(list.constData());
    for (qsizetype i = 0; i < list.size() / qsizetype(sizeof(xcb_atom_t)); ++i) {
        // An atom is just a number given out by the server, so each name takes a request of its
        // own; one that cannot be resolved is left out.
        const Reply<xcb_get_atom_name_reply_t> name(
            xcb_get_atom_name_reply(x.get(), xcb_get_atom_name(x.get(), atoms[i]), nullptr));
        if (name)
            names << QString::fromLatin1(
                xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
    }
    return names;
}

QRect geometry(quint32 id)
{
    Connection x;
    if (!x.isValid())
        return {};
    const Reply<xcb_get_geometry_reply_t> size(
        xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), id), nullptr));
    // The geometry reply places a window relative to its parent, which may be a frame, so only its
    // size is used. Translating the window's own point 0,0 to the root gives the position: at 2,20
    // in a borderless frame at 100,50 it is 102,70.
    const Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        x.get(), xcb_translate_coordinates(x.get(), id, x.root(), 0, 0), nullptr));
    if (!size || !origin)
        return {};
    return QRect(origin->dst_x, origin->dst_y, size->width, size->height);
}

quint32 rootWindow()
{
    Connection x;
    // 0 is no window's id, so picture() gives a null image for it.
    return x.isValid() ? x.root() : 0;
}
#else
// Without xcb at build time, each function answers as it does above when no display can be
// reached, so callers need no conditional code.
bool available()
{
    return false;
}

bool windowManagerRunning()
{
    return false;
}

QList<quint32> stackingOrder()
{
    return {};
}

QStringList states(quint32)
{
    return {};
}

QRect geometry(quint32)
{
    return {};
}

quint32 rootWindow()
{
    return 0;
}

QList<Window> shownBy(qint64)
{
    return {};
}

bool destroyFromOutside(quint32)
{
    return false;
}

QImage picture(quint32)
{
    return {};
}
#endif

} // namespace TestSupport::X11Windows
