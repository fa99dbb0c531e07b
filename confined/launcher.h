#pragma once
#include <QByteArray>
#include <QList>

#include <sys/types.h>

// Starts the confined helper processes. Every helper asks the kernel to end it when the thread
// that started it ends (it dies with the viewer), so all of them are started by one thread that
// lives as long as the program, whichever thread wants a helper.
namespace HelperLauncher {

struct Started {
    pid_t pid = -1;
    int error = 0; // errno when it could not be started
};

// Starts program with the arguments (argv[0] is added) and exactly the environment given, with
// its standard input, output and error on the descriptors given (-1: /dev/null). The caller's
// descriptors reach it only where named here. Waits until it has been started.
Started start(const QByteArray &program, const QList<QByteArray> &arguments, const QList<QByteArray> &environment,
              int input, int output, int error);

// Makes the starting thread now, so that the first helper does not wait for it.
void prepare();

} // namespace HelperLauncher
