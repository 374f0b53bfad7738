/*
 * Runs pending events once, only when a Qt application object exists.
 */
#include "yield.h"

#include <QCoreApplication>

namespace torv {

void Yield()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

} // namespace torv
