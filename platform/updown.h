#pragma once
#include <QWidget>

class QLineEdit;
class QToolButton;

// Up-down buttons bound to an edit field: the position stays within the range and is written
// into the field whenever it changes; the field itself accepts any text.
class UpDown : public QWidget {
    Q_OBJECT
public:
    UpDown(QLineEdit *buddy, int min, int max, int step, int position, QWidget *parent);
    int position() const { return m_position; }
    // Clamps into the range; writes the field only when the position changes.
    void setPosition(int value);
    void stepBy(int steps);

private:
    QLineEdit *m_buddy;
    QToolButton *m_up;
    QToolButton *m_down;
    int m_min, m_max, m_step, m_position;
};
