#pragma once
#include <QAbstractNativeEventFilter>
#include <QObject>

// Follows the display's colour profile: on X11 the root window's _ICC_PROFILE property, which
// colour managers (colord, xiccd) set and replace; elsewhere (Wayland, offscreen) the display
// counts as sRGB. Hands the profile to Colour at once and again whenever it changes.
class DisplayProfileWatcher : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit DisplayProfileWatcher(QObject *parent = nullptr);
    ~DisplayProfileWatcher() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    // What the display counts as has changed: pictures converted for it are out of date.
    void changed();

private:
    void readProfile();

    void *m_connection = nullptr; // xcb_connection_t, owned by Qt
    quint32 m_root = 0;
    quint32 m_atom = 0;
};
