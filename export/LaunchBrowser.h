// Opens a web address or a file in the user's web browser.
#pragma once

#include <string>

class QWidget;

// Asks the shell to start "iexplore.exe" with "-new ", the target and one
// blank, owned by `owner`. The target goes in as it is; whether the browser
// starts is the shell's business (which opens it as an address bar would),
// and it reports a failure itself.
void LaunchBrowser(QWidget* owner, const std::string& target);
