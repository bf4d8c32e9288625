// Capability documents for tests.
#include "capabilitiesbuilder.h"

#include <QFile>
#include <QJsonDocument>
#include <QStringList>
#include <QTest>

namespace TestSupport {

namespace {
    // Sets or removes (when `value` is undefined) the value at `keys`, creating objects on the way.
    QJsonObject withValue(QJsonObject object, QStringList keys, const QJsonValue &value)
    {
        // There is always a first key: QString::split gives at least one part, even for an empty
        // path, and the recursion below stops before the list runs out.
        const QString key = keys.takeFirst();
        if (keys.isEmpty()) {
            if (value.isUndefined())
                object.remove(key);
            else
                object.insert(key, value);
            return object;
        }
        // The object is a copy, so the changed child has to be put back under its key. toObject()
        // gives an empty object for a missing key or a value of another type: setting "a/b" to 1
        // in {"a":5} yields {"a":{"b":1}}.
        object.insert(key, withValue(object.value(key).toObject(), keys, value));
        return object;
    }
}

CapabilitiesBuilder::CapabilitiesBuilder(const QJsonObject &document)
    : _document(document)
{
}

CapabilitiesBuilder CapabilitiesBuilder::fromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // qFail records the failure, but the caller still needs a value, so it goes on with an
        // empty document.
        QTest::qFail(qPrintable(QStringLiteral("cannot read %1").arg(path)), __FILE__, __LINE__);
        return {};
    }
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(file.readAll(), &error);
    // A file holding a JSON array parses without an error, so the object check is needed as well.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        QTest::qFail(qPrintable(QStringLiteral("%1 is no JSON object: %2").arg(path, error.errorString())),
            __FILE__, __LINE__);
        return {};
    }
    return CapabilitiesBuilder(document.object());
}

CapabilitiesBuilder CapabilitiesBuilder::fixture(const QString &name)
{
    return fromFile(QStringLiteral(TOLVARY_TEST_DATA_DIR "/capabilities/") + name + QStringLiteral(".json"));
}

CapabilitiesBuilder &CapabilitiesBuilder::set(const QString &path, const QJsonValue &value)
{
    _document = withValue(_document, path.split(QLatin1Char('/')), value);
    return *this;
}

CapabilitiesBuilder &CapabilitiesBuilder::remove(const QString &path)
{
    // withValue takes undefined as the order to remove; a JSON null would be stored as a value
    // instead.
    return set(path, QJsonValue(QJsonValue::Undefined));
}

QByteArray CapabilitiesBuilder::ocsReply(int statusCode) const
{
    const QJsonObject meta{
        {QStringLiteral("status"),
            statusCode == 100 || statusCode == 200 ? QStringLiteral("ok") : QStringLiteral("failure")},
        {QStringLiteral("statuscode"), statusCode},
        {QStringLiteral("message"), QStringLiteral("OK")},
    };
    const QJsonObject data{{QStringLiteral("capabilities"), _document}};
    const QJsonObject ocs{{QStringLiteral("meta"), meta}, {QStringLiteral("data"), data}};
    return QJsonDocument(QJsonObject{{QStringLiteral("ocs"), ocs}}).toJson(QJsonDocument::Compact);
}

} // namespace TestSupport
