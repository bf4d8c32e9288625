// The hardware-token identity's queries: 10,000 canEncrypt calls on a SoftHSM2 identity next to
// 10,000 raw PKCS11_find_key calls for its certificate, the lookup every query once made.
// Runs in the test session (it needs the Secret Service): test/session.sh build/bin/bench/token_bench
#include "benchmark.h"
#include "clientsideencryption.h"
#include "tokenaccount.h"

#include <QApplication>

#include <libp11.h>

#include <cstdio>

using namespace HVC;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    constexpr int Calls = 10000;

    TestSupport::TokenAccount fixture;
    if (!fixture.isValid() || !TestSupport::setUpTokenIdentity(fixture)) {
        std::fprintf(stderr, "the token identity could not be set up\n");
        return 1;
    }
    ClientSideEncryption &identity = fixture.identity();
    PKCS11_cert_st *certificate = identity.getCertificateInformation().pkcs11Certificate();

    const auto seconds = TestSupport::bestSecondsInTurns({
        [&] {
            bool all = true;
            for (int call = 0; call < Calls; ++call)
                all = identity.canEncrypt() && all;
            return all;
        },
        [&] {
            bool all = true;
            for (int call = 0; call < Calls; ++call)
                all = PKCS11_find_key(certificate) != nullptr && all;
            return all;
        },
    });
    TestSupport::printFigureMicroseconds("token canEncrypt 10000 calls", seconds.value(0), seconds.value(1));
    return seconds.value(0) < 0 || seconds.value(1) < 0 ? 1 : 0;
}
