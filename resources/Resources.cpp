/*
 * Builds the icon from its compiled-in resource path on each call.
 */
#include "resources/Resources.h"

QIcon MainIcon()
{
    return QIcon(QString::fromLatin1(MainIconPath));
}
