#pragma once
// HOST:PORT as given to --listen: "127.0.0.1:10003", "0.0.0.0:0", "[::1]:10003", "localhost:10003".

#include <QString>
#include <optional>

namespace kiv::server::net {

struct ListenAddress {
    QString host;
    quint16 port = 0;
};

// nullopt with the reason when the text is not HOST:PORT.
std::optional<ListenAddress> parseListenAddress(const QString& text, QString* error);

}  // namespace kiv::server::net
