#pragma once
// The two application server endpoints the login window chooses between, and the port. They are fixed
// when the program is built (CMake cache variables KIV_INTRANET_HOST, KIV_EXTRANET_HOST,
// KIV_SERVER_PORT, KIV_SERVER_TLS, KIV_SERVER_CA_FILE); the program reads them from nowhere else.
//
// Tests point the program at their own server with setServerEndpointsForTests(); the shipped program
// never calls it, and nothing in the environment or on the command line reaches it.

#include <QString>

struct ServerEndpoints {
    QString IntranetHost;
    QString ExtranetHost;
    QString Port;
    bool Tls = false;  // both endpoints speak TLS (KIV_SERVER_TLS)
    QString CaFile;    // PEM certificates to trust for them; empty: the system's (KIV_SERVER_CA_FILE)
};

// The endpoints now in force: the built-in ones unless a test has set its own.
const ServerEndpoints& serverEndpoints();
// The ones fixed at build time.
ServerEndpoints builtInServerEndpoints();

void setServerEndpointsForTests(const ServerEndpoints& endpoints);
void resetServerEndpoints();
