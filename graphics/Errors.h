// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>

// The error kinds the program tells apart; each carries the text the user sees in the error box.
class Exception : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A file or stream that a reader cannot use, or an extension no reader claims.
class EInvalidGraphic : public Exception
{
public:
    using Exception::Exception;
};

// A graphic that cannot be assigned to another kind ("Cannot assign a %s to a %s").
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// An image larger than a bitmap may hold, or memory that could not be had.
class EOutOfResources : public Exception
{
public:
    using Exception::Exception;
};

// A file that could not be created or written ("Cannot create file "%s". %s").
class EFCreateError : public Exception
{
public:
    using Exception::Exception;
};

// A file that could not be opened or read ("Cannot open file "%s". %s").
class EFOpenError : public Exception
{
public:
    using Exception::Exception;
};
