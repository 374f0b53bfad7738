/*
 * Holds the process-wide state of run-time errors: the classic text of each number, the source
 * name that errors fall back to, and the one pending error that a trap sets and the report clears.
 */
#include "runtime_error.h"

#include <utility>

namespace torv {

namespace {
std::string &sourceName()
{
    // Starts as the program's name and stays so until setErrorSource() replaces it.
    static std::string name = "TorvDetect";
    return name;
}
} // namespace

std::string standardErrorText(std::int32_t number)
{
    switch (number) {
    case 3:
        return "Return without GoSub";
    case 5:
        return "Invalid procedure call or argument";
    case 6:
        return "Overflow";
    case 7:
        return "Out of memory";
    case 9:
        return "Subscript out of range";
    case 11:
        return "Division by zero";
    case 13:
        return "Type mismatch";
    case 28:
        return "Out of stack space";
    case 51:
        return "Internal error";
    case 52:
        return "Bad file name or number";
    case 53:
        return "File not found";
    case 54:
        return "Bad file mode";
    case 55:
        return "File already open";
    case 57:
        return "Device I/O error";
    case 58:
        return "File already exists";
    case 61:
        return "Disk full";
    case 62:
        return "Input past end of file";
    case 67:
        return "Too many files";
    case 68:
        return "Device unavailable";
    case 70:
        return "Permission denied";
    case 71:
        return "Disk not ready";
    case 75:
        return "Path/File access error";
    case 76:
        return "Path not found";
    case 380:
        return "Invalid property value";
    case 481:
        return "Invalid picture";
    // Any number not listed here, 0 included, gets this text.
    default:
        return "Application-defined or object-defined error";
    }
}

const std::string &errorSource()
{
    return sourceName();
}
void setErrorSource(std::string source)
{
    sourceName() = std::move(source);
}

// The base is built before m_description, so it still reads description before the move. An empty
// source takes errorSource() now, so a later setErrorSource() leaves errors already made
// unchanged.
RuntimeError::RuntimeError(std::int32_t number, std::string description, std::string source)
    : std::runtime_error(description.empty() ? standardErrorText(number) : description), m_number(number),
      m_description(description.empty() ? standardErrorText(number) : std::move(description)),
      m_source(source.empty() ? errorSource() : std::move(source))
{
}

PendingError &PendingError::current()
{
    // One instance for the whole process, made at the first call.
    static PendingError e;
    return e;
}

void PendingError::set(const RuntimeError &e)
{
    number = e.number();
    description = e.description();
    source = e.source();
}

void PendingError::clear()
{
    // Number 0 is what marks that no error is pending.
    number = 0;
    description.clear();
    source.clear();
}

} // namespace torv
