#pragma once
// The two application server endpoints and the port, as the build fixes them or the administrator's
// file sets them (Endpoints.h, EndpointsFile.h).

#include <QString>

struct ServerEndpoints {
    QString IntranetHost;
    QString ExtranetHost;
    QString Port;
    bool Tls = false;  // both endpoints speak TLS (KIV_SERVER_TLS)
    QString CaFile;    // PEM certificates to trust for them; empty: the system's (KIV_SERVER_CA_FILE)
};
