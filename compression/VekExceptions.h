// The exceptions of the compression streams.
#pragma once

#include "Exceptions.h"

// Base of every failure raised by the deflate and gzip streams.
class EVekException : public Exception {
public:
    using Exception::Exception;
};

// zlib reported a failure, or a deflate stream was asked for something it
// cannot do.
class EZLibError : public EVekException {
public:
    using EVekException::EVekException;
};

// A gzip member is malformed, or a gzip stream was asked for something it
// cannot do.
class EGZipError : public EVekException {
public:
    using EVekException::EVekException;
};

// A compressed input is damaged (a decoder's error, bytes after its last
// member that are no padding) or not of the kind its name says, zstd output
// failed, or such a stream was asked for something it cannot do.
class ECompressionError : public EVekException {
public:
    using EVekException::EVekException;
};

