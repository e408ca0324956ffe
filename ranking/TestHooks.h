#pragma once
// What tests add to the authorities a registration over TLS trusts; the
// program itself never calls this.
#include <QList>
#include <QSslCertificate>

// Certificate authorities trusted for registrations over TLS besides the
// system's; an empty list restores the system's alone. No setting, file or
// environment variable reaches it.
void SetExtraRankingAuthoritiesForTesting(const QList<QSslCertificate> &authorities);
