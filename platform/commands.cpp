/*
 * Keeps actions, the buttons bound to them and their menu entries in step. State flows out from
 * the command through its changed signal, while clicks flow back into run(), which refreshes,
 * executes and refreshes again. The list repeats the update handlers each time the event loop is
 * about to block, so handlers should be quick and free of side effects.
 */
#include "platform/commands.h"
#include "platform/guard.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>

Command::Command(const QString &objectName, const QString &caption, QObject *parent)
    : QAction(caption, parent)
{
    setObjectName(objectName);
    // Our key routing fires shortcuts; Qt's shortcut map must not fire them a second time.
    setShortcutContext(Qt::WidgetShortcut);
    connect(this, &QAction::triggered, this, [this] { run(); });
    connect(this, &QAction::changed, this, &Command::syncBound);
}

void Command::update()
{
    if (onUpdate)
        guarded(onUpdate);
}

bool Command::run()
{
    bool executed = false;
    update();
    // A handler that opens a nested event loop can be triggered again meanwhile; m_running turns
    // that inner call into a plain refresh returning false.
    if (isEnabled() && onExecute && !m_running) {
        m_running = true;
        guarded(onExecute);
        m_running = false;
        executed = true;
    }
    update();
    // A click toggles a checkable button by itself. If the command's state did not change, no
    // changed signal comes, and only this call puts the tick back.
    syncBound();
    return executed;
}

void Command::bind(QAbstractButton *button)
{
    m_bound.append(button);
    connect(button, &QAbstractButton::clicked, this, [this] { run(); });
    syncBound();
}

void Command::setBoundTick(QAbstractButton *button, bool ticked)
{
    if (button->isChecked() == ticked)
        return;
    // setChecked emits toggled but not clicked, so the command has to be run by hand.
    button->setChecked(ticked);
    run();
}

void Command::syncBound()
{
    for (const auto &b : std::as_const(m_bound)) {
        // A destroyed button leaves a null pointer in the list.
        if (!b)
            continue;
        b->setText(text());
        b->setEnabled(isEnabled());
        if (b->isCheckable() && isCheckable())
            b->setChecked(isChecked());
    }
}

CommandList::CommandList(QObject *parent) : QObject(parent)
{
    auto hook = [this] {
        if (auto *d = QAbstractEventDispatcher::instance())
            connect(d, &QAbstractEventDispatcher::aboutToBlock, this, &CommandList::updateAll,
                    Qt::UniqueConnection);
    };
    hook();
}

Command *CommandList::add(const QString &objectName, const QString &caption)
{
    auto *c = new Command(objectName, caption, this);
    m_commands.append(c);
    return c;
}

Command *CommandList::byShortcut(const QKeySequence &key) const
{
    if (key.isEmpty())
        return nullptr;
    // With a shared shortcut the command added first wins, even when disabled.
    for (Command *c : m_commands)
        if (!c->shortcut().isEmpty() && c->shortcut() == key)
            return c;
    return nullptr;
}

void CommandList::updateAll()
{
    for (Command *c : std::as_const(m_commands))
        c->update();
}

QAction *makeMenuItem(Command *command, const QString &objectName, QObject *parent)
{
    auto *item = new QAction(parent);
    item->setObjectName(objectName);
    item->setShortcutContext(Qt::WidgetShortcut);
    auto sync = [item, command] {
        item->setText(command->text());
        item->setIcon(command->icon());
        item->setShortcut(command->shortcut());
        item->setEnabled(command->isEnabled());
        item->setCheckable(command->isCheckable());
        item->setChecked(command->isChecked());
        item->setStatusTip(command->statusTip());
    };
    sync();
    // The item as context ends the mirroring when the item is destroyed.
    QObject::connect(command, &QAction::changed, item, sync);
    QObject::connect(item, &QAction::triggered, command, [command] { command->run(); });
    return item;
}
