/*
 * Builds one parameter string around the target and passes it to the shell.
 */
#include "export/LaunchBrowser.h"

#include "platform/Shell.h"

void LaunchBrowser(QWidget* owner, const std::string& target)
{
    const std::string parameters = "-new " + target + " ";
    ShellExecuteA(owner, "open", "iexplore.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL);
}
