// Value-or-error return types: Result<T, Error> and Optional<T> (a Result whose error carries nothing).
#pragma once

#include "asserts.h"

#include <QString>

#include <new>
#include <type_traits>
#include <utility>

namespace HVC {

// Holds either a value of T or an error of Error. Reading the value of an error (or the error
// of a value) is a programming error: it is reported through ASSERT.
template <typename T, typename Error = QString>
class Result
{
    static_assert(!std::is_same_v<T, Error>, "a Result's value and error types must differ");

public:
    Result(T value)
        : _value(std::move(value))
        , _isError(false)
    {
    }

    Result(Error error)
        : _error(std::move(error))
        , _isError(true)
    {
    }

    Result(const Result &other)
        : _isError(other._isError)
    {
        if (_isError)
            new (&_error) Error(other._error);
        else
            new (&_value) T(other._value);
    }

    Result(Result &&other) noexcept
        : _isError(other._isError)
    {
        if (_isError)
            new (&_error) Error(std::move(other._error));
        else
            new (&_value) T(std::move(other._value));
    }

    Result &operator=(const Result &other)
    {
        if (this != &other) {
            destroy();
            _isError = other._isError;
            if (_isError)
                new (&_error) Error(other._error);
            else
                new (&_value) T(other._value);
        }
        return *this;
    }

    Result &operator=(Result &&other) noexcept
    {
        if (this != &other) {
            destroy();
            _isError = other._isError;
            if (_isError)
                new (&_error) Error(std::move(other._error));
            else
                new (&_value) T(std::move(other._value));
        }
        return *this;
    }

    ~Result() { destroy(); }

    explicit operator bool() const { return !_isError; }
    bool isValid() const { return !_isError; }

    const T &operator*() const &
    {
        ASSERT(!_isError);
        return _value;
    }
    T operator*() &&
    {
        ASSERT(!_isError);
        return std::move(_value);
    }
    const T *operator->() const
    {
        ASSERT(!_isError);
        return &_value;
    }
    const T &get() const
    {
        ASSERT(!_isError);
        return _value;
    }

    const Error &error() const &
    {
        ASSERT(_isError);
        return _error;
    }
    Error error() &&
    {
        ASSERT(_isError);
        return std::move(_error);
    }

private:
    void destroy()
    {
        if (_isError)
            _error.~Error();
        else
            _value.~T();
    }

    union
    {
        T _value;
        Error _error;
    };
    bool _isError;
};

// Success without a value, or an error.
template <typename Error>
class Result<void, Error>
{
public:
    Result()
        : _isError(false)
    {
    }
    Result(Error error)
        : _error(std::move(error))
        , _isError(true)
    {
    }

    explicit operator bool() const { return !_isError; }
    bool isValid() const { return !_isError; }

    const Error &error() const
    {
        ASSERT(_isError);
        return _error;
    }

private:
    Error _error{};
    bool _isError;
};

namespace detail {
    struct NoResultData
    {
    };
}

// A value or nothing. An empty Optional is built from `{}`.
template <typename T>
class Optional : public Result<T, detail::NoResultData>
{
public:
    using Result<T, detail::NoResultData>::Result;

    Optional()
        : Optional(detail::NoResultData{})
    {
    }
};

} // namespace HVC
