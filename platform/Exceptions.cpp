/*
 * Builds the error texts for list indexes and file opens and names an exception's class for
 * display, with the system's wording trimmed in one place.
 */
#include "platform/Exceptions.h"

#include <cstring>

void RaiseListIndexError(long long index)
{
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

std::string SystemErrorText(int errorCode)
{
    std::string text = std::strerror(errorCode);
    while (!text.empty()) {
        // Unsigned, since a UTF-8 byte above 0x7F could otherwise be negative and be trimmed as a
        // blank.
        const unsigned char last = static_cast<unsigned char>(text.back());
        if (last <= ' ' || last == '.' || last == 0x7F)
            text.pop_back();
        else
            break;
    }
    return text;
}

EFOpenError MakeFOpenError(const std::string& path, int errorCode)
{
    return EFOpenError("Cannot open file \"" + path + "\". " + SystemErrorText(errorCode));
}

EFCreateError MakeFCreateError(const std::string& path, int errorCode)
{
    return EFCreateError("Cannot create file \"" + path + "\". " + SystemErrorText(errorCode));
}

const char* ExceptionClassName(const std::exception& e) noexcept
{
    // The virtual call gives the most derived name; std::bad_alloc lies outside that hierarchy and
    // is matched separately.
    if (auto* own = dynamic_cast<const Exception*>(&e))
        return own->ClassName();
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return "EOutOfMemory";
    return "Exception";
}
