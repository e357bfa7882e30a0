/*
 * Words the error boxes: the ordinary and the fatal one both pass their message through
 * ErrorBoxText(), so both end alike.
 */
#include "app/ReportError.h"

#include "platform/Exceptions.h"
#include "ui/MessageBoxes.h"
#include "sitedb/SiteText.h"

std::string ErrorBoxText(const std::string& message)
{
    if (message.empty())
        return message;
    std::size_t last = message.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(message[last]) & 0xC0) == 0x80)
        --last;
    // "Disk full" gains a period; "Done." (46) and "Really!" (33) stay as they are.
    if (static_cast<unsigned char>(message[last]) > '.')
        return message + ".";
    return message;
}

std::string FatalErrorText(const std::exception& error)
{
    return std::string("Exception ") + ExceptionClassName(error) + ": " + ErrorBoxText(error.what());
}

void ReportError(const std::exception& error)
{
    ShowErrorBox(DisplayText(ErrorBoxText(error.what())));
}
