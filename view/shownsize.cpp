/*
 * Resolves the size a picture is shown at from its natural size. m_size holds the view to fit into
 * for Fitted and the final size for Exact, while Natural leaves it unread.
 */
#include "view/shownsize.h"
#include "view/layout.h"

#include <QDebug>


ShownSize ShownSize::fittedInto(QSize view)
{
    return ShownSize(Mode::Fitted, view);
}

ShownSize ShownSize::exactly(QSize size)
{
    return ShownSize(Mode::Exact, size);
}

QSize ShownSize::of(QSize natural) const
{
    switch (m_mode) {
    case Mode::Natural:
        return natural;
    case Mode::Exact:
        return m_size;
    case Mode::Fitted:
        break;
    }
    const Layout::Placement p = Layout::proportional(m_size.width(), m_size.height(), natural.width(), natural.height());
    // Both sides stay at least 1, even where the placement comes back as 0.
    return QSize(qMax(1, p.width), qMax(1, p.height));
}

QByteArray ShownSize::text() const
{
    const QByteArray size = QByteArray::number(m_size.width()) + " x " + QByteArray::number(m_size.height());
    switch (m_mode) {
    case Mode::Natural:
        return "ShownSize(natural)";
    case Mode::Fitted:
        return "ShownSize(fitted into " + size + ")";
    case Mode::Exact:
        break;
    }
    return "ShownSize(exactly " + size + ")";
}

QDebug operator<<(QDebug debug, const ShownSize &shown)
{
    const QDebugStateSaver saver(debug);
    debug.noquote().nospace() << shown.text().constData();
    return debug;
}

char *toString(const ShownSize &shown)
{
    // The caller owns this copy and frees it with delete[]; the temporary text is gone after the
    // statement.
    return qstrdup(shown.text().constData());
}
