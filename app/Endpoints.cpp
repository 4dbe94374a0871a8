/*
 * Holds the one set of server endpoints that the whole process uses. It starts as the build's
 * values and is replaced as a whole, by the configured file at start-up or by the setter and the
 * reset.
 */
#include "Endpoints.h"

#include <QtGlobal>

#include "EndpointsFile.h"

#ifndef KIV_INTRANET_HOST
#error "KIV_INTRANET_HOST must be defined by the build"
#endif
#ifndef KIV_EXTRANET_HOST
#error "KIV_EXTRANET_HOST must be defined by the build"
#endif
#ifndef KIV_SERVER_PORT
#error "KIV_SERVER_PORT must be defined by the build"
#endif
#if !defined(KIV_SERVER_TLS) || !defined(KIV_SERVER_CA_FILE)
#error "KIV_SERVER_TLS and KIV_SERVER_CA_FILE must be defined by the build"
#endif
#ifndef KIV_CLIENT_CONFIG
#error "KIV_CLIENT_CONFIG must be defined by the build"
#endif

namespace {
// Created on first use, so it does not depend on the order in which other files' static objects
// are initialised.
ServerEndpoints& current() {
    static ServerEndpoints endpoints = builtInServerEndpoints();
    return endpoints;
}
}  // namespace

ServerEndpoints builtInServerEndpoints() {
    return {QStringLiteral(KIV_INTRANET_HOST), QStringLiteral(KIV_EXTRANET_HOST),
            QStringLiteral(KIV_SERVER_PORT), KIV_SERVER_TLS != 0, QStringLiteral(KIV_SERVER_CA_FILE)};
}

QString configuredEndpointsPath() { return QStringLiteral(KIV_CLIENT_CONFIG); }

void useConfiguredServerEndpoints() {
    const QString path = configuredEndpointsPath();
    const EndpointsFileOutcome outcome = readEndpointsFile(path, builtInServerEndpoints());
    // Needs no check for failure: for an absent or refused file the outcome carries the built-in
    // endpoints.
    current() = outcome.endpoints;
    for (const QString& warning : outcome.warnings + endpointsWarnings(outcome.endpoints, path))
        qWarning("KivProject: %s", qPrintable(warning));
}

// The reference is to the shared object, so a caller that keeps it sees later replacements.
const ServerEndpoints& serverEndpoints() { return current(); }

void setServerEndpointsForTests(const ServerEndpoints& endpoints) { current() = endpoints; }

void resetServerEndpoints() { current() = builtInServerEndpoints(); }
