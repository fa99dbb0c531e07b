#pragma once
#include <QAction>
#include <QList>
#include <QPointer>
#include <functional>

class QAbstractButton;

// A command of the window's command list: caption, hint, shortcut, glyph, enabled and ticked
// state, an update handler and an execute handler.
class Command : public QAction {
    Q_OBJECT
public:
    Command(const QString &objectName, const QString &caption, QObject *parent);

    std::function<void()> onExecute;
    std::function<void()> onUpdate; // none: always enabled

    // Runs the update handler (errors go to the error box).
    void update();
    // Update, then execute when enabled. Returns whether the execute handler ran.
    bool run();

    // The button shows the caption, follows enabled and ticked, and runs the command when clicked.
    void bind(QAbstractButton *button);
    // Sets the tick of a bound tick box from the program; a change counts as a click.
    void setBoundTick(QAbstractButton *button, bool ticked);

private:
    void syncBound();
    QList<QPointer<QAbstractButton>> m_bound;
    bool m_running = false;
};

// Owns the commands and runs their update handlers whenever the event loop falls idle.
class CommandList : public QObject {
    Q_OBJECT
public:
    explicit CommandList(QObject *parent);
    Command *add(const QString &objectName, const QString &caption);
    // The command whose shortcut is this key combination, if any.
    Command *byShortcut(const QKeySequence &key) const;
    void updateAll();

private:
    QList<Command *> m_commands;
};

// A menu entry bound to a command: it mirrors the command's caption, glyph, shortcut, enabled
// and ticked state, and runs the command when chosen.
QAction *makeMenuItem(Command *command, const QString &objectName, QObject *parent);
