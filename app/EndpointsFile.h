#pragma once
// The administrator's endpoints file (/etc/kivproject/client.conf as packaged; the build's
// KIV_CLIENT_CONFIG): the two server addresses, the port and TLS, over the values fixed at build time.
//
//   # comments and blank lines are ignored; every key is optional
//   intranet_host = 10.0.0.5
//   extranet_host = kiv.example.org
//   port = 10003
//   tls = yes                       (yes/no, true/false, on/off, 1/0)
//   ca_file = /etc/kivproject/ca.pem  (empty: the system's certificate authorities)
//
// Members must not be able to change where their passwords go, so the file counts only when it and
// every folder above it belong to root (or `trustedOwner`) and no one else may write to them; a
// sticky folder such as /tmp is allowed above it. A file that fails any check, or holds a line that
// cannot be read, counts for nothing: the built-in endpoints stay in force and a warning says why.

#include <sys/types.h>

#include <QString>
#include <QStringList>

#include "ServerEndpoints.h"

struct EndpointsFileOutcome {
    ServerEndpoints endpoints;  // the file's settings over the fallback, or the fallback alone
    QStringList warnings;       // why the file was refused, each naming the file
};

// A missing file is no warning: the fallback applies, as on a machine nobody has configured.
EndpointsFileOutcome readEndpointsFile(const QString& path, const ServerEndpoints& fallback,
                                       uid_t trustedOwner = 0);

// What an administrator should hear about the endpoints in force: a client that reaches only this
// machine, or an endpoint off this machine reached without TLS. `configPath` is where to change them.
QStringList endpointsWarnings(const ServerEndpoints& endpoints, const QString& configPath);

bool isLoopbackHost(const QString& host);
