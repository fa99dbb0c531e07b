#include "styles/stylemanager.h"
#include "styles/outlinestyle.h"
#include "styles/styledata.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/lazyicon.h"

#include <QApplication>
#include <QProxyStyle>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStyleFactory>

namespace {

// What the application looked like before any style was switched to, so that "Windows" can
// bring it back exactly.
struct NativeLook {
    QString styleName;
    QPalette palette;
    QString sheet;
};

const QList<StyleData> &carried()
{
    static const QList<StyleData> styles = carriedStyles();
    return styles;
}

const NativeLook &nativeLook()
{
    static const NativeLook look{QApplication::style()->name(), QApplication::palette(),
                                 qApp->styleSheet()};
    return look;
}

QString g_current = QString::fromLatin1(systemStyleName);

// The style given, but its command link arrow is a promise: drawn in the style in effect then.
class ArrowWhenDrawn : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    QIcon standardIcon(StandardPixmap which, const QStyleOption *option, const QWidget *widget) const override
    {
        if (which != SP_CommandLink || s_finding)
            return QProxyStyle::standardIcon(which, option, widget);
        return lazyIcon([] {
            // A sheet's style may hand the question back to this one; then it is answered.
            const QScopedValueRollback finding(s_finding, true);
            return QApplication::style()->standardIcon(SP_CommandLink);
        });
    }

private:
    static inline bool s_finding = false;
};

void applyNativeLook()
{
    const NativeLook &look = nativeLook();
    // The sheet goes first so that the restored style is not wrapped in a sheet only to be
    // unwrapped again.
    qApp->setStyleSheet(look.sheet);
    if (QStyle *style = QStyleFactory::create(look.styleName))
        QApplication::setStyle(style);
    QApplication::setPalette(look.palette);
}

void applyCarried(const StyleData &data)
{
    // Fusion draws every control from the palette alone, so the colours of the style file
    // reach everything, and the sheet only has to shape what the palette cannot.
    QApplication::setStyle(new OutlineStyle(data.outline));
    QApplication::setPalette(data.palette);
    qApp->setStyleSheet(data.sheet);
}

} // namespace

void startInNativeLook()
{
    // Remembered first: the stand-in bears no name of its own.
    const NativeLook &look = nativeLook();
    QStyle *style = QStyleFactory::create(look.styleName);
    if (!style)
        return;
    QApplication::setStyle(new ArrowWhenDrawn(style));
    if (QApplication::palette() != look.palette)
        QApplication::setPalette(look.palette);
}

QStringList styleNames()
{
    QStringList names{QString::fromLatin1(systemStyleName)};
    for (const StyleData &style : carried())
        names.append(style.name);
    return names;
}

bool sameStyleName(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; };
    for (qsizetype i = 0; i < a.size(); ++i)
        if (lower(a[i].unicode()) != lower(b[i].unicode()))
            return false;
    return true;
}

int styleIndex(const QString &name)
{
    const QStringList names = styleNames();
    for (qsizetype i = 0; i < names.size(); ++i)
        if (sameStyleName(names[i], name))
            return int(i);
    return -1;
}

bool switchStyle(const QString &name)
{
    nativeLook(); // taken before the first switch changes anything
    // Nothing to change: switching anew would only restyle every control.
    if (sameStyleName(name, g_current))
        return true;

    if (sameStyleName(name, QLatin1String(systemStyleName))) {
        applyNativeLook();
        g_current = QString::fromLatin1(systemStyleName);
        return true;
    }
    for (const StyleData &style : carried()) {
        if (sameStyleName(name, style.name)) {
            applyCarried(style);
            g_current = style.name;
            return true;
        }
    }
    dialogs().errorWithClose(QStringLiteral("Style '%1' not found").arg(quotedInMessage(name)));
    return false;
}

QString currentStyleName()
{
    return g_current;
}
