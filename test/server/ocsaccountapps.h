// The account-connection endpoints beyond the user data: the terms-of-service app (signed or
// not, or missing) and the navigation apps with their ETag.
#pragma once

#include "ocshandler.h"

#include <QJsonArray>
#include <QMutex>

#include <atomic>

namespace HVC::TestServer {

// "apps/terms_of_service/terms": "hasSigned" as set; HTTP 404 while the app is switched off.
// POST "apps/terms_of_service/sign_terms" signs, as a user does in the web interface.
// The switches may be flipped while the server runs (atomics).
class OcsTermsOfServiceHandler : public OcsHandler
{
public:
    void setEnabled(bool enabled) { _enabled = enabled; }
    void setHasSigned(bool hasSigned) { _hasSigned = hasSigned; }
    // While the app is on and the terms are not signed, every WebDAV request gets 403 with the
    // exception "HVA\TermsOfService\TermsNotSignedException", as the server's terms app does.
    // Off by default.
    void setRefuseFilesUntilSigned(bool refuse) { _refuseFiles = refuse; }
    [[nodiscard]] bool refusesFiles() const { return _enabled && _refuseFiles && !_hasSigned; }

protected:
    bool accepts(const QByteArray &endpoint, const QByteArray &method) const override;
    void answer(const OcsCall &call, OcsReply &reply, FileServer &server) override;

private:
    std::atomic<bool> _enabled = true;
    std::atomic<bool> _hasSigned = true;
    std::atomic<bool> _refuseFiles = false;
};

// Registered before the WebDAV handler: the 403 of unsigned terms for "remote.php/dav" and
// "remote.php/webdav".
class TermsOfServiceGate : public RequestHandler
{
public:
    explicit TermsOfServiceGate(const OcsTermsOfServiceHandler &terms)
        : _terms(terms)
    {
    }
    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;

private:
    const OcsTermsOfServiceHandler &_terms;
};

// "core/navigation/apps": the list set by the test, with an ETag of its content; a request whose
// "If-None-Match" names that ETag gets 304 with an empty body. Register it with prependHandler.
class NavigationAppsHandler : public RequestHandler
{
public:
    NavigationAppsHandler();
    // Each app: "id", "name", "href", "icon" (and whatever else a test wants to send).
    void setApps(const QJsonArray &apps);
    [[nodiscard]] QByteArray etag() const;

    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;

private:
    class Endpoint : public OcsHandler
    {
    public:
        explicit Endpoint(const NavigationAppsHandler &owner)
            : _owner(owner)
        {
        }

    protected:
        bool accepts(const QByteArray &endpoint, const QByteArray &method) const override;
        void answer(const OcsCall &call, OcsReply &reply, FileServer &server) override;

    private:
        const NavigationAppsHandler &_owner;
    };

    mutable QMutex _mutex;
    QJsonArray _apps;
    Endpoint _endpoint;
};

} // namespace HVC::TestServer
