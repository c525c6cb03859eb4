#pragma once
// Failures of the node-map engine. The feature layer catches GenICamException; the four kinds tell why.
#include <stdexcept>
#include <string>

namespace ZvGenICam {

class GenICamException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value outside [min, max], off the increment, or an index or length outside its table.
class OutOfRangeException : public GenICamException {
public:
    using GenICamException::GenICamException;
};

// Reading a node that is not readable or writing one that is not writable.
class AccessDeniedException : public GenICamException {
public:
    using GenICamException::GenICamException;
};

// A text or argument that cannot be used: bad description, unknown entry name, malformed value text.
class InvalidArgumentException : public GenICamException {
public:
    using GenICamException::GenICamException;
};

// An operation the node cannot perform (wrong kind, formula fault such as a division by zero, runaway nesting).
class LogicalErrorException : public GenICamException {
public:
    using GenICamException::GenICamException;
};

} // namespace ZvGenICam
