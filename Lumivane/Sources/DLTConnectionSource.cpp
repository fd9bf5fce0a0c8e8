/*
 * Supplies SocketSource with the two things special to a DLT stream: how to connect and how to
 * decode.
 */
#include "Sources/DLTConnectionSource.hpp"

#include "decoders/DLTDecoder.hpp"
#include "rows/SourceDescriptor.hpp"
#include "rows/TimestampParser.hpp"

DLTConnectionSource::DLTConnectionSource(std::string host, uint16_t port, std::string dbPath, QObject* parent,
                                         Connector connector)
    : SocketSource(std::move(dbPath), SourceDescriptor::dlt(), parent),
      host_(std::move(host)),
      port_(port),
      connector_(connector ? std::move(connector) : Connector(&SocketTransport::connect)) {}

SocketSource::Attempt DLTConnectionSource::makeAttempt() {
    // Captures copies of the connector, host and port, not this object, so the blocking connect
    // can run without touching members.
    return [connector = connector_, host = host_, port = port_]() -> Outcome {
        auto fd = connector(host, port, connectTimeout);
        if (!fd) return std::unexpected(fd.error());
        return Connected{std::move(*fd), {}, {}};
    };
}

RowDecoderFactory DLTConnectionSource::decoderFactory() const {
    // Each call of the factory makes a new decoder, so no decoding state passes from one to the
    // next.
    return [] { return std::make_unique<DLTDecoder>(&TimestampParser::now); };
}
