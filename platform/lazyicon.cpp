/*
 * Puts off making an icon until something needs it. lazyIcon() wraps a callable in an icon engine
 * whose drawing, size, name and null queries go through icon(), which runs the callable on first
 * use and keeps the result. key() and clone() answer without loading.
 */
#include "platform/lazyicon.h"

#include <QIconEngine>
#include <QPainter>

namespace {

class LazyIconEngine : public QIconEngine {
public:
    explicit LazyIconEngine(std::function<QIcon()> load) : m_load(std::move(load)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    QString iconName() override { return icon().name(); }
    bool isNull() override { return icon().isNull(); }
    QString key() const override { return QStringLiteral("vismora-lazy"); }
    // The copy gets the callable, not the loaded icon, so it loads again at its own first use.
    QIconEngine *clone() const override { return new LazyIconEngine(m_load); }

private:
    QIcon &icon()
    {
        if (!m_loaded) {
            m_icon = m_load();
            // Set after the call, so a load that throws is tried again next time; a null icon
            // counts as loaded.
            m_loaded = true;
        }
        return m_icon;
    }

    std::function<QIcon()> m_load;
    QIcon m_icon;
    bool m_loaded = false;
};

} // namespace

QIcon lazyIcon(std::function<QIcon()> load)
{
    return QIcon(new LazyIconEngine(std::move(load)));
}

QIcon lazyIcon(const QString &fileName)
{
    // The name is captured by value because the callable outlives this call.
    return lazyIcon([fileName] { return QIcon(fileName); });
}
