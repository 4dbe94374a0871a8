#pragma once
// The two application server endpoints the login window chooses between, and the port. The build fixes
// them (CMake cache variables KIV_INTRANET_HOST, KIV_EXTRANET_HOST, KIV_SERVER_PORT, KIV_SERVER_TLS,
// KIV_SERVER_CA_FILE); at start-up the administrator's file (KIV_CLIENT_CONFIG, packaged as
// /etc/kivproject/client.conf, see EndpointsFile.h) may set them instead. Members change neither:
// nothing in the environment, on the command line or in a member's own files reaches them.
//
// Tests point the program at their own server with setServerEndpointsForTests(); the shipped program
// never calls it.

#include <QString>

#include "ServerEndpoints.h"

// The endpoints now in force: the built-in ones unless a test has set its own.
const ServerEndpoints& serverEndpoints();
// The ones fixed at build time.
ServerEndpoints builtInServerEndpoints();
// Where the administrator's endpoints file is read from (KIV_CLIENT_CONFIG).
QString configuredEndpointsPath();
// At start-up: puts the administrator's file in force over the built-in endpoints and logs what an
// administrator should know (a file refused and why, a client that reaches only this machine).
void useConfiguredServerEndpoints();

void setServerEndpointsForTests(const ServerEndpoints& endpoints);
void resetServerEndpoints();
