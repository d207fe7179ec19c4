// The exception classes every part of the program raises. Each carries one
// message text; the front ends show it as it is.
#pragma once

#include <exception>
#include <string>

// Base of every failure the program reports.
class Exception : public std::exception {
public:
    explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }

private:
    std::string FMessage;
};

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

// "TEXT: NAME: REASON", the form of a failure of the system under a stream.
std::string WithReason(const std::string& Text, const std::string& Name, int ErrorCode);

// A stream could not deliver as many bytes as were required.
class EReadError : public EStreamError {
public:
    EReadError() : EStreamError("Stream read error") {}
    // The system refused a read of the named file.
    EReadError(const std::string& Name, int ErrorCode) : EStreamError(WithReason("Stream read error", Name, ErrorCode)) {}
};

// A stream could not take as many bytes as were given.
class EWriteError : public EStreamError {
public:
    EWriteError() : EStreamError("Stream write error") {}
    // The system refused a write to the named file.
    EWriteError(const std::string& Name, int ErrorCode) : EStreamError(WithReason("Stream write error", Name, ErrorCode)) {}
};

// A file could not be opened for reading.
class EFOpenError : public EStreamError {
public:
    EFOpenError(const std::string& FileName, const std::string& Reason)
        : EStreamError("Cannot open file \"" + FileName + "\". " + Reason) {}
};

// A file could not be created (or emptied) for writing.
class EFCreateError : public EStreamError {
public:
    EFCreateError(const std::string& FileName, const std::string& Reason)
        : EStreamError("Cannot create file \"" + FileName + "\". " + Reason) {}
};

// A run that its owner cancelled. Front ends take it as "stopped", not as a
// failure to report.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// An index or value outside its allowed range.
class ERangeError : public Exception {
public:
    ERangeError() : Exception("Range check error") {}
};

// A stored setting that cannot be read as the type asked for.
class ERegistryException : public Exception {
public:
    using Exception::Exception;
};
