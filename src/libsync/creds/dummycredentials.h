// Credentials that send nothing: for accounts of an unknown credential type and for tests.
#pragma once

#include "abstractcredentials.h"

namespace HVC {

// Always ready; every operation reports its end at once.
class TOLVARYSYNC_EXPORT DummyCredentials : public AbstractCredentials
{
    Q_OBJECT
public:
    QString _user;
    QString _password;

    [[nodiscard]] QString authType() const override;
    [[nodiscard]] QString user() const override;
    [[nodiscard]] QString password() const override;
    [[nodiscard]] QNetworkAccessManager *createQNAM() const override;
    [[nodiscard]] bool ready() const override;
    [[nodiscard]] bool stillValid(QNetworkReply *reply) override;
    void fetchFromKeychain(const QString &appName = QString()) override;
    void askFromUser() override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;
};

} // namespace HVC
