/*
 * Runs the body and turns a thrown VismoraError or std::exception into an error box, then returns
 * normally.
 */
#include "platform/guard.h"
#include "platform/dialogs.h"
#include "platform/errors.h"

void guarded(const std::function<void()> &body)
{
    try {
        body();
    } catch (const VismoraError &e) {
        showErrorBox(e.message());
    } catch (const std::exception &e) {
        showErrorBox(QString::fromLocal8Bit(e.what()));
    }
}
