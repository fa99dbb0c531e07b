/*
 * Follows the _ICC_PROFILE property of the X11 root window and passes its bytes to
 * Colour::setDisplayProfile(). The constructor asks for property events, installs the object as a
 * native event filter and reads the profile once; later notices for that property read it again.
 * m_connection is set only when connection, root window and atom are all there, so otherwise no
 * filter is installed and the destructor removes none.
 */
#include "colour/displayprofile.h"
#include "colour/colour.h"
#include "picture/loadedpicture.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <xcb/xcb.h>

namespace {

xcb_connection_t *x11Connection()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return nullptr;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The root window of the screen the display name chooses (":0.1" is screen 1).
xcb_window_t rootWindow(xcb_connection_t *connection)
{
    int screenNumber = 0;
    char *host = nullptr;
    int display = 0;
    // A null name means the DISPLAY variable. Nonzero is success, and host is then allocated
    // memory that the caller frees.
    if (xcb_parse_display(nullptr, &host, &display, &screenNumber))
        std::free(host);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; screens.rem > 0; ++i, xcb_screen_next(&screens)) {
        if (i == screenNumber)
            return screens.data->root;
    }
    // The loop has used up the iterator, so it is fetched anew to fall back on the first screen.
    screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    return screens.rem > 0 ? screens.data->root : 0;
}

} // namespace

DisplayProfileWatcher::DisplayProfileWatcher(QObject *parent) : QObject(parent)
{
    auto *connection = x11Connection();
    if (!connection)
        return;
    m_root = rootWindow(connection);
    static const char name[] = "_ICC_PROFILE";
    // The 0 has the atom created if nobody has used the name yet, so a profile set later is still
    // noticed.
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    if (!m_root || !atom) {
        std::free(atom);
        return;
    }
    m_atom = atom->atom;
    std::free(atom);
    m_connection = connection;

    // Property changes on the root window are asked for on top of what Qt already listens to there.
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, m_root), nullptr);
    // The new mask replaces this connection's old one, so leaving out your_event_mask would cut
    // off events Qt asked for.
    const quint32 mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE;
    std::free(attributes);
    xcb_change_window_attributes(connection, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    QCoreApplication::instance()->installNativeEventFilter(this);
    // Read after the events are asked for, so a change in between is not missed.
    readProfile();
}

DisplayProfileWatcher::~DisplayProfileWatcher()
{
    if (m_connection && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void DisplayProfileWatcher::readProfile()
{
    auto *connection = static_cast<xcb_connection_t *>(m_connection);
    // The property's length is asked for in units of four bytes.
    const quint32 words = quint32(maxIccProfileBytes / 4);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, m_root, m_atom, XCB_GET_PROPERTY_TYPE_ANY, 0, words), nullptr);
    QByteArray icc;
    // Bytes left over mean a profile beyond the limit, which counts as none rather than being cut
    // short. A missing property has format 0 and also leaves icc empty.
    if (reply && reply->format == 8 && reply->bytes_after == 0) {
        icc = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                         xcb_get_property_value_length(reply));
    }
    std::free(reply);
    if (Colour::setDisplayProfile(icc))
        emit changed();
}

bool DisplayProfileWatcher::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit only marks events sent by another client, so it is masked off.
    if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
        const auto *property = static_cast<const xcb_property_notify_event_t *>(message);
        if (property->window == m_root && property->atom == m_atom)
            readProfile();
    }
    return false;
}
