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

// A zstd, xz or bzip2 input is not of the kind its name says, zstd output
// failed, or such a stream was asked for something it cannot do.
class ECompressionError : public EVekException {
public:
    using EVekException::EVekException;
};

// Compressed inputs that could be read only in part: cut short, damaged,
// or followed by bytes that are no compressed data. What could be read has
// been split, and the outputs are complete. One line per input.
class EIncompleteInput : public EVekException {
public:
    using EVekException::EVekException;
};
