// An HTTP failure and the value-or-error type built on it, carried by job results.
#pragma once

#include "result.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace HVC {

// A plain value: the reply's HTTP status (0 when there was no HTTP answer) and the job's
// user-visible error text.
struct HttpError
{
    int code = 0;
    QString message;
};

template <typename T>
using HttpResult = Result<T, HttpError>;

} // namespace HVC

Q_DECLARE_METATYPE(HVC::HttpResult<QByteArray>)
