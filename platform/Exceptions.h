// Error classes. Every failure travels as one of these and is shown by the
// application's error handler; the fatal start-up box names the class, so each
// kind reports its own readable name.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }
    virtual const char* ClassName() const noexcept { return "Exception"; }

private:
    std::string message_;
};

#define QUORVEL_DECLARE_EXCEPTION(Name, Base)                                      \
    class Name : public Base {                                                     \
    public:                                                                        \
        using Base::Base;                                                          \
        const char* ClassName() const noexcept override { return #Name; }          \
    };

QUORVEL_DECLARE_EXCEPTION(EStreamError, Exception)
QUORVEL_DECLARE_EXCEPTION(EFCreateError, EStreamError)
QUORVEL_DECLARE_EXCEPTION(EFOpenError, EStreamError)
QUORVEL_DECLARE_EXCEPTION(EReadError, EStreamError)
QUORVEL_DECLARE_EXCEPTION(EWriteError, EStreamError)
QUORVEL_DECLARE_EXCEPTION(EZLibError, Exception)
QUORVEL_DECLARE_EXCEPTION(ECompressionError, EZLibError)
QUORVEL_DECLARE_EXCEPTION(EDecompressionError, EZLibError)
QUORVEL_DECLARE_EXCEPTION(EListError, Exception)
QUORVEL_DECLARE_EXCEPTION(EStringListError, EListError)
QUORVEL_DECLARE_EXCEPTION(EOutOfMemory, Exception)
QUORVEL_DECLARE_EXCEPTION(EOSError, Exception)
// The silent abort: it ends a command at the point where it is raised, and the
// error handler drops it without a box (the session is ending, see
// AbortIfSessionEnding in ApplicationState.h).
QUORVEL_DECLARE_EXCEPTION(EAbort, Exception)

#undef QUORVEL_DECLARE_EXCEPTION

// The texts the stream layer reports.
inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";
inline constexpr const char* SZLibError = "Error";

// "List index out of bounds (%d)"
[[noreturn]] void RaiseListIndexError(long long index);

// "Cannot open file "%s". %s" / "Cannot create file "%s". %s", the second
// placeholder being the system's description of errorCode, trimmed.
EFOpenError MakeFOpenError(const std::string& path, int errorCode);
EFCreateError MakeFCreateError(const std::string& path, int errorCode);

// The system's description of an errno value, without trailing blanks,
// control characters or full stops.
std::string SystemErrorText(int errorCode);

// The class name and message of any exception, for the error boxes.
const char* ExceptionClassName(const std::exception& e) noexcept;
