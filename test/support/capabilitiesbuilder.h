// Builds server capability documents for tests: the map the account takes, the JSON object the
// test server serves, and the whole OCS reply that carries it.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariantMap>

namespace TestSupport {

// Paths are keys joined by "/": set("files_sharing/public/enabled", true) creates the objects
// on the way. A plain value; every setter returns the builder for chaining.
class CapabilitiesBuilder
{
public:
    CapabilitiesBuilder() = default;
    explicit CapabilitiesBuilder(const QJsonObject &document);
    // A JSON file holding a capabilities object (fails the running test when unreadable).
    static CapabilitiesBuilder fromFile(const QString &path);
    // A file of test/data/capabilities by name, such as "full".
    static CapabilitiesBuilder fixture(const QString &name);

    CapabilitiesBuilder &set(const QString &path, const QJsonValue &value);
    CapabilitiesBuilder &remove(const QString &path);

    [[nodiscard]] QJsonObject json() const { return _document; }
    [[nodiscard]] QVariantMap map() const { return _document.toVariantMap(); }
    // {"ocs":{"meta":{...,"statuscode":N},"data":{"capabilities":{...}}}}, compact.
    [[nodiscard]] QByteArray ocsReply(int statusCode = 100) const;

private:
    QJsonObject _document;
};

} // namespace TestSupport
