// The account-level OCS endpoints: capabilities, user data, app password revocation and the list
// of direct editors. Each is one small handler; later endpoint families add handlers of their own.
#pragma once

#include "ocshandler.h"

namespace HVC::TestServer {

// GET cloud/capabilities: the server's version and capability document. Anonymous calls are
// allowed; wrong credentials are not. Fills in files/directEditing from the direct-editing list.
class OcsCapabilitiesHandler : public OcsHandler
{
protected:
    bool accepts(const QByteArray &endpoint, const QByteArray &method) const override;
    Authentication authentication() const override { return Authentication::Optional; }
    void answer(const OcsCall &call, OcsReply &reply, FileServer &server) override;
};

// GET cloud/user: id, display name, e-mail and quota of the authenticated user.
class OcsUserHandler : public OcsHandler
{
protected:
    bool accepts(const QByteArray &endpoint, const QByteArray &method) const override;
    void answer(const OcsCall &call, OcsReply &reply, FileServer &server) override;
};

// DELETE core/apppassword: revokes the app password the request authenticated with (403 when it
// used the main password).
class OcsAppPasswordHandler : public OcsHandler
{
protected:
    bool accepts(const QByteArray &endpoint, const QByteArray &method) const override;
    void answer(const OcsCall &call, OcsReply &reply, FileServer &server) override;
};

// GET apps/files/api/v1/directEditing: the server's direct-editing document (editors, creators);
// POST .../directEditing/open with "path" and "editorId": the address that opens the file in the
// editor (400 for an editor the document does not list, 404 for a missing file).
class OcsDirectEditingHandler : public OcsHandler
{
protected:
    bool accepts(const QByteArray &endpoint, const QByteArray &method) const override;
    void answer(const OcsCall &call, OcsReply &reply, FileServer &server) override;
};

} // namespace HVC::TestServer
