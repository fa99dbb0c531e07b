/*
 * Builds a narrow column of two arrow buttons that count the number in an edit field up and down.
 * Clicks go to stepBy, which starts from the field's text, while setPosition compares with the
 * stored position alone. Typing does not alter that stored position until the next click takes it
 * up.
 */
#include "platform/updown.h"
#include "platform/integertext.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

UpDown::UpDown(QLineEdit *buddy, int min, int max, int step, int position, QWidget *parent)
    : QWidget(parent), m_buddy(buddy), m_min(min), m_max(max), m_step(step), m_position(position)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_up = new QToolButton(this);
    m_down = new QToolButton(this);
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    // Arrows only on screen; a screen reader needs words.
    m_up->setAccessibleName(QStringLiteral("Op"));
    m_up->setAccessibleDescription(QStringLiteral("Øger tallet i feltet"));
    m_down->setAccessibleName(QStringLiteral("Ned"));
    m_down->setAccessibleDescription(QStringLiteral("Mindsker tallet i feltet"));
    for (QToolButton *b : {m_up, m_down}) {
        b->setAutoRepeat(true);
        // A click leaves the keyboard focus where it was, so typing in the field can go on.
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        b->setFixedWidth(16);
        layout->addWidget(b);
    }
    setFixedWidth(16);
    connect(m_up, &QToolButton::clicked, this, [this] { stepBy(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { stepBy(-1); });
    m_buddy->setText(QString::number(m_position));
}

void UpDown::setPosition(int value)
{
    const int clamped = qBound(m_min, value, m_max);
    if (clamped == m_position)
        return;
    m_position = clamped;
    m_buddy->setText(QString::number(m_position));
}

void UpDown::stepBy(int steps)
{
    // Like the platform's buddy up-down, a click starts from the number the field holds.
    int base = m_position;
    if (auto typed = tryParseInteger(m_buddy->text()))
        base = qBound(m_min, *typed, m_max);
    // Counted in 64 bits so the sum cannot overflow before the clamp. With a range of 0 to 100 and
    // a step of 5, a typed 98 gives 103, cut to 100.
    const qint64 next = qint64(base) + qint64(steps) * m_step;
    m_position = int(qBound(qint64(m_min), next, qint64(m_max)));
    m_buddy->setText(QString::number(m_position));
}
