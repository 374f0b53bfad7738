#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace torv {

// The one run-time error of both programs: a classic error number (6 overflow, 11 division by
// zero, 13 type mismatch, 52 bad file name, 53 file not found, 75 path/file access error,
// 76 path not found ...), its description and the component it arose in.
class RuntimeError : public std::runtime_error {
  public:
    // The description defaults to the classic text of the number, the source to errorSource().
    explicit RuntimeError(std::int32_t number, std::string description = {}, std::string source = {});

    std::int32_t number() const { return m_number; }
    const std::string &description() const { return m_description; }
    const std::string &source() const { return m_source; }

  private:
    std::int32_t m_number;
    std::string m_description;
    std::string m_source;
};

// The classic description of an error number ("Overflow" for 6); "Application-defined or
// object-defined error" for a number without one.
std::string standardErrorText(std::int32_t number);

// The source named by errors that do not name one: the program's name.
const std::string &errorSource();
void setErrorSource(std::string source);

// The pending run-time error: set by a trap when a handler fails, read and cleared by the
// error report. Number 0 means that no error is pending.
struct PendingError {
    std::int32_t number = 0;
    std::string description;
    std::string source;

    static PendingError &current();
    void set(const RuntimeError &e);
    void clear();
};

} // namespace torv
