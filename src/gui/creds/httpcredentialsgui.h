// User-name-and-password credentials that can ask the user for the password again.
#pragma once

#include "httpcredentials.h"

namespace HVC {

// Owned by its account; main thread only.
class HttpCredentialsGui : public HttpCredentials
{
    Q_OBJECT
public:
    using HttpCredentials::HttpCredentials;

    // Asks for the password in a dialog when the server still takes one (after 100 ms, so the
    // caller finishes its own reaction first). Ends with asked(), also when the user cancels.
    void askFromUser() override;

    // The rich-text hint linking to the server page where app passwords are made; empty for
    // servers older than 11 or of unknown version.
    static QString requestAppPasswordText(const Account *account);

private slots:
    void showDialog();
    void askFromUserAsync();
};

} // namespace HVC
