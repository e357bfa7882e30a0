// The default error handler: every failure that escapes a command or a window
// event ends up here and is shown in the error box; then the program goes on.
#pragma once

#include <exception>
#include <string>

void ReportError(const std::exception& error);

// The error box's text: a "." is added to a non-empty message whose last
// character has a code above that of "." (46). For a multibyte (UTF-8) last
// character its first byte is compared.
std::string ErrorBoxText(const std::string& message);

// The text of the fatal start-up box: the error's class and its message.
std::string FatalErrorText(const std::exception& error);
